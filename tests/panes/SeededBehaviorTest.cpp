// A fresh install seeded from the pinned gateway's own templates shows the agent's rules under
// BEHAVIOR.
#include "PaneTestSupport.h"

#include "services/OpenClawService.h"
#include "support/GatewayTestSupport.h"
#include "utilities/Files.h"
#include "views/settings/CyberPersonalityView.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace panetest;
using namespace testsupport;

namespace {

class SeededBehavior : public HomeTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because every path below is built from home, which it
        // provides.
        HomeTest::SetUp();
        if (installedGatewayDir().isEmpty())
            GTEST_FAIL() << "the pinned gateway is not installed in the build tree; run scripts/setup";
        if (QFileInfo::exists(QStringLiteral("/usr/local/bin/node")))
            GTEST_SKIP() << "/usr/local/bin/node exists on this machine";
        // The app beside the real gateway, but no Node.js: the start seeds, then fails.
        const QString app = home->path() + QStringLiteral("/app");
        QDir().mkpath(app + QStringLiteral("/bin"));
        // The link puts the pinned gateway beside bin under the name openclaw without copying it.
        // Its target was checked for being empty at the top of this method.
        ASSERT_TRUE(QFile::link(installedGatewayDir(), app + QStringLiteral("/openclaw")));
        OpenClawService::setExecutablePathForTesting(app + QStringLiteral("/bin/zoq"));
        QDir().mkpath(home->path() + QStringLiteral("/emptybin"));
        m_path = qgetenv("PATH");
        // PATH becomes one empty folder, so a lookup by name finds no node. The earlier check of
        // /usr/local/bin/node is needed as well, since an emptied PATH does not hide a file at a
        // fixed place.
        qputenv("PATH", (home->path() + QStringLiteral("/emptybin")).toUtf8());
    }
    void TearDown() override
    {
        // The service stops while the test's PATH and executable path still hold, and both are put
        // back before the base class cleans up.
        service.stop();
        qputenv("PATH", m_path);
        OpenClawService::setExecutablePathForTesting({});
        HomeTest::TearDown();
    }
    TestGatewayService service;
    QByteArray m_path;
};

TEST_F(SeededBehavior, ShowsTheGatewaysAgentsTemplate)
{
    // The result is dropped on purpose: without Node.js the start is expected to fail, and what
    // counts is the files it seeded before that.
    QCoro::waitFor(service.start());
    const auto shipped = files::readAll(installedGatewayDir() + QStringLiteral("/docs/reference/templates/AGENTS.md"));
    ASSERT_TRUE(shipped);
    // The template without its front matter.
    const qsizetype close = shipped->indexOf("\n---\n", 3);
    ASSERT_TRUE(shipped->startsWith("---") && close > 0);
    // close is the newline before the closing dashes, and 5 is the length of that marker. In
    // "---\na: b\n---\nText" close is 8, so the body starts at 13.
    const QString expected = QString::fromUtf8(shipped->mid(close + 5));

    CyberPersonalityView pane;
    pane.resize(640, 480);
    pane.show();
    click(child<QPushButton>(&pane, "subTab1"));
    EXPECT_EQ(pane.text(1), expected);
    EXPECT_TRUE(pane.text(1).contains(QStringLiteral("# AGENTS.md - Your Workspace")));
    EXPECT_EQ(child<QPlainTextEdit>(&pane, "editor")->toPlainText(), expected);
}

} // namespace
