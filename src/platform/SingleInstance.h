#pragma once

#include <QObject>
#include <QString>

class QLocalSocket;
class QLockFile;
class QSocketNotifier;
class QTimer;

// One ZOQ per user session. The first process holds a lock file and listens on a private socket
// in $XDG_RUNTIME_DIR; a later `zoq [zoq:URL]` hands its URL (or a plain "show the panel") to it
// and exits before building any window. The receiver checks that the peer is the same user.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the primary instance and listens for hand-overs.
    bool tryBecomePrimary();
    // Hands an optional URL to the running primary; true when it was delivered.
    static bool sendToPrimary(const QString &url);

    // The one `zoq:` URL among the command-line arguments (after the program name), or empty.
    static QString urlFromArguments(const QStringList &arguments);

    // The folder of the lock and the socket: $XDG_RUNTIME_DIR, private to the user.
    static QString runtimeDir();
    static QString socketPath();
    static QString lockPath();

    // Whether the hand-over socket is open for connections.
    bool isListening() const { return m_listenFd >= 0; }

Q_SIGNALS:
    // A later process handed over this raw URL text.
    void urlReceived(const QString &url);
    // A later process was started without a URL: show the panel.
    void activationRequested();

private:
    bool listen();
    void closeListener();
    void onAcceptable();
    void adopt(int fd);
    void onReadable(QLocalSocket *socket);

    QLockFile *m_lock = nullptr;
    int m_listenFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    // Brings accepting (or the whole listener) back after an error, instead of giving up.
    QTimer *m_retry = nullptr;
    bool m_loggedAcceptError = false;
    bool m_loggedListenError = false;
};
