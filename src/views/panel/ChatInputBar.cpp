/*
 * Lays out the chat input bar: a picture preview above a row of switches, the message field and
 * the send button. The controls write to AppState, whose change signals lead back to refresh(),
 * the one place where the buttons' look is derived from the state. Return and the send button
 * share one path into the common send rule. Dropping pictures comes from the base class, while the
 * attach button reads a chosen file and makes it the pending picture.
 */
#include "views/panel/ChatInputBar.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "views/panel/ChatBarParts.h"
#include "views/panel/ImageIntake.h"
#include "views/panel/VoiceSwitch.h"
#include "views/look/TooltipButton.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QVBoxLayout>

namespace {
QString imageNameFilter()
{
    // The usual photo types first, whether or not a decoder is present (HEIC goes out as it is),
    // then whatever else the installed image plugins read.
    QStringList patterns{QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                         QStringLiteral("*.gif"), QStringLiteral("*.webp"), QStringLiteral("*.tif"),
                         QStringLiteral("*.tiff"), QStringLiteral("*.heic")};
    // The reader lists bare names such as "png", which become "*.png". Repeats of the patterns
    // above are then removed with the first occurrence kept, so the order stands.
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    patterns.removeDuplicates();
    // The file dialog reads the patterns from inside the brackets, separated by blanks.
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}
} // namespace

ChatInputBar::ChatInputBar(AppState *appState, ChatService *chatService, QWidget *parent)
    : chatbar::DropBar(appState, parent), m_chatService(chatService)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // In the order of Metrics: spacing 8, top padding 8, thumbnail height 60, corner radius 6,
    // symbol size 14 and shift 4.
    m_preview = new chatbar::PendingImagePreview(appState, {8, 8, 60, 6, 14, 4}, this);
    column->addWidget(m_preview);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    m_voice = voiceswitch::makeButton(appState, TooltipEdge::bottom, this);
    m_screen = chatbar::makeScreenButton(appState, TooltipEdge::bottom, this);
    m_attach = new TooltipButton(QStringLiteral("photo"), QStringLiteral("photo.fill"), false,
                                 QStringLiteral("Attach image"), TooltipEdge::bottom, [this] { pickImage(); }, this);
    m_field = new chatbar::MessageField(appState, this);
    m_send = new TooltipButton(QStringLiteral("arrow.up.circle.fill"), std::nullopt, false, QStringLiteral("Send message"),
                               TooltipEdge::bottom, [this] { sendMessage(); }, this);
    row->addWidget(m_voice);
    row->addWidget(m_screen);
    row->addWidget(m_attach);
    // The field alone has a stretch factor, so it takes the width that the buttons leave.
    row->addWidget(m_field, 1);
    row->addWidget(m_send);
    column->addLayout(row);

    connect(m_field, &QLineEdit::returnPressed, this, &ChatInputBar::sendMessage);
    if (appState) {
        voiceswitch::follow(this, appState, [this] { refresh(); });
        connect(appState, &AppState::isContextEnabledChanged, this, &ChatInputBar::refresh);
        connect(appState, &AppState::inputTextChanged, this, &ChatInputBar::refresh);
        connect(appState, &AppState::pendingImageDataChanged, this, &ChatInputBar::refresh);
    }
    // Must come after all the buttons exist, since refresh() uses them without checking.
    refresh();
}

void ChatInputBar::refresh()
{
    // Without a state each switch shows as off.
    const bool context = m_appState && m_appState->isContextEnabled();
    voiceswitch::show(m_voice, m_appState, QStringLiteral("Enable voice (Hey ZOQ)"), QStringLiteral("Disable voice (Hey ZOQ)"));
    m_screen->setIsActive(context);
    m_screen->setTooltip(context ? QStringLiteral("Disable screen context") : QStringLiteral("Enable screen context"));
    m_attach->setIsActive(m_appState && m_appState->pendingImageData().has_value());
    // Uses the same test for content as sendFromBar(), so the button lights up exactly when a send
    // would go through.
    m_send->setIsActive(chatbar::isSendable(m_appState));
}

void ChatInputBar::sendMessage()
{
    // Return can arrive with nothing to send; the shared function checks for that itself and
    // leaves the state alone.
    chatbar::sendFromBar(m_appState, m_chatService);
}

void ChatInputBar::pickImage()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(imageNameFilter());
    // exec() runs its own event loop, during which the state may be destroyed, so m_appState is
    // checked after the dialog and not before.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::optional<QByteArray> bytes = imageintake::readWholeFile(dialog.selectedFiles().first());
    // A file that cannot be read leaves the earlier pending picture untouched.
    if (!bytes || !m_appState)
        return;
    m_appState->setPendingImageData(imageintake::compressImage(*bytes));
}

void ChatInputBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Puts the cursor in the field whenever the bar appears, so typing can start without a click.
    m_field->setFocus(Qt::OtherFocusReason);
    imageintake::PasteMonitor::install(m_appState);
}
