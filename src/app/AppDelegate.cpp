#include "app/AppDelegate.h"

#include "platform/Processes.h"
#include "platform/SignalPipe.h"
#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "services/DeepLinkHandler.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {
// Lifecycle steps on standard output, for the process tests.
bool traceLifecycle()
{
    static const bool on = qEnvironmentVariableIsSet("ZOQ_TRACE_LIFECYCLE");
    return on;
}

// How long a GUI thread has to take a signal up before the signal thread ends the app itself.
constexpr int signalGraceMs = 250;

// The shutdown for a GUI thread that does not answer: the same line, the gateway's group ended
// (SIGTERM, SIGKILL after 2 s), exit status 0. Runs on the signal thread and touches no Qt object.
[[noreturn]] void shutdownWithoutGuiThread(int signalNumber)
{
    const QByteArray line = AppDelegate::shutdownLine(signalNumber).toUtf8();
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
    processes::endGroup(OpenClawService::gatewayGroupForSignals(), 2000, 500);
    ::_exit(0);
}

void trace(const char *line)
{
    if (!traceLifecycle())
        return;
    std::fputs("[ZOQ] trace: ", stdout);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    stopGateway = [] { OpenClawService::shared().stop(); };
}

AppDelegate::~AppDelegate() = default;

QString AppDelegate::shutdownLine(int signalNumber)
{
    return QStringLiteral("[ZOQ] Received signal %1, shutting down gateway tree...\n").arg(signalNumber);
}

void AppDelegate::applicationWillFinishLaunching()
{
    // The Linux launcher's icon comes from the desktop entry; there is no policy to set.
    installSignalHandlers();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The one router of the run; links that came before it (the first launch's) go now.
    delete m_deepLinkHandler;
    m_deepLinkHandler = new DeepLinkHandler(AuthService::shared(), ConnectorService::shared(), this);
    DeepLinkHandler *router = m_deepLinkHandler;
    setRouter([router](const QString &url) { router->handleURL(url); });
    trace("launched");
}

void AppDelegate::applicationWillTerminate()
{
    stopGatewayTraced();
}

void AppDelegate::handleURL(const QString &url)
{
    if (!m_router) {
        m_pendingURLs.append(url);
        return;
    }
    m_router(url);
}

void AppDelegate::setRouter(std::function<void(const QString &)> router)
{
    m_router = std::move(router);
    if (!m_router)
        return;
    const QStringList pending = std::exchange(m_pendingURLs, {});
    for (const QString &url : pending)
        m_router(url);
}

void AppDelegate::quit()
{
    stopGatewayTraced();
    QCoreApplication::quit();
}

void AppDelegate::stopGatewayTraced()
{
    if (stopGateway)
        stopGateway();
    trace("gateway stopped");
}

void AppDelegate::installSignalHandlers()
{
    if (m_signalSources)
        return;
    m_signalSources = new SignalPipe({SIGTERM, SIGINT, SIGHUP}, this);
    m_signalSources->setFallback(shutdownWithoutGuiThread, signalGraceMs);
    connect(m_signalSources, &SignalPipe::signalReceived, this, &AppDelegate::onSignal);
}

void AppDelegate::onSignal(int signalNumber)
{
    // Too late: the signal thread has the shutdown in hand.
    if (!m_signalSources->claim())
        return;
    std::fputs(shutdownLine(signalNumber).toUtf8().constData(), stdout);
    std::fflush(stdout);
    stopGatewayTraced();
    // The event loop ends with status 0; leaving it runs applicationWillTerminate.
    QCoreApplication::exit(0);
}
