/*
 * Builds the settings page with the quick-prompt editor and four label/value rows, and keeps the
 * changeable values current. Version and runtime are fixed at construction. The hotkey and the
 * email are read again by refresh(), which runs on each show event and whenever the auth service
 * reports a session change. Rows hold no typed state: their value label is found by its object
 * name, so infoRow(), setRowValue() and rowValue() must agree on "infoValue" and on the "label"
 * property. The hotkey comes from QSettings, with a direct read of the settings file for texts
 * that QSettings has split at commas.
 */
#include "views/settings/CyberGeneralView.h"

#include "config/Environment.h"
#include "services/AuthService.h"
#include "views/settings/GoodMorningEditor.h"
#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFile>
#include <QSettings>

#include <optional>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace settingslook;

namespace {
void setRowValue(QWidget *row, const QString &value)
{
    // A row holds two labels, so the object name decides which one is written. A row without such
    // a label is left as it is.
    if (auto *label = row->findChild<QLabel *>(QStringLiteral("infoValue")))
        label->setText(value);
}
} // namespace

CyberGeneralView::CyberGeneralView(AuthService *authService, QWidget *parent)
    : QWidget(parent), m_authService(authService)
{
    QVBoxLayout *column = nullptr;
    scrollingPage(this, &column);
    // The page's rows must be children of the scrolled content, not of this pane, and the layout
    // that scrollingPage() hands back is the way to that widget.
    QWidget *content = column->parentWidget();

    column->addWidget(sectionHeader(QStringLiteral("HOME MESSAGES"), content));
    auto *hint = plainLabel(QStringLiteral("One-tap prompts on ZOQ's welcome screen. Click any to edit."), mono(9),
                            withAlpha(palette::cyberDim, 0.8), content);
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_editor = new GoodMorningEditor(content);
    column->addWidget(m_editor);

    column->addWidget(sectionHeader(QStringLiteral("GENERAL"), content));
    m_hotkeyRow = infoRow(QStringLiteral("HOTKEY"), globalHotkey(), content);
    column->addWidget(m_hotkeyRow);
    column->addWidget(sectionHeader(QStringLiteral("ACCOUNT"), content));
    m_emailRow = infoRow(QStringLiteral("EMAIL"), email(), content);
    column->addWidget(m_emailRow);
    column->addWidget(sectionHeader(QStringLiteral("ABOUT"), content));
    m_versionRow = infoRow(QStringLiteral("VERSION"), QStringLiteral("1.0.0"), content);
    column->addWidget(m_versionRow);
    m_runtimeRow = infoRow(QStringLiteral("RUNTIME"),
                           Environment::devMode() ? QStringLiteral("Development") : QStringLiteral("Production"), content);
    column->addWidget(m_runtimeRow);

    // The pane also works without a service: the email row then stays at "Not signed in".
    if (m_authService)
        connect(m_authService, &AuthService::sessionChanged, this, &CyberGeneralView::refresh);
}

QWidget *CyberGeneralView::sectionHeader(const QString &caption, QWidget *parent)
{
    return settingslook::sectionHeader(caption, 9, 4, parent);
}

QWidget *CyberGeneralView::infoRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("infoRow"));
    // The caption is kept as a property as well, as the key by which rowValue() finds the row.
    row->setProperty("label", label);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *name = plainLabel(label, mono(11, QFont::Medium), palette::cyberDim, row);
    name->setObjectName(QStringLiteral("infoLabel"));
    auto *shown = plainLabel(value, mono(11), withAlpha(palette::cyberGreen, 0.8), row);
    shown->setObjectName(QStringLiteral("infoValue"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(shown, 0, Qt::AlignVCenter);
    return row;
}

QString CyberGeneralView::rowValue(const QString &label) const
{
    for (QWidget *row : {m_hotkeyRow, m_emailRow, m_versionRow, m_runtimeRow}) {
        // The match is exact and case-sensitive: "EMAIL" finds its row, while "Email" falls
        // through to the empty string.
        if (row->property("label").toString() == label)
            return row->findChild<QLabel *>(QStringLiteral("infoValue"))->text();
    }
    return {};
}

void CyberGeneralView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // No signal tells of a changed hotkey setting, so showing the pane is the moment when a new
    // one is picked up.
    refresh();
}

void CyberGeneralView::refresh()
{
    setRowValue(m_hotkeyRow, globalHotkey());
    setRowValue(m_emailRow, email());
}

namespace {
// The text after "key=" in the settings file's general section, as it stands there.
std::optional<QString> rawSetting(const QString &fileName, const QString &key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Keys that stand before any section header count as general too, hence the start value.
    bool general = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            general = line == QLatin1String("[General]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first "=" ends the key, so later ones stay in the value: "globalHotkey=Ctrl+=" gives
        // "Ctrl+=". A line that begins with "=" has no key and is passed over.
        if (general && equals > 0 && QStringView(line).left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}
} // namespace

QString CyberGeneralView::globalHotkey() const
{
    const QSettings settings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"));
    // A stored line globalHotkey=Ctrl+K, Space arrives here as the list "Ctrl+K", "Space".
    // rawSetting() gives back "Ctrl+K, Space" with the spacing of the file; only when the file
    // cannot be read as text, or lacks the key, are the parts joined again with ", ".
    const QVariant stored = settings.value(hotkeyKey());
    if (!stored.isValid())
        return hotkeyDefault();
    // An unquoted comma makes the settings reader split a text into a list: the row shows the
    // text as it was written.
    if (stored.typeId() == QMetaType::QStringList)
        return rawSetting(settings.fileName(), hotkeyKey()).value_or(stored.toStringList().join(QLatin1String(", ")));
    return stored.toString();
}

QString CyberGeneralView::email() const
{
    // Three things can be absent, and the order of the tests matters: the service (the QPointer
    // turns null when it is destroyed), its session, and the email within the session.
    if (!m_authService || !m_authService->session() || !m_authService->session()->email)
        return QStringLiteral("Not signed in");
    return *m_authService->session()->email;
}
