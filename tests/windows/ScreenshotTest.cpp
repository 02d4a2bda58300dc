#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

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
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool comes from scripts/deps/shell.apt";
    ASSERT_FALSE(scrot.isEmpty()) << "scrot comes from scripts/deps/shell.apt";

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

    // The panel appears half a second after the tray is set up; the tray icon's window carries
    // the same name, so tell them apart by size.
    auto geometries = [&] {
        QStringList sizes;
        const QString ids = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                          QString::number(zoq.processId()), QStringLiteral("--name"), QStringLiteral("^ZOQ$")});
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString info = run(xdotool, {QStringLiteral("getwindowgeometry"), id});
            sizes << info.section(QStringLiteral("Geometry: "), 1).trimmed();
        }
        return sizes;
    };
    QStringList sizes;
    const bool found = QTest::qWaitFor([&] {
        sizes = geometries();
        return sizes.contains(QStringLiteral("600x720")) && (trayer.isEmpty() || sizes.size() >= 2);
    }, 20000);
    QTest::qWait(500);

    // A click on the tray icon opens the menu, which the screenshot then shows too.
    auto visibleWindows = [&] {
        return run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(zoq.processId()), QStringLiteral("")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    };
    bool menuOpened = false;
    if (found && !trayer.isEmpty()) {
        const int before = visibleWindows();
        const QString ids = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                          QString::number(zoq.processId()), QStringLiteral("--name"), QStringLiteral("^ZOQ$")});
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (run(xdotool, {QStringLiteral("getwindowgeometry"), id}).contains(QStringLiteral("600x720")))
                continue;
            run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("8"), QStringLiteral("8"),
                          QStringLiteral("click"), QStringLiteral("1")});
        }
        menuOpened = QTest::qWaitFor([&] { return visibleWindows() > before; }, 5000);
        QTest::qWait(300);
    }

    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    const QString shot = dir + QStringLiteral("/shell-tray-and-panel.png");
    QFile::remove(shot);
    QProcess grab;
    grab.start(scrot, {QStringLiteral("--overwrite"), shot});
    const bool grabbed = grab.waitForFinished(10000) && grab.exitCode() == 0;

    // Quit from the open menu (its last entry); without a menu, by signal.
    if (menuOpened)
        run(xdotool, {QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
    else
        ::kill(static_cast<pid_t>(zoq.processId()), SIGTERM);
    const bool ended = zoq.waitForFinished(10000);
    const QByteArray out = zoq.readAllStandardOutput();
    endChild(zoq);
    endChild(tray);

    ASSERT_TRUE(found) << "windows named ZOQ: " << sizes.join(QLatin1Char(' ')).toStdString()
                       << (trayer.isEmpty() ? " (no tray host)" : " (panel 600x720 and tray icon expected)");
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
    std::cout << "screenshot: " << shot.toStdString() << " windows: " << sizes.join(QLatin1Char(' ')).toStdString() << std::endl;
}
