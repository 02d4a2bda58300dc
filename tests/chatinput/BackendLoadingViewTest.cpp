/*
 * Checks how the loading view picks its face from the gateway's status text. Tests push a text
 * through StatusService, whose change signal updates the view, then read which face, line and
 * button are showing. One table covers the choice of face, and a second test the cutting of long
 * texts. The last follows a click on retry through the service's own stop and start, to a new
 * failure.
 */
#include "views/panel/BackendLoadingView.h"
#include "views/panel/ChatBarParts.h"

#include "services/ChatService.h"
#include "services/OpenClawService.h"

#include "support/TempHome.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A gateway service whose status the test writes.
class StatusService : public OpenClawService
{
public:
    StatusService() : OpenClawService() {}
    // Writes the inherited field and emits the signal itself, so a connected view sees a new
    // status with no gateway process started. The signal goes out even when the text is unchanged.
    void setStatus(const QString &status)
    {
        m_statusMessage = status;
        Q_EMIT statusMessageChanged();
    }
};

// One status text and what the view shows for it. No row sets both flags, because the status line
// belongs to the waking face, which is hidden on failure.
struct FaceCase
{
    const char *name;
    QString status;
    bool failed;
    bool statusLine;
};

void PrintTo(const FaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class Faces : public ::testing::TestWithParam<FaceCase>
{
};

} // namespace

TEST_P(Faces, FollowTheStatusText)
{
    const FaceCase &c = GetParam();
    StatusService service;
    ChatService chat;
    BackendLoadingView view(&chat, &service);
    view.resize(400, 500);
    // Each view starts from another status, so the change itself is what updates it.
    service.setStatus(c.failed ? QStringLiteral("Preparing...") : QStringLiteral("Failed: before"));
    // isVisible() is true only when the top-level widget is shown too, so the visibility checks
    // below depend on this call.
    view.show();
    service.setStatus(c.status);
    EXPECT_EQ(view.isFailed(), c.failed);
    EXPECT_EQ(view.failureFace()->isVisible(), c.failed);
    EXPECT_EQ(view.wakingFace()->isVisible(), !c.failed);
    EXPECT_EQ(view.statusLine()->isVisible(), c.statusLine);
    if (c.statusLine)
        EXPECT_EQ(view.statusLine()->text(), c.status);
    if (c.failed) {
        EXPECT_EQ(view.failureText()->text(), c.status);
        EXPECT_TRUE(view.retryButton()->isEnabled());
    }
}

// Failure is matched without regard to case ("START FAILED"), and also for crashed or exited
// gateways whose text lacks that word. The texts that hide the status line are matched exactly:
// "Running" hides it, "running" shows it.
INSTANTIATE_TEST_SUITE_P(
    Status, Faces,
    ::testing::Values(FaceCase{"not_started", "Not started", false, false},
                      FaceCase{"preparing", "Preparing...", false, true},
                      FaceCase{"waking_up", "Waking up ZOQ...", false, false},
                      FaceCase{"running_exact", "Running", false, false},
                      FaceCase{"running_lower_case", "running", false, true},
                      FaceCase{"stopped", "Stopped", false, true},
                      FaceCase{"restart_notice", "Restarting in 2s (1/3)...", false, true},
                      FaceCase{"empty", "", false, false},
                      FaceCase{"failed", "Failed: Node.js not found", true, false},
                      FaceCase{"failed_capitals", "START FAILED", true, false},
                      FaceCase{"crashed", "Gateway crashed (code 1). Tap restart in Settings.", true, false},
                      FaceCase{"exited", "The gateway exited", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BackendLoadingView, LongTextsAreCutToTheirLines)
{
    StatusService service;
    ChatService chat;
    BackendLoadingView view(&chat, &service);
    view.resize(300, 500);
    view.show();
    // 80 times five characters less the last space makes 399, far more than two lines hold at a
    // width of 300.
    const QString longText = QStringLiteral("word ").repeated(80).trimmed();
    service.setStatus(QStringLiteral("Failed: ") + longText);
    const QStringList failure = view.failureText()->displayedLines();
    ASSERT_EQ(failure.size(), 2);
    EXPECT_TRUE(failure.last().endsWith(QChar(0x2026)));
    service.setStatus(QStringLiteral("Loading ") + longText);
    const QStringList waking = view.statusLine()->displayedLines();
    ASSERT_EQ(waking.size(), 1);
    EXPECT_TRUE(waking.first().endsWith(QChar(0x2026)));
    EXPECT_LE(view.statusLine()->height(), view.statusLine()->fontMetrics().lineSpacing() + 1);
}

class Retry : public testsupport::HomeTest
{
};

TEST_F(Retry, StopsAndStartsAgainAndShowsTheNewFailure)
{
    // No gateway script next to this executable or in the home folder: the start fails.
    OpenClawService::setExecutablePathForTesting(home->path() + QStringLiteral("/bin/zoq"));
    StatusService service;
    ChatService chat;
    BackendLoadingView view(&chat, &service);
    view.show();
    service.setStatus(QStringLiteral("Gateway crashed (code 1). Tap restart in Settings."));
    ASSERT_TRUE(view.failureFace()->isVisible());

    QStringList seen;
    QObject::connect(&service, &OpenClawService::statusMessageChanged, [&] { seen << service.statusMessage(); });
    QSignalSpy finished(&service, &OpenClawService::startFinished);
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    // The start may fail before mouseClick() returns. The signal is then already counted, and
    // waiting for another one would time out.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    // Guards the indexed reads below: the stop, the preparation and the failure each report a
    // status.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.at(0), "Stopped");
    EXPECT_EQ(seen.at(1), "Preparing...");
    EXPECT_TRUE(seen.last().startsWith("Failed: "));
    EXPECT_TRUE(view.failureFace()->isVisible());
    EXPECT_EQ(view.failureText()->text(), seen.last());
    OpenClawService::setExecutablePathForTesting(QString());
}
