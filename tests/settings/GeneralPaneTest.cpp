/*
 * Checks the rows and captions of the general settings pane against a fake sign-in service, a
 * hand-written settings file and an environment variable. The hotkey and runtime tests prepare
 * that outside state first and then build the pane, which has to pick it up. The email test does
 * the reverse and changes the session while the pane is open. Values are read with rowValue(), by
 * the caption of their row.
 */
#include "SettingsTestSupport.h"
#include "shell/Fakes.h"
#include "support/TempHome.h"

#include "config/Environment.h"
#include "views/settings/CyberGeneralView.h"
#include "views/settings/GoodMorningEditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>

using namespace settingstest;
using shelltest::FakeAuth;

namespace {

// Adds nothing to HomeTest but a suite name, which the two parameterised suites below build on.
class General : public testsupport::HomeTest
{
};

TEST_F(General, EmailFollowsTheSessionWhileOpen)
{
    FakeAuth auth;
    // Watching starts before the wait, as the signal comes from the restore that runs at start-up.
    QSignalSpy restored(&auth, &AuthService::restored);
    ASSERT_TRUE(restored.wait(5000)) << "the start-up restore must not undo the sign-in below";
    CyberGeneralView pane(&auth);
    pane.show();
    EXPECT_EQ(pane.rowValue(QStringLiteral("EMAIL")), QStringLiteral("Not signed in"));
    auth.signIn(QStringLiteral("t"), QStringLiteral("ada@example.com"));
    EXPECT_EQ(pane.rowValue(QStringLiteral("EMAIL")), QStringLiteral("ada@example.com"));
    // Signed in but without an address gives the same text as signed out.
    auth.signIn(QStringLiteral("t"), std::nullopt);
    EXPECT_EQ(pane.rowValue(QStringLiteral("EMAIL")), QStringLiteral("Not signed in")) << "an account without address";
    auth.signIn(QStringLiteral("t"), QStringLiteral("<b>x</b>@example.com"));
    EXPECT_EQ(pane.rowValue(QStringLiteral("EMAIL")), QStringLiteral("<b>x</b>@example.com"));
    // A QLabel left on automatic format would take the tags in the address above for markup and
    // show a bold x. Plain text keeps them as characters.
    for (auto *value : pane.findChildren<QLabel *>(QStringLiteral("infoValue")))
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
    auth.signOutNow();
    EXPECT_EQ(pane.rowValue(QStringLiteral("EMAIL")), QStringLiteral("Not signed in"));
}

TEST_F(General, SectionsRowsAndFixedTexts)
{
    FakeAuth auth;
    CyberGeneralView pane(&auth);
    QStringList captions;
    // findChildren() returns siblings in the order they were added, so this checks the order of
    // the sections as well as their texts.
    for (auto *label : pane.findChildren<QLabel *>(QStringLiteral("sectionCaption")))
        captions << label->text();
    EXPECT_EQ(captions, (QStringList{"HOME MESSAGES", "GENERAL", "ACCOUNT", "ABOUT"}));
    QStringList rows;
    for (auto *row : pane.findChildren<QWidget *>(QStringLiteral("infoRow")))
        rows << row->property("label").toString();
    EXPECT_EQ(rows, (QStringList{"HOTKEY", "EMAIL", "VERSION", "RUNTIME"}));
    EXPECT_EQ(pane.rowValue(QStringLiteral("VERSION")), QStringLiteral("1.0.0"));
    EXPECT_EQ(pane.rowValue(QStringLiteral("HOTKEY")), QStringLiteral("Tray")) << "nothing writes the key";
    ASSERT_NE(pane.editor(), nullptr);
}

struct HotkeyCase
{
    const char *name;
    const char *line; // the settings file's line; nullptr: no such key
    const char *expected;
};
// Shows the case name in failure output instead of the bytes of the struct.
void PrintTo(const HotkeyCase &c, std::ostream *os)
{
    *os << c.name;
}
class Hotkey : public General, public ::testing::WithParamInterface<HotkeyCase>
{
};
TEST_P(Hotkey, ShowsAnOutsideValueVerbatim)
{
    const HotkeyCase c = GetParam();
    // Asks QSettings where its file is, so that the test writes exactly the one the pane reads.
    const QString fileName = QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).fileName();
    // QIODevice does not create missing folders, and in a new home this one may not exist yet.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by hand because QSettings would quote a value with a comma on saving, and the
    // unquoted form could not be tested. For "plain" the file reads [General],
    // globalHotkey=Ctrl+<Space>, other=1, one per line.
    file.write(QByteArray("[General]\n") + (c.line ? QByteArray(c.line) + "\n" : QByteArray()) + "other=1\n");
    file.close();
    FakeAuth auth;
    CyberGeneralView pane(&auth);
    EXPECT_EQ(pane.rowValue(QStringLiteral("HOTKEY")), QString::fromUtf8(c.expected));
    // A new QSettings object looks at the stored state, so a default saved by merely opening the
    // pane would show up.
    EXPECT_FALSE(QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).contains(QStringLiteral("zoq_good_morning_prompts")))
        << "the pane writes nothing";
}
// QSettings splits an unquoted INI value at its commas, so "Ctrl+Shift, K" arrives as a list of
// two, and toString() on a list gives an empty string. The pane must still show the whole text. An
// empty value is shown as empty; "Tray" is for a missing key.
INSTANTIATE_TEST_SUITE_P(Table, Hotkey,
                         ::testing::Values(HotkeyCase{"plain", "globalHotkey=Ctrl+<Space>", "Ctrl+<Space>"},
                                           HotkeyCase{"with_comma", "globalHotkey=Ctrl+Shift, K", "Ctrl+Shift, K"},
                                           HotkeyCase{"trailing_comma", "globalHotkey=Alt+,", "Alt+,"},
                                           HotkeyCase{"quoted_comma", "globalHotkey=\"Ctrl+, Space\"", "Ctrl+, Space"},
                                           HotkeyCase{"empty", "globalHotkey=", ""},
                                           HotkeyCase{"unset", nullptr, "Tray"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RuntimeCase
{
    const char *devMode; // nullptr: absent
    const char *expected;
};
// Streaming a null char pointer is undefined, so the absent case needs its own text.
void PrintTo(const RuntimeCase &c, std::ostream *os)
{
    *os << (c.devMode ? c.devMode : "<absent>");
}
class Runtime : public General, public ::testing::WithParamInterface<RuntimeCase>
{
};
TEST_P(Runtime, DevelopmentOnlyForTrueInAnyCase)
{
    const RuntimeCase c = GetParam();
    if (c.devMode)
        qputenv("DEV_MODE", c.devMode);
    else
        qunsetenv("DEV_MODE");
    // Must follow the change of the variable and come before the pane is built, so that the row
    // reflects the new value.
    Environment::resetForTesting();
    FakeAuth auth;
    CyberGeneralView pane(&auth);
    EXPECT_EQ(pane.rowValue(QStringLiteral("RUNTIME")), QString::fromLatin1(c.expected));
    qunsetenv("DEV_MODE");
    // Comes after the unset, so that no later test sees this case's mode.
    Environment::resetForTesting();
}
// Only the word "true" turns development on, whatever its case; "1" and "yes" do not. The cases
// are numbered and not named, as an empty or null value could not serve as a test name.
INSTANTIATE_TEST_SUITE_P(Table, Runtime,
                         ::testing::Values(RuntimeCase{"true", "Development"}, RuntimeCase{"tRuE", "Development"},
                                           RuntimeCase{"1", "Production"}, RuntimeCase{"yes", "Production"},
                                           RuntimeCase{"", "Production"}, RuntimeCase{nullptr, "Production"}));

} // namespace
