#include "views/settings/GoodMorningEditor.h"

#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

using namespace settingslook;

namespace {
const QColor kSystemGray(142, 142, 147);
const QColor kSystemRed(255, 59, 48);

QPushButton *plainButton(const QString &text, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(mono(9, QFont::Bold));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
                              .arg(css(color)));
    return button;
}

QString fieldStyle(const char *type, const QColor &text)
{
    return QStringLiteral("%1 { color: %2; background: %3; border: 1px solid %4; border-radius: 3px; padding: 6px; }")
        .arg(QLatin1String(type), css(text), palette::pureBlack.name(), palette::cyberDim.name());
}
} // namespace

void PromptRowButton::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PromptRowButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (m_pressed && event->button() == Qt::LeftButton && inside) {
        m_pressed = false;
        Q_EMIT clicked();
        return;
    }
    m_pressed = false;
}

GoodMorningEditor::GoodMorningEditor(QWidget *parent) : QWidget(parent)
{
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(6);
    m_stack->setAlignment(Qt::AlignTop);
    rebuild();
}

void GoodMorningEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from being minimised is no new showing.
    if (event->spontaneous())
        return;
    m_prompts = GoodMorningMessages::load();
    rebuild();
}

void GoodMorningEditor::store()
{
    GoodMorningMessages::save(m_prompts);
}

void GoodMorningEditor::resetAddFields()
{
    m_newEmoji = newEmojiDefault();
    m_newLabel.clear();
    m_newPrompt.clear();
}

void GoodMorningEditor::rebuild()
{
    // Old widgets may be the sender of the click that got here: delete them later.
    while (QLayoutItem *item = m_stack->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    for (int i = 0; i < m_prompts.size(); ++i) {
        if (m_expandedIdx == i) {
            m_stack->addWidget(editCard(
                &m_editEmoji, &m_editLabel, &m_editPrompt, [this] { m_expandedIdx.reset(); rebuild(); },
                [this] {
                    const int at = *m_expandedIdx;
                    if (at >= 0 && at < m_prompts.size()) {
                        m_prompts[at] = QuickPrompt{m_editEmoji, m_editLabel, m_editPrompt};
                        store();
                    }
                    m_expandedIdx.reset();
                    rebuild();
                },
                QStringLiteral("SAVE"), QStringLiteral("rowCard")));
        } else {
            m_stack->addWidget(collapsedRow(i, m_prompts.at(i)));
        }
    }

    if (m_showAdd) {
        m_stack->addWidget(editCard(
            &m_newEmoji, &m_newLabel, &m_newPrompt, [this] { m_showAdd = false; resetAddFields(); rebuild(); },
            [this] {
                m_prompts.append(QuickPrompt{m_newEmoji, m_newLabel, m_newPrompt});
                store();
                m_showAdd = false;
                resetAddFields();
                rebuild();
            },
            QStringLiteral("ADD"), QStringLiteral("addCard")));
    } else {
        auto *bottom = new QWidget(this);
        bottom->setObjectName(QStringLiteral("bottomLine"));
        auto *line = new QHBoxLayout(bottom);
        line->setContentsMargins(0, 2, 0, 0);
        auto *add = plainButton(QStringLiteral("+ ADD MESSAGE"), palette::cyberCyan, bottom);
        add->setObjectName(QStringLiteral("addButton"));
        auto *reset = plainButton(QStringLiteral("RESET TO DEFAULTS"), withAlpha(kSystemGray, 0.5), bottom);
        reset->setObjectName(QStringLiteral("resetButton"));
        connect(add, &QPushButton::clicked, this, [this] {
            m_showAdd = true;
            rebuild();
        });
        connect(reset, &QPushButton::clicked, this, [this] {
            // The rows under an open card are replaced: saving it would overwrite a row it never showed.
            m_prompts = GoodMorningMessages::defaults();
            m_expandedIdx.reset();
            store();
            rebuild();
        });
        line->addWidget(add);
        line->addStretch(1);
        line->addWidget(reset);
        m_stack->addWidget(bottom);
    }
}

QWidget *GoodMorningEditor::collapsedRow(int index, const QuickPrompt &prompt)
{
    auto *row = new PromptRowButton(this);
    row->setObjectName(QStringLiteral("promptRow"));
    row->setProperty("row", index);
    row->setAccessibleName(prompt.label);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("#promptRow { background: %1; border: 1px solid %2; border-radius: 4px; }")
                           .arg(css(withAlpha(palette::pureBlack, 0.6)), css(withAlpha(palette::cyberDim, 0.6))));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop);

    const QFont emojiFont = settingslook::emoji(13);
    auto *emoji = new QLabel(row);
    emoji->setTextFormat(Qt::PlainText);
    emoji->setText(prompt.emoji);
    emoji->setFont(emojiFont);
    emoji->setObjectName(QStringLiteral("rowEmoji"));
    emoji->setContentsMargins(0, 1, 0, 0);
    emoji->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    layout->addWidget(emoji, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto *label = plainLabel(prompt.label, mono(11, QFont::DemiBold), palette::cyberGreen, row);
    label->setObjectName(QStringLiteral("rowLabel"));
    auto *text = new ElidedTextLabel(prompt.prompt, mono(10), palette::cyberDim, 2, row);
    text->setObjectName(QStringLiteral("rowPrompt"));
    texts->addWidget(label);
    texts->addWidget(text);
    layout->addLayout(texts, 1);

    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setAccessibleName(QStringLiteral("Remove ") + prompt.label);
    remove->setAutoRaise(true);
    remove->setIcon(symbol(QStringLiteral("xmark"), 9, withAlpha(kSystemRed, 0.6)));
    remove->setIconSize(QSize(9, 9));
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    remove->setCursor(Qt::PointingHandCursor);
    layout->addWidget(remove, 0, Qt::AlignTop);

    connect(row, &PromptRowButton::clicked, this, [this, index] {
        if (index >= m_prompts.size())
            return;
        const QuickPrompt &p = m_prompts.at(index);
        m_editEmoji = p.emoji;
        m_editLabel = p.label;
        m_editPrompt = p.prompt;
        m_expandedIdx = index;
        rebuild();
    });
    connect(remove, &QToolButton::clicked, this, [this, index] {
        if (index >= m_prompts.size())
            return;
        m_prompts.removeAt(index);
        // An open card below follows its row up, so that its SAVE writes back to that row.
        if (m_expandedIdx && *m_expandedIdx > index)
            --*m_expandedIdx;
        store();
        rebuild();
    });
    return row;
}

QWidget *GoodMorningEditor::editCard(QString *emoji, QString *label, QString *prompt, std::function<void()> onCancel,
                                     std::function<void()> onSave, const QString &saveLabel, const QString &name)
{
    auto *card = new QFrame(this);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 4px; }")
                            .arg(name, palette::sidebarBg.name(), css(withAlpha(palette::cyberGreen, 0.3))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(6);
    auto *emojiField = new QLineEdit(card);
    emojiField->setObjectName(QStringLiteral("cardEmoji"));
    emojiField->setAccessibleName(QStringLiteral("Emoji"));
    const QFont emojiFont = settingslook::emoji(14);
    emojiField->setFont(emojiFont);
    emojiField->setFixedWidth(28 + 12);
    emojiField->setPlaceholderText(newEmojiDefault());
    emojiField->setStyleSheet(fieldStyle("QLineEdit", QColor(Qt::white)));
    emojiField->setText(*emoji);
    auto *labelField = new QLineEdit(card);
    labelField->setObjectName(QStringLiteral("cardLabel"));
    labelField->setAccessibleName(QStringLiteral("Label"));
    labelField->setFont(mono(11));
    labelField->setPlaceholderText(QStringLiteral("Short label (e.g. Important emails)"));
    labelField->setStyleSheet(fieldStyle("QLineEdit", palette::cyberGreen));
    labelField->setText(*label);
    fields->addWidget(emojiField);
    fields->addWidget(labelField, 1);
    layout->addLayout(fields);

    auto *promptBox = new QPlainTextEdit(card);
    promptBox->setObjectName(QStringLiteral("cardPrompt"));
    promptBox->setAccessibleName(QStringLiteral("Prompt"));
    promptBox->setFont(mono(11));
    promptBox->setPlaceholderText(QStringLiteral("Prompt to send (multi-line supported)"));
    promptBox->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; "
                                            "border-radius: 3px; padding: 4px; }")
                                 .arg(palette::cyberGreen.name(), palette::pureBlack.name(), palette::cyberDim.name()));
    QPalette colours = promptBox->palette();
    colours.setColor(QPalette::PlaceholderText, withAlpha(palette::cyberDim, 0.5));
    promptBox->setPalette(colours);
    promptBox->setPlainText(*prompt);
    auto fitHeight = [promptBox] {
        const int content = qCeil(promptBox->document()->size().height() * promptBox->fontMetrics().lineSpacing());
        promptBox->setFixedHeight(qBound(60, content + 2 * 4 + 2 * 4 + 2, 140));
    };
    fitHeight();
    layout->addWidget(promptBox);

    auto *actions = new QHBoxLayout;
    auto *cancel = plainButton(QStringLiteral("CANCEL"), kSystemGray, card);
    cancel->setObjectName(QStringLiteral("cardCancel"));
    auto *save = new QPushButton(saveLabel, card);
    save->setObjectName(QStringLiteral("cardSave"));
    save->setFont(mono(9, QFont::Bold));
    save->setCursor(Qt::PointingHandCursor);
    save->setStyleSheet(QStringLiteral("QPushButton { color: black; background: %1; border: none; border-radius: 3px; "
                                       "padding: 4px 12px; } QPushButton:disabled { background: %2; }")
                            .arg(palette::cyberGreen.name(), css(withAlpha(palette::cyberGreen, 0.35))));
    actions->addWidget(cancel);
    actions->addStretch(1);
    actions->addWidget(save);
    layout->addLayout(actions);

    // Only a user's edit changes the bound text, so an untouched field keeps the stored string
    // exactly (the text widgets rewrite some line separators).
    auto updateSave = [save, label, prompt] { save->setEnabled(!label->isEmpty() && !prompt->isEmpty()); };
    updateSave();
    connect(emojiField, &QLineEdit::textEdited, card, [emoji](const QString &text) { *emoji = text; });
    connect(labelField, &QLineEdit::textEdited, card, [label, updateSave](const QString &text) {
        *label = text;
        updateSave();
    });
    connect(promptBox, &QPlainTextEdit::textChanged, card, [promptBox, prompt, updateSave, fitHeight] {
        *prompt = promptBox->toPlainText();
        updateSave();
        fitHeight();
    });
    connect(cancel, &QPushButton::clicked, this, [onCancel] { onCancel(); });
    connect(save, &QPushButton::clicked, this, [onSave, label, prompt] {
        if (!label->isEmpty() && !prompt->isEmpty())
            onSave();
    });
    return card;
}
