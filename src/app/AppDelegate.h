#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class DeepLinkHandler;
class SignalPipe;

// The app's lifetime: signal handling, the zoq:// link router and the gateway's stop at exit.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The gateway's stop; tests replace it.
    std::function<void()> stopGateway;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // A zoq:// link handed to the app (first launch or a later process). Held until the router
    // exists, then routed in arrival order.
    void handleURL(const QString &url);
    const QStringList &pendingURLs() const { return m_pendingURLs; }
    void setRouter(std::function<void(const QString &)> router);

    // The quit item's path: stop the gateway, then end the event loop (which stops it again).
    void quit();

    static QString shutdownLine(int signalNumber);

private:
    void installSignalHandlers();
    void onSignal(int signalNumber);
    void stopGatewayTraced();

    DeepLinkHandler *m_deepLinkHandler = nullptr;
    SignalPipe *m_signalSources = nullptr;
    std::function<void(const QString &)> m_router;
    QStringList m_pendingURLs;
};
