/*
 * Checks how .env text is parsed, which .env file is chosen and how its values combine with the
 * process environment. The syntax table feeds text straight to applyEnvText and touches no files.
 * The other tests lay out temporary folders for the executable, the working directory and the
 * home, then ask Environment what it finds. The merged environment is built once and kept, so
 * files and process variables must be in place before the first value, env or devMode call.
 */
#include "config/Environment.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::HomeTest;

namespace {

// The keys in expected must be present with exactly these values, and those in absent must not
// exist at all, which catches lines that were parsed under a wrong key.
struct EnvCase
{
    const char *name;
    const char *text; // UTF-8
    std::vector<std::pair<const char *, const char *>> expected;
    std::vector<const char *> absent;
};

void PrintTo(const EnvCase &c, std::ostream *os)
{
    *os << c.name;
}

class EnvSyntax : public ::testing::TestWithParam<EnvCase>
{
};

TEST_P(EnvSyntax, AppliesLines)
{
    const EnvCase &c = GetParam();
    // KEEP stands for a variable inherited from the process, so the cases can show that an empty
    // value in the text does not overwrite it.
    QHash<QString, QString> env{{QStringLiteral("KEEP"), QStringLiteral("from-process")}};
    Environment::applyEnvText(QString::fromUtf8(c.text), env);
    for (const auto &[k, v] : c.expected) {
        // Checked first because value returns an empty string for a missing key, which would hide
        // the real cause.
        ASSERT_TRUE(env.contains(QString::fromUtf8(k))) << k;
        EXPECT_EQ(env.value(QString::fromUtf8(k)).toStdString(), std::string(v)) << k;
    }
    for (const char *k : c.absent)
        EXPECT_FALSE(env.contains(QString::fromUtf8(k))) << k;
}

// Quotes are stripped in layers, so "''" ends up empty and KEEP stays as it was. Some literals are
// split in two because a hex escape swallows every hex digit after it: "\x0B" "F=6" written as one
// would read F as part of the escape. "\x0CG" needs no split, since G is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvSyntax,
    ::testing::Values(
        EnvCase{"plain", "A=1\nB=two", {{"A", "1"}, {"B", "two"}}, {}},
        EnvCase{"double_quotes", "A=\"hello world\"", {{"A", "hello world"}}, {}},
        EnvCase{"single_quotes_keep_inner_spaces", "A=' x '", {{"A", " x "}}, {}},
        EnvCase{"single_around_double_all_go", "A='\"v\"'", {{"A", "v"}}, {}},
        EnvCase{"inner_quote_stays", "A=it's", {{"A", "it's"}}, {}},
        EnvCase{"empty_value_keeps_process_value", "KEEP=", {{"KEEP", "from-process"}}, {}},
        EnvCase{"only_quotes_is_empty", "KEEP=\"''\"", {{"KEEP", "from-process"}}, {}},
        EnvCase{"value_keeps_equals", "A=x=y=z", {{"A", "x=y=z"}}, {}},
        EnvCase{"whitespace_around_key_and_value", "  A \t=  v  ", {{"A", "v"}}, {}},
        EnvCase{"hash_after_value_stays", "A=v # note", {{"A", "v # note"}}, {}},
        EnvCase{"export_is_part_of_key", "export A=1", {{"export A", "1"}}, {"A"}},
        EnvCase{"leading_equals_dropped", "==A=1", {{"A", "1"}}, {}},
        EnvCase{"no_equals_ignored", "JUSTTEXT", {}, {"JUSTTEXT"}},
        EnvCase{"comment_and_blank", "# A=1\n\n   # B=2\nC=3", {{"C", "3"}}, {"A", "B", "# A"}},
        EnvCase{"later_line_wins", "A=1\nA=2", {{"A", "2"}}, {}},
        EnvCase{"crlf_and_unicode_breaks", "A=1\r\nB=2\xE2\x80\xA8" "C=3\xC2\x85" "D=4\rE=5\x0B" "F=6\x0CG=7",
                {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}}, {}},
        EnvCase{"unicode_space_trimmed", "\xE2\x80\x83" "A=1\xC2\xA0", {{"A", "1"}}, {}},
        EnvCase{"non_ascii_value", "A=gr\xC3\xBC\xC3\x9F", {{"A", "gr\xC3\xBC\xC3\x9F"}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Points the executable's folder and the working directory at separate temporary trees. The
// executable sits three levels below a, so a test can place files in its ancestors.
class EnvironmentFiles : public HomeTest
{
protected:
    void SetUp() override
    {
        // The base class comes first, because the tests reach the temporary home through it.
        HomeTest::SetUp();
        exeDir = QDir(tree.path()).filePath(QStringLiteral("a/b/c/bin"));
        QDir().mkpath(exeDir);
        Environment::setExecutableDirForTesting(exeDir);
        oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
    }
    void TearDown() override
    {
        // Leaves the temporary working directory before the fixture's members are destroyed and
        // delete it.
        QDir::setCurrent(oldCwd);
        Environment::setExecutableDirForTesting({});
        HomeTest::TearDown();
    }
    // Creates missing parent folders and replaces an existing file. The QFile closes at the end of
    // the scope, so the bytes are on disk when this returns. A failed ASSERT leaves only this
    // helper, not the calling test.
    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir tree;
    QTemporaryDir cwd;
    QString exeDir;
    QString oldCwd;
};

// Adds the locations from lowest to highest priority: home, ancestor with manifest, working
// directory, executable's folder. Each new file must take over from the last while the earlier
// ones still exist, so the order of the steps matters.
TEST_F(EnvironmentFiles, SearchOrderAndManifestRule)
{
    EXPECT_FALSE(Environment::findEnvFile());

    put(home->zoq() + QStringLiteral("/.env"), "X=home");
    EXPECT_EQ(Environment::findEnvFile(), home->zoq() + QStringLiteral("/.env"));

    // An ancestor's .env counts only beside the package manifest.
    const QString ancestor = QDir(tree.path()).filePath(QStringLiteral("a"));
    put(ancestor + QStringLiteral("/.env"), "X=ancestor");
    EXPECT_EQ(Environment::findEnvFile(), home->zoq() + QStringLiteral("/.env"));
    put(ancestor + QStringLiteral("/CMakeLists.txt"), "");
    EXPECT_EQ(Environment::findEnvFile(), ancestor + QStringLiteral("/.env"));

    put(cwd.path() + QStringLiteral("/.env"), "X=cwd");
    EXPECT_EQ(Environment::findEnvFile(), cwd.path() + QStringLiteral("/.env"));

    // The executable's folder needs no manifest.
    put(exeDir + QStringLiteral("/.env"), "X=exe");
    EXPECT_EQ(Environment::findEnvFile(), exeDir + QStringLiteral("/.env"));
}

TEST_F(EnvironmentFiles, FileOverridesProcessEnvironment)
{
    // Set before the first value call, which fixes the merged result.
    qputenv("ZOQ_TEST_KEY", "process");
    qputenv("ZOQ_TEST_EMPTY", "");
    put(exeDir + QStringLiteral("/.env"), "ZOQ_TEST_KEY=file\nZOQ_TEST_NEW=\"n\"\nDEV_MODE=TRUE\n");
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_TEST_KEY")), QStringLiteral("file"));
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_TEST_NEW")), QStringLiteral("n"));
    // An empty process variable stays in the map, yet value reports it as not set.
    EXPECT_TRUE(Environment::env().contains(QStringLiteral("ZOQ_TEST_EMPTY")));
    EXPECT_FALSE(Environment::value(QStringLiteral("ZOQ_TEST_EMPTY")));
    EXPECT_TRUE(Environment::devMode());

    // Built once: later changes reach nothing until the next launch.
    put(exeDir + QStringLiteral("/.env"), "ZOQ_TEST_KEY=changed\n");
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_TEST_KEY")), QStringLiteral("file"));
    // These variables belong to the whole test process and would otherwise leak into later tests.
    qunsetenv("ZOQ_TEST_KEY");
    qunsetenv("ZOQ_TEST_EMPTY");
}

// The first .env that exists ends the search even if it cannot be used. The home file holds a
// valid value for the same key, so a fallback to it would show up at once.
TEST_F(EnvironmentFiles, InvalidUtf8OrFolderEndsSearch)
{
    put(exeDir + QStringLiteral("/.env"), "ZOQ_TEST_KEY=\xff\xfe\n");
    put(home->zoq() + QStringLiteral("/.env"), "ZOQ_TEST_KEY=home\n");
    EXPECT_EQ(Environment::findEnvFile(), exeDir + QStringLiteral("/.env"));
    EXPECT_FALSE(Environment::value(QStringLiteral("ZOQ_TEST_KEY")));

    QFile::remove(exeDir + QStringLiteral("/.env"));
    QDir().mkpath(exeDir + QStringLiteral("/.env"));
    // Drops the environment built in the first half; without this, value would answer from that
    // one and never look at the folder.
    Environment::resetForTesting();
    EXPECT_EQ(Environment::findEnvFile(), exeDir + QStringLiteral("/.env"));
    EXPECT_FALSE(Environment::value(QStringLiteral("ZOQ_TEST_KEY")));
}

struct DevCase
{
    const char *value; // nullptr: key absent
    bool expected;
};
void PrintTo(const DevCase &c, std::ostream *os)
{
    *os << (c.value ? c.value : "<absent>");
}
// EnvironmentFiles is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DevMode : public EnvironmentFiles, public ::testing::WithParamInterface<DevCase>
{
};
TEST_P(DevMode, OnlyTrueInAnyCase)
{
    const DevCase c = GetParam();
    QByteArray text;
    if (c.value)
        text = QByteArray("DEV_MODE=") + c.value + "\n";
    // Written even when the key is absent: the empty file still ends the search in the
    // executable's folder.
    put(exeDir + QStringLiteral("/.env"), text);
    // An inherited DEV_MODE would show through in the absent case, so it is removed before devMode
    // builds the environment.
    qunsetenv("DEV_MODE");
    EXPECT_EQ(Environment::devMode(), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Table, DevMode,
                         ::testing::Values(DevCase{"true", true}, DevCase{"True", true}, DevCase{"TRUE", true},
                                           DevCase{"1", false}, DevCase{"yes", false}, DevCase{"truee", false},
                                           DevCase{nullptr, false}));

} // namespace
