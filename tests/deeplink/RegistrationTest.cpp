// The set-up's registration of zoq:// links, then the openers a desktop without a desktop
// environment uses (xdg-open in generic mode, gio open), against a stand-in for the zoq binary
// that records the arguments it was started with (the running app's own forwarding of a link is
// the single-instance tests' part).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The & and the %20 are there to be damaged: a shell would cut the link at a bare &, and a
// decoding step would turn %20 into a space. The tests expect it back unchanged.
const QString link = QStringLiteral("zoq://openrouter/callback?code=x&state=a%20b");

// One build folder whose name needs its own kind of escaping in the Exec key, and which openers
// can be expected to start a program from there.
struct PathCase
{
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char *name;
    const char *folder;   // the build folder, below the temporary home
    const char *execWord; // the Exec key's program word, with HOME for the home folder
    bool xdgOpen;         // xdg-utils 1.1.3 in generic mode runs a quoted program literally
    bool gio = true;      // neither opener undoes the doubled % of a path
};
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class Registration : public ::testing::TestWithParam<PathCase>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so a machine without these
        // tools reports a skip and not a failure.
        if (QStandardPaths::findExecutable("xdg-open").isEmpty() || QStandardPaths::findExecutable("gio").isEmpty())
            GTEST_SKIP() << "needs xdg-utils and gio";
        ASSERT_TRUE(home.isValid());
        build = home.path() + "/" + GetParam().folder;
        ASSERT_TRUE(QDir().mkpath(build + "/bin"));
        const QString standIn = build + "/bin/zoq";
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each argument goes on a line of its own, so a link split in two would show up as two
        // entries. The log's path comes from the environment, which the opener passes on to the
        // program it starts.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$ZOQ_ARGV_LOG\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A desktop without a desktop environment: none of the variables xdg-utils looks for.
        env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                 "WAYLAND_DISPLAY", "BROWSER"})
            env.remove(name);
        // Generic xdg-open reads scheme handlers only with a display named.
        if (!env.contains("DISPLAY"))
            env.insert("DISPLAY", ":0");
        // Home, data and config folders all lie in the temporary directory, so the registration
        // leaves the handlers of the user running the tests alone.
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
        env.insert("ZOQ_ARGV_LOG", argvLog());
    }

    QString argvLog() const { return home.path() + "/argv.log"; }
    QString entryPath() const { return home.path() + "/.local/share/applications/zoq.desktop"; }

    // Returns the exit code, or -1 if the program did not start, crashed or took over 20 seconds.
    // The output, with standard error mixed in, is filled only when the program finished.
    int run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(20000)) {
            p.kill();
            // Waits for the killed process to be gone, as a QProcess must not be destroyed while
            // its program still runs.
            p.waitForFinished();
            return -1;
        }
        if (output)
            *output = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void runSetUp()
    {
        QProcess p;
        QProcessEnvironment e = env;
        e.insert("ZOQ_ROOT", ZOQ_SOURCE_DIR);
        // Tells the script which build to register; the Exec line is later expected to name
        // bin/zoq below this folder.
        e.insert("ZOQ_BUILD_DIR", build);
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start("bash", {ZOQ_SOURCE_DIR "/scripts/setup.d/30-desktop.sh"});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0);
    }
    // The first Exec line in full, key included, or an empty string if there is no entry, which
    // then fails the comparison.
    QString execLine() const
    {
        QFile f(entryPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line);
        return {};
    }
    // Waits for the stand-in to record one start; its arguments.
    QStringList receivedArguments()
    {
        (void)QTest::qWaitFor([&] { return QFile::exists(argvLog()); }, 10000);
        // The shell creates the log before printf writes to it, so the file can exist while still
        // empty; the pause gives the write time to land.
        QTest::qWait(50);
        QFile f(argvLog());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        f.close();
        // Removed after reading, because the script appends and the wait above looks only for the
        // file. Otherwise the gio step would find the arguments left by xdg-open.
        f.remove();
        return lines;
    }

    QTemporaryDir home;
    QString build;
    QProcessEnvironment env;
};

TEST_P(Registration, OpenersHandTheLinkToZoq)
{
    const PathCase &c = GetParam();
    // Another program that claimed the scheme first loses it.
    const QString mimeapps = home.path() + "/.config/mimeapps.list";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.config"));
    QFile other(mimeapps);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Default Applications]\nx-scheme-handler/zoq=other.desktop\n");
    other.close();

    runSetUp();
    // HOME is replaced only now because the temporary folder's name is not known earlier: with a
    // home of /tmp/h the plain case expects "Exec=/tmp/h/build/bin/zoq %u".
    EXPECT_EQ(execLine(), "Exec=" + QString(c.execWord).replace("HOME", home.path()) + " %u");
    if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
        QByteArray out;
        EXPECT_EQ(run("desktop-file-validate", {entryPath()}, &out), 0) << out.toStdString();
    }
    QByteArray handler;
    run("xdg-mime", {"query", "default", "x-scheme-handler/zoq"}, &handler);
    EXPECT_EQ(handler.trimmed(), "zoq.desktop");

    if (c.xdgOpen) {
        QByteArray out;
        // An exit code of 0 says only that the opener was content; the recorded arguments show
        // that the link arrived, whole and as the single argument.
        EXPECT_EQ(run("xdg-open", {link}, &out), 0) << out.toStdString();
        EXPECT_EQ(receivedArguments(), QStringList{link}) << "xdg-open";
    }
    if (c.gio) {
        QByteArray out;
        EXPECT_EQ(run("gio", {"open", link}, &out), 0) << out.toStdString();
        EXPECT_EQ(receivedArguments(), QStringList{link}) << "gio open";
    }
}

// A % starts a field code in an Exec key, so a literal one is doubled. Quoted words are escaped
// twice, once for the quoting and once for the entry's string value: the folder b"$x stands in the
// file as b\\"\\$x, and the C++ literal doubles those backslashes again. The percent case turns
// both openers off, so it checks just the entry and the default handler.
INSTANTIATE_TEST_SUITE_P(
    Paths, Registration,
    ::testing::Values(PathCase{"plain", "build", "HOME/build/bin/zoq", true},
                      PathCase{"percent", "build%41", "HOME/build%%41/bin/zoq", false, false},
                      PathCase{"space", "my build", "\"HOME/my build/bin/zoq\"", false},
                      PathCase{"quote_and_dollar", "b\"$x", "\"HOME/b\\\\\"\\\\$x/bin/zoq\"", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Needs neither opener, so it stands outside the fixture and also runs where the other tests are
// skipped.
TEST(RegistrationIcon, EntryNamesTheIconTheSetUpInstalls)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/share");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("ZOQ_ROOT", ZOQ_SOURCE_DIR);
    env.insert("ZOQ_BUILD_DIR", home.path() + "/build");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("bash", {ZOQ_SOURCE_DIR "/scripts/setup.d/30-desktop.sh"});
    ASSERT_TRUE(p.waitForFinished(30000));
    QFile entry(home.path() + "/share/applications/zoq.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Compares whole lines, so a longer icon name or a path would not pass.
    EXPECT_TRUE(entry.readAll().split('\n').contains("Icon=zoq"));
    // The entry gives a bare name, which desktops look up in the icon theme folders; hicolor is
    // the fallback theme, and the file's base name has to match.
    QFile icon(home.path() + "/share/icons/hicolor/scalable/apps/zoq.svg");
    QFile source(ZOQ_SOURCE_DIR "/data/icons/zoq.svg");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(icon.readAll(), source.readAll());
}

} // namespace
