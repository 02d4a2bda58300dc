/*
 * Declares the settings tabs, their conversion to and from display names, and the view that
 * switches between them. The view remembers the current tab itself, so selectedTab() does not have
 * to ask the sidebar.
 */
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppState;
class AuthService;
class ChatService;
class ConnectorService;
class QListWidget;
class QStackedWidget;

// A new tab also needs a name in settingsTabRaw() and an entry in settingsTabAllCases(), whose
// order the sidebar follows.
enum class SettingsTab { general, personality, memory, scheduled, chats, abilities };

QString settingsTabRaw(SettingsTab tab);
// Empty when no tab has exactly this name.
std::optional<SettingsTab> settingsTabFromRaw(const QString &raw);
const QList<SettingsTab> &settingsTabAllCases();

// The settings window's root view: a sidebar of tabs and the selected tab's pane.
class UnifiedSettingsView : public QWidget
{
    Q_OBJECT
public:
    UnifiedSettingsView(AppState *appState, AuthService *authService, ChatService *chatService,
                        ConnectorService *connectorService, QWidget *parent = nullptr);

    SettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(SettingsTab tab);

private:
    // A QPointer reads as null once its object is destroyed; the plain service pointers here give
    // no such sign.
    QPointer<AppState> m_appState;
    AuthService *m_authService;
    QPointer<ChatService> m_chatService;
    ConnectorService *m_connectorService;
    SettingsTab m_selectedTab = SettingsTab::general;
    QListWidget *m_sidebar = nullptr;
    QStackedWidget *m_panes = nullptr;
};
