#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/GatewayTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {
using testsupport::runForOutput;

// Ends a child of this test, by its own id.
void endChild(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
} // namespace

TEST(Screenshot, TrayAndPanelOnTheXServer)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the X server of scripts/test";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool comes from scripts/deps/shell.test.apt";
    ASSERT_FALSE(scrot.isEmpty()) << "scrot comes from scripts/deps/shell.test.apt";

    // The tray host must be up before the app: Qt looks for a tray once per process.
    QProcess tray;
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (!trayer.isEmpty()) {
        tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                            QStringLiteral("32"), QStringLiteral("--transparent"), QStringLiteral("false"),
                            QStringLiteral("--tint"), QStringLiteral("0x303030"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
        ASSERT_TRUE(tray.waitForStarted(5000));
        QTest::qWait(800);
    }

    QTemporaryDir home, runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ZOQ_TRACE_LIFECYCLE"), QStringLiteral("1"));
    QProcess zoq;
    zoq.setProcessEnvironment(env);
    zoq.start(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), {});
    ASSERT_TRUE(zoq.waitForStarted(10000));

    // Visible windows matching xdotool's search terms, with their frames.
    auto windows = [&](const QStringList &terms) {
        QList<QPair<QString, QRect>> found;
        const QString ids = runForOutput(xdotool, QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + terms);
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString info = runForOutput(xdotool, {QStringLiteral("getwindowgeometry"), id});
            const QStringList at = info.section(QStringLiteral("Position: "), 1).section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
            const QStringList size = info.section(QStringLiteral("Geometry: "), 1).trimmed().split(QLatin1Char('x'));
            if (at.size() == 2 && size.size() == 2)
                found.append({id, QRect(at[0].toInt(), at[1].toInt(), size[0].toInt(), size[1].toInt())});
        }
        return found;
    };
    const QString pid = QString::number(zoq.processId());
    auto panelShown = [&] {
        for (const auto &w : windows({QStringLiteral("--pid"), pid}))
            if (w.second.size() == QSize(600, 720))
                return true;
        return false;
    };
    // The tray icon is the app's small window inside the tray host.
    auto trayIcon = [&] {
        for (const auto &w : windows({QStringLiteral("--pid"), pid}))
            if (w.second.width() <= 64 && w.second.height() <= 64)
                return w.first;
        return QString();
    };
    QString icon;
    // The panel appears half a second after the tray is set up.
    const bool found = QTest::qWaitFor([&] {
        if (!trayer.isEmpty() && icon.isEmpty())
            icon = trayIcon();
        return panelShown() && (trayer.isEmpty() || !icon.isEmpty());
    }, 20000);
    QTest::qWait(500);

    // A click on the tray icon opens the menu, which the screenshot then shows too.
    QRect menuFrame;
    if (found && !icon.isEmpty()) {
        QStringList before;
        for (const auto &w : windows({QStringLiteral("--pid"), pid}))
            before << w.first;
        // On a loaded machine the first click can land before the icon takes input: try again.
        for (int attempt = 0; attempt < 3 && menuFrame.isNull(); ++attempt) {
            runForOutput(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("8"),
                          QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("1")});
            (void)QTest::qWaitFor([&] {
                for (const auto &w : windows({QStringLiteral("--pid"), pid}))
                    if (!before.contains(w.first) && w.second.width() < 400 && w.second.height() < 400)
                        menuFrame = w.second;
                return !menuFrame.isNull();
            }, 5000);
        }
        QTest::qWait(300);
    }
    const bool menuOpened = !menuFrame.isNull();

    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    const QString shot = dir + QStringLiteral("/shell-tray-and-panel.png");
    QFile::remove(shot);
    QProcess grab;
    grab.start(scrot, {QStringLiteral("--overwrite"), shot});
    const bool grabbed = grab.waitForFinished(10000) && grab.exitCode() == 0;

    // Quit from the open menu (its last entry); without a menu, by signal.
    if (menuOpened) {
        // A click on the bottom entry: pointer clicks do not depend on which window has the focus.
        runForOutput(xdotool, {QStringLiteral("mousemove"), QString::number(menuFrame.center().x()), QString::number(menuFrame.bottom() - 12),
                      QStringLiteral("click"), QStringLiteral("1")});
    } else
        ::kill(static_cast<pid_t>(zoq.processId()), SIGTERM);
    const bool ended = zoq.waitForFinished(10000);
    const QByteArray out = zoq.readAllStandardOutput();
    endChild(zoq);
    endChild(tray);

    ASSERT_TRUE(found) << (trayer.isEmpty() ? "no panel of 600x720" : "no panel of 600x720 or no tray icon");
    if (!trayer.isEmpty()) {
        EXPECT_TRUE(menuOpened) << "a click on the tray icon opened no menu";
        EXPECT_FALSE(out.contains("Received signal")) << "ended by the quit item, not a signal";
    }
    // The quit item stops the gateway, and the termination stops it once more.
    EXPECT_EQ(out.count("[ZOQ] trace: gateway stopped"), 2) << out.constData();
    EXPECT_TRUE(ended);
    EXPECT_EQ(zoq.exitCode(), 0);
    ASSERT_TRUE(grabbed) << grab.readAllStandardError().constData();
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << shot.toStdString();
    EXPECT_GE(image.width(), 600);
    std::cout << "screenshot: " << shot.toStdString() << std::endl;
}
