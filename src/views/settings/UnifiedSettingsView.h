#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppState;
class AuthService;
class ChatService;
class ConnectorService;
class QLabel;
class QVBoxLayout;

enum class SettingsTab { general, personality, memory, scheduled, chats, abilities };

QString settingsTabRaw(SettingsTab tab);
std::optional<SettingsTab> settingsTabFromRaw(const QString &raw);
const QList<SettingsTab> &settingsTabAllCases();
QString settingsTabIcon(SettingsTab tab);

// One sidebar row: a plain button showing the tab's symbol and label.
class SettingsTabRow : public QFrame
{
    Q_OBJECT
public:
    SettingsTabRow(SettingsTab tab, QWidget *parent = nullptr);
    SettingsTab tab() const { return m_tab; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString label() const;
    // Chooses the tab as a click does (a screen reader's press).
    void click() { Q_EMIT clicked(); }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SettingsTab m_tab;
    bool m_selected = false;
    bool m_pressed = false;
    QLabel *m_icon = nullptr;
    QLabel *m_label = nullptr;
};

// The settings window's root view: a sidebar of tabs and the selected tab's pane. A pane is
// made afresh each time its tab is selected and discarded when another is.
class UnifiedSettingsView : public QWidget
{
    Q_OBJECT
public:
    UnifiedSettingsView(AppState *appState, AuthService *authService, ChatService *chatService,
                        ConnectorService *connectorService, QWidget *parent = nullptr);

    SettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(SettingsTab tab);
    QWidget *currentPane() const { return m_pane; }
    QList<SettingsTabRow *> tabRows() const { return m_rows; }

private:
    QWidget *makePane(SettingsTab tab);
    void showPane(SettingsTab tab);

    QPointer<AppState> m_appState;
    AuthService *m_authService;
    QPointer<ChatService> m_chatService;
    ConnectorService *m_connectorService;
    SettingsTab m_selectedTab = SettingsTab::general;
    QList<SettingsTabRow *> m_rows;
    QWidget *m_paneHost = nullptr;
    QVBoxLayout *m_paneLayout = nullptr;
    QPointer<QWidget> m_pane;
};
