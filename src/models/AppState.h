#pragma once

#include "models/ChatMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class AppTheme { system, light, dark, midnight, cyber };

QString appThemeRaw(AppTheme theme);
std::optional<AppTheme> appThemeFromRaw(const QString &raw);
const QList<AppTheme> &appThemeAllCases();

// The observable state of the one conversation and the panel around it. GUI thread only.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated WRITE setIsAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(bool isMicEnabled READ isMicEnabled WRITE setIsMicEnabled NOTIFY isMicEnabledChanged)
    Q_PROPERTY(bool isContextEnabled READ isContextEnabled WRITE setIsContextEnabled NOTIFY isContextEnabledChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)

public:
    explicit AppState(QObject *parent = nullptr);

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isExpanded() const { return m_isExpanded; }
    bool isMicEnabled() const { return m_isMicEnabled; }
    bool isContextEnabled() const { return m_isContextEnabled; }
    // A reference, not a copy: holding a copy would make every streamed append copy the list.
    const QList<ChatMessage> &messages() const { return m_messages; }
    std::optional<QString> currentChatId() const { return m_currentChatId; }
    QString inputText() const { return m_inputText; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> userEmail() const { return m_userEmail; }
    AppTheme theme() const { return m_theme; }
    std::optional<QByteArray> pendingImageData() const { return m_pendingImageData; }

    void setIsAuthenticated(bool v);
    void setIsExpanded(bool v);
    void setIsMicEnabled(bool v);
    void setIsContextEnabled(bool v);
    void setMessages(QList<ChatMessage> messages);
    void appendMessage(ChatMessage message);
    void setCurrentChatId(std::optional<QString> id);
    void setInputText(const QString &v);
    void setIsLoading(bool v);
    void setUserEmail(std::optional<QString> v);
    void setTheme(AppTheme v);
    void setPendingImageData(std::optional<QByteArray> v);

    // Index of the message with this id, searched from the end (the reply is usually last); -1.
    qsizetype indexOfMessage(const QString &id) const;
    // Grows one message's content in place; false when no message has the id.
    bool appendToMessageContent(const QString &id, const QString &chunk);
    bool setMessageContent(const QString &id, const QString &content);

    void clearChat();
    void expandIfNeeded();

    // Not published: set once at start-up, called only by expandIfNeeded().
    std::function<void()> onExpand;

Q_SIGNALS:
    void isAuthenticatedChanged();
    void isExpandedChanged();
    void isMicEnabledChanged();
    void isContextEnabledChanged();
    // The list changed as a whole (set, append, clear).
    void messagesChanged();
    // Only this message's content changed; views update one bubble.
    void messageContentChanged(qsizetype index, const QString &id);
    void currentChatIdChanged();
    void inputTextChanged();
    void isLoadingChanged();
    void userEmailChanged();
    void themeChanged();
    void pendingImageDataChanged();

private:
    bool m_isAuthenticated = false;
    bool m_isExpanded = false;
    bool m_isMicEnabled = false;
    bool m_isContextEnabled = false;
    QList<ChatMessage> m_messages;
    std::optional<QString> m_currentChatId;
    QString m_inputText;
    bool m_isLoading = false;
    std::optional<QString> m_userEmail;
    AppTheme m_theme = AppTheme::cyber;
    std::optional<QByteArray> m_pendingImageData;
};
