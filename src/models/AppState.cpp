/*
 * Holds the conversation and panel state and tells observers about changes through signals. Plain
 * setters signal only when the value differs, while every change to the message list or to a
 * message's content signals unconditionally. A streamed reply is appended once and then grown by
 * id, so each chunk reports one index instead of the whole list.
 */
#include "models/AppState.h"

#include <QTimer>

QString appThemeRaw(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system:
        return QStringLiteral("System");
    case AppTheme::light:
        return QStringLiteral("Light");
    case AppTheme::dark:
        return QStringLiteral("Dark");
    case AppTheme::midnight:
        return QStringLiteral("Midnight");
    case AppTheme::cyber:
        return QStringLiteral("Cyber");
    }
    return {};
}

std::optional<AppTheme> appThemeFromRaw(const QString &raw)
{
    // The match is exact and case-sensitive: "Cyber" is found, "cyber" gives nullopt. A new theme
    // needs both its name in the switch and an entry in the list, or its saved name cannot be read
    // back.
    for (AppTheme t : appThemeAllCases())
        if (appThemeRaw(t) == raw)
            return t;
    return std::nullopt;
}

const QList<AppTheme> &appThemeAllCases()
{
    static const QList<AppTheme> all = {AppTheme::system, AppTheme::light, AppTheme::dark, AppTheme::midnight,
                                        AppTheme::cyber};
    return all;
}

AppState::AppState(QObject *parent) : QObject(parent) {}

// The member is stored before the signal, so slots read the new value. Setting an equal value ends
// the setter silently, which keeps observers that write back from looping. The macro returns from
// the function around it, so nothing placed after it is sure to run.
#define ZOQ_SETTER(name, member, signal)                                                                           \
    if (member == name)                                                                                            \
        return;                                                                                                    \
    member = std::move(name);                                                                                      \
    Q_EMIT signal();

void AppState::setIsAuthenticated(bool v) { ZOQ_SETTER(v, m_isAuthenticated, isAuthenticatedChanged) }
void AppState::setIsExpanded(bool v) { ZOQ_SETTER(v, m_isExpanded, isExpandedChanged) }
void AppState::setIsMicEnabled(bool v) { ZOQ_SETTER(v, m_isMicEnabled, isMicEnabledChanged) }
void AppState::setIsContextEnabled(bool v) { ZOQ_SETTER(v, m_isContextEnabled, isContextEnabledChanged) }
void AppState::setCurrentChatId(std::optional<QString> v) { ZOQ_SETTER(v, m_currentChatId, currentChatIdChanged) }
void AppState::setInputText(const QString &v)
{
    if (m_inputText == v)
        return;
    m_inputText = v;
    Q_EMIT inputTextChanged();
}
void AppState::setIsLoading(bool v) { ZOQ_SETTER(v, m_isLoading, isLoadingChanged) }
void AppState::setUserEmail(std::optional<QString> v) { ZOQ_SETTER(v, m_userEmail, userEmailChanged) }
void AppState::setTheme(AppTheme v) { ZOQ_SETTER(v, m_theme, themeChanged) }
void AppState::setPendingImageData(std::optional<QByteArray> v)
{
    ZOQ_SETTER(v, m_pendingImageData, pendingImageDataChanged)
}
#undef ZOQ_SETTER

void AppState::setMessages(QList<ChatMessage> messages)
{
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

void AppState::appendMessage(ChatMessage message)
{
    m_messages.append(std::move(message));
    Q_EMIT messagesChanged();
}

qsizetype AppState::indexOfMessage(const QString &id) const
{
    // Should two messages share an id, the later one wins: with ids a, b, a, looking up "a" gives
    // 2.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i)
        if (m_messages.at(i).id == id)
            return i;
    return -1;
}

bool AppState::appendToMessageContent(const QString &id, const QString &chunk)
{
    const qsizetype i = indexOfMessage(id);
    // A chunk that arrives after its message was cleared lands here: nothing changes and no signal
    // goes out.
    if (i < 0)
        return false;
    m_messages[i].content.append(chunk);
    Q_EMIT messageContentChanged(i, id);
    return true;
}

bool AppState::setMessageContent(const QString &id, const QString &content)
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return false;
    m_messages[i].content = content;
    Q_EMIT messageContentChanged(i, id);
    return true;
}

void AppState::clearChat()
{
    // Slots of messagesChanged run while the old chat id and input text are still set. The loading
    // flag and pending image are left alone.
    m_messages.clear();
    Q_EMIT messagesChanged();
    setCurrentChatId(std::nullopt);
    setInputText(QString());
}

void AppState::expandIfNeeded()
{
    if (m_isExpanded)
        return;
    // The flag flips at once and onExpand follows 100 ms later, so a second call in between
    // returns early and does not schedule it twice. Collapsing within that time does not cancel
    // the callback.
    setIsExpanded(true);
    // The context object makes the block a no-op once this state is gone.
    QTimer::singleShot(100, this, [this] {
        if (onExpand)
            onExpand();
    });
}
