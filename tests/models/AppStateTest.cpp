/*
 * Exercises AppState: its defaults, the delayed expand callback, what clearing a chat leaves in
 * place, and how text is appended to one message. Signals are counted with QSignalSpy. The expand
 * tests let the event loop run for real time, because the flag changes at once while the callback
 * comes later from a delayed block.
 */
#include "models/AppState.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AppState, InitialValues)
{
    AppState s;
    EXPECT_FALSE(s.isExpanded());
    EXPECT_FALSE(s.isMicEnabled());
    EXPECT_FALSE(s.isContextEnabled());
    EXPECT_TRUE(s.messages().isEmpty());
    EXPECT_FALSE(s.isLoading());
    EXPECT_EQ(s.theme(), AppTheme::cyber);
    EXPECT_FALSE(s.pendingImageData());
    EXPECT_FALSE(s.currentChatId());
}

TEST(AppState, ExpandIfNeededOnExpandedDoesNothing)
{
    AppState s;
    s.setIsExpanded(true);
    int calls = 0;
    s.onExpand = [&] { ++calls; };
    QSignalSpy spy(&s, &AppState::isExpandedChanged);
    // Already expanded, so neither the signal nor the callback may follow; the wait gives a
    // delayed callback time to show up.
    s.expandIfNeeded();
    QTest::qWait(200);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(spy.count(), 0);
}

TEST(AppState, ExpandTwiceCallsOnceAfterDelayWithLatestCallback)
{
    AppState s;
    QSignalSpy spy(&s, &AppState::isExpandedChanged);
    int early = 0, late = 0;
    s.onExpand = [&] { ++early; };
    QElapsedTimer t;
    t.start();
    s.expandIfNeeded();
    // This call finds the flag already set by the first, so it emits no second signal and
    // schedules no second callback.
    s.expandIfNeeded();
    EXPECT_TRUE(s.isExpanded());
    EXPECT_EQ(spy.count(), 1);
    // The callback is read when the block runs.
    s.onExpand = [&] { ++late; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return late > 0; }, 1000));
    // The lower bound shows that the callback was really delayed and not run from inside
    // expandIfNeeded().
    EXPECT_GE(t.elapsed(), 90);
    QTest::qWait(150);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(late, 1);
}

TEST(AppState, ExpandWithoutCallbackOrAfterDestruction)
{
    auto *s = new AppState;
    s->expandIfNeeded();
    EXPECT_TRUE(s->isExpanded());
    int calls = 0;
    s->onExpand = [&] { ++calls; };
    delete s;
    // Deleting the state has to cancel the pending callback; a surviving one would run during this
    // wait.
    QTest::qWait(200);
    EXPECT_EQ(calls, 0);
}

TEST(AppState, ClearChatLeavesLoadingAndImage)
{
    AppState s;
    s.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("q")));
    s.setInputText(QStringLiteral("typing"));
    s.setIsLoading(true);
    s.setPendingImageData(QByteArray("jpeg"));
    QSignalSpy msgs(&s, &AppState::messagesChanged);
    s.clearChat();
    EXPECT_TRUE(s.messages().isEmpty());
    EXPECT_TRUE(s.inputText().isEmpty());
    EXPECT_FALSE(s.currentChatId());
    EXPECT_TRUE(s.isLoading());
    EXPECT_EQ(s.pendingImageData(), QByteArray("jpeg"));
    EXPECT_EQ(msgs.count(), 1);
}

TEST(AppState, AppendNamesTheOneMessage)
{
    AppState s;
    s.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("q")));
    ChatMessage reply(ChatMessage::Role::assistant, QString());
    const QString id = reply.id;
    s.appendMessage(reply);
    // The spies start once both messages are in, so they count the appends alone. The unknown id
    // must add nothing to either.
    QSignalSpy whole(&s, &AppState::messagesChanged);
    QSignalSpy one(&s, &AppState::messageContentChanged);
    EXPECT_TRUE(s.appendToMessageContent(id, QStringLiteral("Hel")));
    EXPECT_TRUE(s.appendToMessageContent(id, QStringLiteral("lo")));
    EXPECT_FALSE(s.appendToMessageContent(QStringLiteral("missing"), QStringLiteral("x")));
    EXPECT_EQ(s.messages().at(1).content, QStringLiteral("Hello"));
    EXPECT_EQ(s.messages().at(1).role, ChatMessage::Role::assistant);
    EXPECT_EQ(whole.count(), 0);
    ASSERT_EQ(one.count(), 2);
    // The signal carries the row, then the id; the reply is the second message, hence row 1.
    EXPECT_EQ(one.at(0).at(0).value<qsizetype>(), 1);
    EXPECT_EQ(one.at(0).at(1).toString(), id);
}

TEST(AppTheme, RawValues)
{
    QStringList raws;
    for (AppTheme t : appThemeAllCases())
        raws << appThemeRaw(t);
    EXPECT_EQ(raws, (QStringList{"System", "Light", "Dark", "Midnight", "Cyber"}));
    EXPECT_EQ(appThemeFromRaw(QStringLiteral("Midnight")), AppTheme::midnight);
    // Raw lookup is case-sensitive: "Cyber" is the raw form, so "cyber" gives no theme.
    EXPECT_FALSE(appThemeFromRaw(QStringLiteral("cyber")));
}

} // namespace
