/*
 * Pairs a sidebar of tab names with a stack of panes, one for each tab. settingsTabAllCases()
 * fixes the order for both, so a sidebar row, a stack index and a position in that list are the
 * same number. Clicks and calls from code both end in setSelectedTab(), which keeps the stored
 * tab, the sidebar and the stack in step. The panes are placeholders that carry the tab's name.
 */
#include "views/UnifiedSettingsView.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "views/ChatScreenPlaceholders.h"
#include "views/Palette.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>

QString settingsTabRaw(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("General");
    case SettingsTab::personality: return QStringLiteral("Personality");
    case SettingsTab::memory: return QStringLiteral("Memory");
    // The shown name differs from the enumerator here, and settingsTabFromRaw() accepts only the
    // shown one: "Features" gives scheduled, "Scheduled" gives nothing.
    case SettingsTab::scheduled: return QStringLiteral("Features");
    case SettingsTab::chats: return QStringLiteral("Past Chats");
    case SettingsTab::abilities: return QStringLiteral("Abilities");
    }
    return {};
}

const QList<SettingsTab> &settingsTabAllCases()
{
    // A tab left out of this list gets no row and no pane, and settingsTabFromRaw() cannot find
    // it.
    static const QList<SettingsTab> all = {SettingsTab::general, SettingsTab::personality, SettingsTab::memory,
                                           SettingsTab::scheduled, SettingsTab::chats, SettingsTab::abilities};
    return all;
}

std::optional<SettingsTab> settingsTabFromRaw(const QString &raw)
{
    for (SettingsTab tab : settingsTabAllCases()) {
        // The match is exact, including case and spaces, so "past chats" does not find the Past
        // Chats tab.
        if (settingsTabRaw(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

UnifiedSettingsView::UnifiedSettingsView(AppState *appState, AuthService *authService, ChatService *chatService,
                                         ConnectorService *connectorService, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_authService(authService), m_chatService(chatService),
      m_connectorService(connectorService)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_sidebar = new QListWidget(this);
    m_sidebar->setFixedWidth(180);
    m_sidebar->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }")
                                 .arg(palette::sidebarBg.name(), palette::cyberGreen.name()));
    m_panes = new QStackedWidget(this);
    for (SettingsTab tab : settingsTabAllCases()) {
        // Row and pane are added in the same pass, which is what keeps their indexes equal.
        m_sidebar->addItem(settingsTabRaw(tab));
        m_panes->addWidget(new ScreenPlaceholder(settingsTabRaw(tab), QStringLiteral("This pane is not available in this build yet."), m_panes));
    }
    layout->addWidget(m_sidebar);
    layout->addWidget(m_panes, 1);
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports row -1 when it has no current item, and at() must not be called with
        // that.
        if (row >= 0 && row < settingsTabAllCases().size())
            setSelectedTab(settingsTabAllCases().at(row));
    });
    // Runs after the rows, panes and connection exist, so the first row is highlighted and its
    // pane shown from the start.
    setSelectedTab(SettingsTab::general);
}

void UnifiedSettingsView::setSelectedTab(SettingsTab tab)
{
    m_selectedTab = tab;
    const int row = static_cast<int>(settingsTabAllCases().indexOf(tab));
    // Setting the row emits currentRowChanged, which calls this method again with the same tab. By
    // then the row matches, so the nested call stops here instead of recursing.
    if (m_sidebar->currentRow() != row)
        m_sidebar->setCurrentRow(row);
    m_panes->setCurrentIndex(row);
}
