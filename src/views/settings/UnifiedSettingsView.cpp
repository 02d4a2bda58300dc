/*
 * Builds the settings view: a fixed sidebar of tab rows beside a host that holds one pane at a
 * time. A row's click goes through setSelectedTab() to showPane(), which marks the rows, destroys
 * the old pane and puts the one from makePane() in its place. The row widgets live as long as the
 * view, while whatever a pane holds in itself is lost on a change of tab. The tab functions at the
 * top supply the order, labels and symbols that the sidebar is built from.
 */
#include "views/settings/UnifiedSettingsView.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "views/settings/CyberGeneralView.h"
#include "views/settings/CyberScheduledTasksPane.h"
#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"
#include "views/settings/SettingsAccessible.h"
#include "views/settings/SettingsPanes.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace settingslook;

// The text is both the label shown and the key that settingsTabFromRaw() matches, so changing one
// changes the other. The scheduled tab reads "Features", and it is that word which maps back to
// it.
QString settingsTabRaw(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("General");
    case SettingsTab::personality: return QStringLiteral("Personality");
    case SettingsTab::memory: return QStringLiteral("Memory");
    case SettingsTab::scheduled: return QStringLiteral("Features");
    case SettingsTab::chats: return QStringLiteral("Past Chats");
    case SettingsTab::abilities: return QStringLiteral("Abilities");
    }
    return {};
}

QString settingsTabIcon(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("gearshape.fill");
    case SettingsTab::personality: return QStringLiteral("heart.fill");
    case SettingsTab::memory: return QStringLiteral("brain.fill");
    case SettingsTab::scheduled: return QStringLiteral("calendar.badge.clock");
    case SettingsTab::chats: return QStringLiteral("clock.fill");
    case SettingsTab::abilities: return QStringLiteral("bolt.fill");
    }
    return {};
}

// Sets the sidebar's order and what settingsTabFromRaw() can find. A new tab must be added here as
// well as to the switches, or it gets no row.
const QList<SettingsTab> &settingsTabAllCases()
{
    static const QList<SettingsTab> all = {SettingsTab::general, SettingsTab::personality, SettingsTab::memory,
                                           SettingsTab::scheduled, SettingsTab::chats, SettingsTab::abilities};
    return all;
}

std::optional<SettingsTab> settingsTabFromRaw(const QString &raw)
{
    // The match is exact and case-sensitive: "Past Chats" gives chats, "past chats" gives nothing.
    for (SettingsTab tab : settingsTabAllCases()) {
        if (settingsTabRaw(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

namespace {
// The label colour of a row that is not selected; its icon uses palette::cyberDim instead.
const QColor kGray(142, 142, 147);
}

SettingsTabRow::SettingsTabRow(SettingsTab tab, QWidget *parent) : QFrame(parent), m_tab(tab)
{
    // Registers the accessibility factory before anything can ask for this row's interface.
    settingsaccessible::install();
    setObjectName(QStringLiteral("settingsTabRow"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(18);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setStyleSheet(QStringLiteral("background: transparent;"));
    m_label = plainLabel(settingsTabRaw(tab), mono(12), kGray, this);
    m_label->setObjectName(QStringLiteral("tabLabel"));
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    layout->addStretch(1);
    // m_selected is already false, so this sends no accessibility event and just applies the first
    // icon, font and colours.
    setSelected(false);
}

QString SettingsTabRow::label() const
{
    return settingsTabRaw(m_tab);
}

// The styling below runs even when the value is unchanged, because the constructor relies on it
// for the first look.
void SettingsTabRow::setSelected(bool selected)
{
    const bool changed = m_selected != selected;
    m_selected = selected;
    if (changed) {
        // In a state change event these flags name what changed, not the new values. The listener
        // reads those from the interface, which asks isSelected(), so m_selected must be set
        // before the event is sent.
        QAccessible::State state;
        state.selected = true;
        state.checked = true;
        QAccessibleStateChangeEvent event(this, state);
        QAccessible::updateAccessibility(&event);
    }
    const QColor iconColour = selected ? palette::cyberGreen : palette::cyberDim;
    m_icon->setPixmap(symbol(settingsTabIcon(m_tab), 11, iconColour).pixmap(11, 11));
    m_label->setFont(mono(12, selected ? QFont::DemiBold : QFont::Normal));
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                               .arg(css(selected ? palette::cyberGreen : kGray)));
    // The object name in the selector keeps the background and rounded corners off the child
    // labels.
    setStyleSheet(QStringLiteral("#settingsTabRow { background: %1; border-radius: 5px; }")
                      .arg(selected ? css(withAlpha(palette::cyberGreen, 0.08)) : QStringLiteral("transparent")));
}

void SettingsTabRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void SettingsTabRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a left release, both on this row; dragging off the row before
    // letting go cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        Q_EMIT clicked();
}

UnifiedSettingsView::UnifiedSettingsView(AppState *appState, AuthService *authService, ChatService *chatService,
                                         ConnectorService *connectorService, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_authService(authService), m_chatService(chatService),
      m_connectorService(connectorService)
{
    setObjectName(QStringLiteral("unifiedSettingsView"));
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#unifiedSettingsView { background: %1; }").arg(palette::pureBlack.name()));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setFixedWidth(160);
    sidebar->setStyleSheet(QStringLiteral("#settingsSidebar { background: %1; }").arg(palette::sidebarBg.name()));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(6, 12, 6, 8);
    column->setSpacing(4);
    for (SettingsTab tab : settingsTabAllCases()) {
        auto *row = new SettingsTabRow(tab, sidebar);
        // The tab is captured by value because the loop variable is gone by the time a click
        // arrives.
        connect(row, &SettingsTabRow::clicked, this, [this, tab] { setSelectedTab(tab); });
        column->addWidget(row);
        m_rows << row;
    }
    column->addStretch(1);
    auto *version = plainLabel(QStringLiteral("v1.0.0"), mono(9), palette::cyberDim, sidebar);
    version->setObjectName(QStringLiteral("sidebarVersion"));
    column->addWidget(version, 0, Qt::AlignHCenter);

    auto *rule = new QFrame(this);
    rule->setFixedWidth(1);
    rule->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(css(withAlpha(palette::cyberGreen, 0.2))));

    m_paneHost = new QWidget(this);
    m_paneHost->setObjectName(QStringLiteral("settingsPaneHost"));
    m_paneHost->setAttribute(Qt::WA_StyledBackground);
    m_paneHost->setStyleSheet(QStringLiteral("#settingsPaneHost { background: %1; }").arg(palette::pureBlack.name()));
    m_paneLayout = new QVBoxLayout(m_paneHost);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);

    layout->addWidget(sidebar);
    layout->addWidget(rule);
    // The host alone has a stretch factor, so it takes the width left by the sidebar and the rule:
    // of 800 pixels, 800 - 160 - 1 = 639.
    layout->addWidget(m_paneHost, 1);
    // Must come last, as it uses the rows, the host and the host's layout made above.
    showPane(SettingsTab::general);
}

void UnifiedSettingsView::setSelectedTab(SettingsTab tab)
{
    // The pane is tested too: a matching tab is no reason to return if its pane has been
    // destroyed, for m_pane is then null and a new one is made.
    if (tab == m_selectedTab && m_pane)
        return;
    showPane(tab);
}

void UnifiedSettingsView::showPane(SettingsTab tab)
{
    m_selectedTab = tab;
    for (SettingsTabRow *row : m_rows)
        row->setSelected(row->tab() == tab);
    // The old pane goes first, so that its hide handlers (stopping watchers) run before the new
    // pane loads.
    if (m_pane) {
        m_pane->hide();
        // An immediate delete, not a deferred one, so the old pane is gone before makePane() runs.
        // It also leaves the layout and turns m_pane null.
        delete m_pane.data();
    }
    m_pane = makePane(tab);
    m_paneLayout->addWidget(m_pane);
    // A widget made under a visible parent starts hidden. During construction the host is not
    // visible yet, and the pane appears later along with it.
    if (m_paneHost->isVisible())
        m_pane->show();
}

QWidget *UnifiedSettingsView::makePane(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return new CyberGeneralView(m_authService, m_paneHost);
    case SettingsTab::personality: return settingspanes::makePersonality(m_paneHost);
    case SettingsTab::memory: return settingspanes::makeMemory(m_paneHost);
    case SettingsTab::scheduled: return new CyberScheduledTasksPane(m_paneHost);
    case SettingsTab::chats: return settingspanes::makePastChats(m_paneHost);
    case SettingsTab::abilities:
        // Without a service from the caller the pane works on the shared one.
        return settingspanes::makeConnectors(m_connectorService ? *m_connectorService : ConnectorService::shared(),
                                             m_paneHost);
    }
    // Reached only by a value outside the enum; showPane() counts on a widget for each real tab.
    return nullptr;
}
