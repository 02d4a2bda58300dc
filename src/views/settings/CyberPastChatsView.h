#pragma once

#include "models/ChatMessage.h"

#include <QCoroTask>

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// The settings pane "Past Chats": the signed-in user's archived chats in the backend, listed,
// searched by title, read as a transcript and deleted with a two-step confirmation.
class CyberPastChatsView : public QWidget
{
    Q_OBJECT
public:
    struct ChatEntry
    {
        QString id;
        QString title;
        QString date;
        QString preview;
    };

    explicit CyberPastChatsView(QWidget *parent = nullptr);
    ~CyberPastChatsView() override;

    const QList<ChatEntry> &chats() const { return m_chats; }
    QList<ChatEntry> filteredChats() const;
    const std::optional<QString> &selectedChat() const { return m_selectedChat; }
    const QList<ChatMessage> &chatMessages() const { return m_chatMessages; }
    bool isLoading() const { return m_isLoading; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const std::optional<QString> &confirmDeleteId() const { return m_confirmDeleteId; }

    void loadChats();
    void loadMessages(const QString &chatId);
    // The two steps of a delete: arm a row's button, then confirm the armed one.
    void armDelete(const QString &chatId);
    void confirmDelete(const QString &chatId);
    void deleteChat(const QString &chatId);

    // The list's date text for a stored creation time, in the given locale.
    static QString displayDate(const QString &createdAt, const QLocale &locale);
    // Rows whose fields are all texts, or none when any row lacks one.
    static std::optional<QList<ChatEntry>> decodeChats(const QJsonArray &rows, QString *error);
    static std::optional<QList<ChatMessage>> decodeMessages(const QJsonArray &rows, QString *error);

Q_SIGNALS:
    // A list or transcript load has finished, with or without a result.
    void chatsLoadFinished();
    void messagesLoadFinished();
    void deleteFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> runLoadChats();
    QCoro::Task<> runLoadMessages(QString chatId);
    QCoro::Task<> runDelete(QString chatId);
    void rebuildList();
    void rebuildTranscript();

    QList<ChatEntry> m_chats;
    std::optional<QString> m_selectedChat;
    QList<ChatMessage> m_chatMessages;
    bool m_isLoading = false;
    QString m_searchText;
    std::optional<QString> m_confirmDeleteId;

    QWidget *m_searchBox = nullptr;
    QLineEdit *m_searchField = nullptr;
    QStackedWidget *m_listState = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QStackedWidget *m_transcriptState = nullptr;
    QVBoxLayout *m_messages = nullptr;
};
