/*
 * Checks that elog passes a message on as plain data, percent signs and non-ASCII letters
 * included, whether a capturing sink or standard error receives it.
 */
#include "support/LogCapture.h"
#include "utilities/Log.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(Elog, SinkReceivesMessageUnchanged)
{
    testsupport::LogCapture capture;
    elog(QString::fromUtf8("Keychain set failed for K\xC3\xBC: -1 %s %n"));
    elog(QString());
    ASSERT_EQ(capture.lines.size(), 2);
    EXPECT_EQ(capture.lines.at(0), QString::fromUtf8("Keychain set failed for K\xC3\xBC: -1 %s %n"));
    EXPECT_TRUE(capture.lines.at(1).isEmpty());
}

TEST(Elog, FallsBackToStandardErrorWithoutJournal)
{
    // With a journal socket present the message need not reach standard error, so the fallback is
    // checked only without one.
    if (QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
        GTEST_SKIP() << "a journal is running here";
    ::testing::internal::CaptureStderr();
    elog(QStringLiteral("format %s %n stays data"));
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("format %s %n stays data"), std::string::npos) << out;
}

} // namespace
