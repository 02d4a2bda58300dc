#include "app/AppDelegate.h"
#include "app/MenuBarView.h"
#include "app/UpdateDialog.h"
#include "app/WidgetTrace.h"
#include "app/ZOQApp.h"
#include "models/AppState.h"
#include "platform/HeapTrim.h"
#include "platform/SingleInstance.h"
#include "platform/ui/DisplayConnection.h"
#include "services/OpenClawService.h"
#include "services/UpdaterService.h"
#include "utilities/Files.h"
#include "utilities/Log.h"
#include "views/look/AppStyle.h"
#include "views/panel/WindowManager.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {
// A zoq: link handed over by the desktop, as raw text; every other argument is Qt's or ignored.
QString linkArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("zoq:"), Qt::CaseInsensitive))
            return arguments[i];
    }
    return {};
}
} // namespace

int main(int argc, char **argv)
{
    // The panel's position, always-on-top and screenshots need X11: prefer XWayland.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    displayconnection::prepare();

    QApplication application(argc, argv);
    displayconnection::connected();
    QApplication::setOrganizationName(QStringLiteral("ZOQ"));
    QApplication::setApplicationName(QStringLiteral("ZOQ"));
    QApplication::setApplicationVersion(QStringLiteral(ZOQ_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("zoq"));
    // The panel and the settings window come and go; the tray keeps the app alive.
    QApplication::setQuitOnLastWindowClosed(false);
    appstyle::apply(application);

    const QString link = linkArgument(QCoreApplication::arguments());
    SingleInstance instance;
    if (!instance.tryBecomePrimary()) {
        if (SingleInstance::sendToPrimary(link))
            return 0;
        std::fputs("ZOQ is already running but did not answer.\n", stderr);
        return 1;
    }

    // Writes cut short by a crash or a full disk leave their temporary files, some holding keys.
    // Only the one instance gets here, so none of them is a write of ours still going on.
    const QString data = OpenClawService::dataDir();
    for (const QString &path : files::removeStaleTemporaries(
             {files::zoqHome(), data, data + QStringLiteral("/workspace"), data + QStringLiteral("/workspace/memory"),
              QDir::homePath() + QStringLiteral("/self-improving")}))
        elog(QStringLiteral("Removed %1, left by an interrupted write").arg(path));

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    if (!link.isEmpty())
        delegate.handleURL(link);

    ZOQApp app;
    app.menuBarView().onQuit = [&delegate] { delegate.quit(); };
    QObject::connect(&app.windowManager(), &WindowManager::quitRequested, &delegate, &AppDelegate::quit);
    QObject::connect(&instance, &SingleInstance::urlReceived, &delegate, &AppDelegate::handleURL);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &ZOQApp::showChat);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    updatedialog::attach(app.updater().updater());
    widgettrace::installFromEnvironment();

    // What a reply freed while it streamed goes back to the system once it has ended.
    HeapTrim heapTrim;
    QObject::connect(&app.appState(), &AppState::isLoadingChanged, &heapTrim,
                     [&heapTrim, &app] { heapTrim.loadingChanged(app.appState().isLoading()); });

    QTimer::singleShot(0, &app, [&delegate, &app] {
        delegate.applicationDidFinishLaunching();
        app.setUpTray();
    });
    return application.exec();
}
