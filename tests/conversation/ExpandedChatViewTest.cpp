#include "services/AuthService.h"
#include "views/panel/WindowManager.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/GoodMorningView.h"
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"
#include "views/look/TooltipButton.h"

#include "ConversationFixture.h"

#include <QDir>
#include <QScreen>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

using conversationtest::ConversationTest;
using conversationtest::delta;
using conversationtest::done;
using Role = ChatMessage::Role;
using Piece = testsupport::LocalHttpServer::Piece;

namespace {

// Shows the panel at a fixed size over an empty conversation, so each test starts at the home
// screen. The tests that scroll rely on their content being taller than this panel.
class Expanded : public ConversationTest
{
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        windows = std::make_unique<WindowManager>(&AuthService::shared());
        view = std::make_unique<ExpandedChatView>(&state, chat.get(), windows.get());
        view->resize(420, 520);
        view->show();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the view holds plain pointers to the window
        // manager, the chat service and the state, so it has to go before them.
        view.reset();
        windows.reset();
        ConversationTest::TearDown();
    }

    QScrollBar *bar() const { return view->scrollArea()->verticalScrollBar(); }
    // A maximum of 0 means that the content fits without scrolling. It is ruled out because value
    // and maximum would then both be 0 and the check would pass without anything having scrolled.
    bool atBottom() const { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }
    static ChatMessage message(Role role, const QString &content) { return ChatMessage(role, content); }

    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<ExpandedChatView> view;
};

// Lines are joined by blank lines, so in Markdown each becomes a paragraph of its own and adds
// height, instead of flowing together into one.
QString longText(int lines)
{
    QStringList out;
    for (int i = 0; i < lines; ++i)
        out << QStringLiteral("line %1 of a long reply").arg(i);
    return out.join(QStringLiteral("\n\n"));
}

} // namespace

TEST_F(Expanded, HomeScreenOnlyWhileEmptyAndIdle)
{
    EXPECT_TRUE(view->showsHomeScreen());
    state.appendMessage(message(Role::user, QStringLiteral("hi")));
    EXPECT_FALSE(view->showsHomeScreen());
    EXPECT_FALSE(view->backdrop()->sourceText().isEmpty());

    // Clearing during a reply: the list stays with only the thinking row until loading ends.
    state.setIsLoading(true);
    view->clearButton()->button()->click();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_FALSE(view->showsHomeScreen());
    EXPECT_TRUE(view->loadingRow()->isVisible());
    EXPECT_TRUE(view->bubbles().isEmpty());
    state.setIsLoading(false);
    EXPECT_TRUE(view->showsHomeScreen());
}

// The home screen is built only once it is to be seen, and then kept for the next empty chat.
TEST_F(Expanded, TheHomeScreenIsBuiltWhenFirstShown)
{
    GoodMorningView *first = view->homeScreen();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    state.appendMessage(message(Role::user, QStringLiteral("hi")));
    EXPECT_FALSE(first->isVisible());
    state.setMessages({});
    // The same widget comes back after the conversation has been emptied, so pointers and
    // connections to it stay good across chats.
    EXPECT_EQ(view->homeScreen(), first);
    EXPECT_TRUE(first->isVisible());

    // A view filled before it is first shown never builds one; emptied while hidden, it builds
    // one when it opens.
    ExpandedChatView filled(&state, chat.get(), windows.get());
    // The order matters: the first view is made while the chat is empty and the second once it has
    // a message, and neither has been shown yet.
    state.appendMessage(message(Role::user, QStringLiteral("hi")));
    ExpandedChatView hidden(&state, chat.get(), windows.get());
    filled.show();
    EXPECT_EQ(filled.homeScreen(), nullptr);
    EXPECT_FALSE(filled.showsHomeScreen());
    state.setMessages({});
    // The two calls answer different questions: one says whether the state calls for the home
    // screen, the other returns the widget, which is null until the view is shown.
    EXPECT_TRUE(hidden.showsHomeScreen());
    EXPECT_EQ(hidden.homeScreen(), nullptr);
    hidden.show();
    ASSERT_TRUE(hidden.homeScreen());
    EXPECT_TRUE(hidden.homeScreen()->isVisible());
}

TEST_F(Expanded, RowsShowWhatHasTextAndTheThinkingRowWaitsForTheReply)
{
    // An empty user message keeps its row, while assistant and system messages need text to be
    // seen.
    const struct
    {
        Role role;
        const char *content;
        bool shown;
    } rows[] = {{Role::user, "", true},
                {Role::assistant, "", false},
                {Role::system, "", false},
                {Role::system, "note", true},
                {Role::assistant, "answer", true}};
    QList<ChatMessage> list;
    for (const auto &r : rows)
        list << message(r.role, QString::fromUtf8(r.content));
    state.setMessages(list);
    const auto bubbles = view->bubbles();
    // Messages that aren't shown still have a bubble, only hidden, so bubbles and messages can be
    // compared by index.
    ASSERT_EQ(bubbles.size(), qsizetype(std::size(rows)));
    // Replies are drawn in light text on the dark panel, whatever the desktop's palette.
    EXPECT_GT(bubbles.last()->palette().color(QPalette::WindowText).lightness(), 200);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(bubbles[qsizetype(i)]->isVisible(), rows[i].shown) << i;
        EXPECT_EQ(bubbles[qsizetype(i)]->message().id, list[qsizetype(i)].id);
    }

    // Thinking: loading and the last assistant message still empty (or none at all).
    EXPECT_FALSE(view->loadingRow()->isVisible());
    state.setIsLoading(true);
    // Loading alone isn't enough: the last message is the assistant's "answer", which already has
    // text.
    EXPECT_FALSE(view->loadingRow()->isVisible());
    state.setMessages({message(Role::user, QStringLiteral("q"))});
    EXPECT_TRUE(view->loadingRow()->isVisible());
    const ChatMessage placeholder = message(Role::assistant, QString());
    state.appendMessage(placeholder);
    EXPECT_TRUE(view->loadingRow()->isVisible());
    EXPECT_FALSE(view->bubbleFor(placeholder.id)->isVisible());
    // A single character is enough to swap the thinking row for the bubble, with no turn of the
    // event loop in between.
    state.appendToMessageContent(placeholder.id, QStringLiteral("A"));
    EXPECT_FALSE(view->loadingRow()->isVisible());
    EXPECT_TRUE(view->bubbleFor(placeholder.id)->isVisible());
}

TEST_F(Expanded, ListChangesKeepBubblesOfMessagesThatStay)
{
    const QList<ChatMessage> list = {message(Role::user, "a"), message(Role::assistant, "b"), message(Role::user, "c")};
    state.setMessages(list);
    MessageBubble *first = view->bubbleFor(list[0].id);
    MessageBubble *third = view->bubbleFor(list[2].id);
    // The middle message goes and the other two change places. Getting the same pointers back
    // shows that bubbles are matched by message id and not by position.
    state.setMessages({list[2], list[0]});
    ASSERT_EQ(view->bubbles().size(), 2);
    EXPECT_EQ(view->bubbles()[0], third);
    EXPECT_EQ(view->bubbles()[1], first);
    EXPECT_EQ(view->bubbleFor(list[1].id), nullptr);
    // Carries out pending deferred deletions at once, so that the count below finds only bubbles
    // that are really kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->scrollArea()->viewport()->findChildren<MessageBubble *>().size(), 2);
}

TEST_F(Expanded, StreamingReplyGrowsOneBubbleAndTheListFollowsIt)
{
    // Many small pieces, as a real reply arrives.
    QList<Piece> pieces;
    const QString reply = longText(36); // within two screens: every row keeps its bubble
    // The reply has 888 characters, so pieces of 8 make 111 events; the check for more than 100
    // content changes below depends on this size.
    for (qsizetype i = 0; i < reply.size(); i += 8)
        pieces.append({1, delta(reply.mid(i, 8))});
    pieces.append({1, done});
    server.setHandler([&](const testsupport::LocalHttpServer::Request &) {
        return testsupport::LocalHttpServer::Response::eventStream(pieces);
    });
    state.appendMessage(message(Role::user, QStringLiteral("earlier")));
    MessageBubble *earlier = view->bubbles().first();

    // Made before sending, so that the end of the reply can't be missed while the checks in
    // between run.
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage(QStringLiteral("tell me"));
    // The earlier message, the new question and an empty assistant message for the reply, which is
    // there before anything has arrived.
    ASSERT_EQ(state.messages().size(), 3);
    const QString replyId = state.messages().last().id;
    MessageBubble *bubble = view->bubbleFor(replyId);
    ASSERT_NE(bubble, nullptr);
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_TRUE(view->loadingRow()->isVisible());

    int contentChanges = 0;
    bool sameBubble = true, followed = false;
    QObject::connect(&state, &AppState::messageContentChanged, view.get(), [&](qsizetype, const QString &id) {
        ++contentChanges;
        // Once false it stays false, so one replaced bubble or one extra row at any piece fails
        // the test at the end.
        sameBubble = sameBubble && view->bubbleFor(id) == bubble && view->bubbles().size() == 3;
    });
    QObject::connect(bar(), &QAbstractSlider::valueChanged, view.get(), [&](int v) {
        // Counts only while loading, so a scroll made after the end of the reply can't pass for
        // following it.
        if (state.isLoading() && v > 0 && v == bar()->maximum())
            followed = true;
    });
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_GT(contentChanges, 100);
    EXPECT_TRUE(sameBubble);
    EXPECT_EQ(view->bubbles().first(), earlier);
    EXPECT_EQ(bubble->message().content, reply);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_FALSE(view->loadingRow()->isVisible());
    EXPECT_TRUE(followed);
    // The last scroll may come after the signal that the reply has finished, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return atBottom(); }, 2000)) << bar()->value() << "/" << bar()->maximum();
}

TEST_F(Expanded, OnlyGrowthWhileLoadingScrollsAfterTheUserScrolledUp)
{
    const ChatMessage reply = message(Role::assistant, longText(80));
    state.setMessages({message(Role::user, "q"), reply});
    ASSERT_TRUE(QTest::qWaitFor([&] { return atBottom(); }, 2000));
    // Past the scroll that follows the list's appearance.
    QTest::qWait(200);

    // The user scrolls up: growth after the reply has ended leaves the list there.
    bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    // The action moves the bar the way a user's does, and leaving the end is what stops the view
    // from following.
    EXPECT_FALSE(view->followsBottom());
    state.appendToMessageContent(reply.id, QStringLiteral("\n\nmore"));
    // Nothing is expected to happen here, so the test has to leave enough time for an unwanted
    // scroll to show itself.
    QTest::qWait(300);
    EXPECT_EQ(bar()->value(), 0);

    // While a reply is under way, growth brings the list back to the bottom.
    state.setIsLoading(true);
    // The same kind of growth as before, with the bar still at the top; only the loading flag
    // differs.
    state.appendToMessageContent(reply.id, QStringLiteral("\n\neven more"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return atBottom(); }, 2000));
}

TEST_F(Expanded, HeaderButtonsClearAndCollapse)
{
    state.setIsExpanded(true);
    chat->sendMessage(QStringLiteral("hello"));
    // The reply comes over a socket and needs the event loop, so a spy made only now is still in
    // time for it.
    ASSERT_TRUE(waitForSend());
    state.setInputText(QStringLiteral("draft"));
    state.setPendingImageData(QByteArray("jpeg"));

    view->collapseButton()->button()->click();
    EXPECT_FALSE(state.isExpanded());
    // Collapsing keeps the question, its reply and the attached image; only the clear button below
    // discards the conversation.
    EXPECT_EQ(state.messages().size(), 2);
    EXPECT_TRUE(state.pendingImageData());

    // Makes sure there is a history to lose; otherwise finding it empty after the click would
    // prove nothing.
    ASSERT_FALSE(chat->conversationHistory().isEmpty());
    view->clearButton()->button()->click();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_TRUE(state.inputText().isEmpty());
    EXPECT_TRUE(chat->conversationHistory().isEmpty());
    EXPECT_TRUE(view->showsHomeScreen());
    EXPECT_EQ(view->clearButton()->hostView()->tooltipText(), QStringLiteral("Clear chat"));
    EXPECT_EQ(view->collapseButton()->hostView()->tooltipText(), QStringLiteral("Collapse"));
}

TEST_F(Expanded, CustomizeOpensTheSettingsWindow)
{
    ASSERT_TRUE(view->homeScreen()->customizeButton()->isVisible());
    view->homeScreen()->customizeButton()->click();
    ASSERT_NE(windows->unifiedSettingsWindow(), nullptr);
    EXPECT_TRUE(windows->unifiedSettingsWindow()->isVisible());
    windows->unifiedSettingsWindow()->close();
}

TEST_F(Expanded, PiecesOfAReplyReachTheBubbleTogether)
{
    const ChatMessage reply = message(Role::assistant, QStringLiteral("a"));
    state.setMessages({message(Role::user, "q"), reply});
    state.setIsLoading(true);
    MessageBubble *bubble = view->bubbleFor(reply.id);
    for (int i = 0; i < 200; ++i)
        state.appendToMessageContent(reply.id, QStringLiteral(" b"));
    // The first piece is shown at once; those within a frame of it are not laid out one by
    // one: the bubble takes their whole growth at the next frame.
    EXPECT_EQ(bubble->message().content, QStringLiteral("a b"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bubble->message().content == state.messages().last().content; }, 1000));

    // The end of the reply shows its final text without waiting.
    state.setMessageContent(reply.id, QStringLiteral("final"));
    state.setIsLoading(false);
    EXPECT_EQ(bubble->message().content, QStringLiteral("final"));
}

TEST_F(Expanded, OnlyRowsNearTheViewportHoldBubbles)
{
    QList<ChatMessage> list;
    for (int i = 0; i < 2000; ++i)
        list << message(i % 2 ? Role::assistant : Role::user, QStringLiteral("message **%1**\n\nwith a second paragraph").arg(i));
    state.setMessages(list);
    // The conversation goes to its end once more 0.1 s after it appears: the scrolling below
    // comes after that, as a user's would, however slow the machine.
    QTest::qWait(250);
    const int viewportHeight = view->scrollArea()->viewport()->height();
    // Run after each scroll position. It fails if live bubbles pile up, if dropped ones survive as
    // children, or if one lies too far from what is in sight.
    auto liveOnlyNearTheViewport = [&] {
        // Dropped bubbles may still be waiting for deletion; without this they would be counted as
        // children below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto live = view->bubbles();
        EXPECT_GT(live.size(), 0);
        EXPECT_LT(live.size(), 100);
        EXPECT_EQ(view->scrollArea()->viewport()->findChildren<MessageBubble *>().size(), live.size())
            << "no bubble outlives its row's place near the viewport";
        for (MessageBubble *b : live) {
            // Positions are relative to the viewport, which leaves room for three heights above it
            // and three below. With a height of 400, a bottom edge must lie below -1200 and a top
            // edge above 1600.
            EXPECT_GT(b->geometry().bottom(), -3 * viewportHeight);
            EXPECT_LT(b->geometry().top(), 4 * viewportHeight);
        }
    };
    liveOnlyNearTheViewport();
    EXPECT_TRUE(atBottom());
    EXPECT_NE(view->bubbleFor(list.last().id), nullptr);
    // A message whose row is far away has no bubble, so bubbleFor can return null for a message
    // that is in the list.
    EXPECT_EQ(view->bubbleFor(list.first().id), nullptr);

    // Scrolled to the top: the first rows get bubbles, the last ones give theirs up.
    bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    // Lets the rows near the new position be built before they are looked up.
    QCoreApplication::processEvents();
    liveOnlyNearTheViewport();
    ASSERT_NE(view->bubbleFor(list.first().id), nullptr);
    EXPECT_EQ(view->bubbleFor(list.first().id)->geometry().top(), 12);
    EXPECT_EQ(view->bubbleFor(list.last().id), nullptr);
    EXPECT_FALSE(view->followsBottom());

    state.appendMessage(message(Role::user, QStringLiteral("one more")));
    // Checked without a wait, and although the user had scrolled to the top with nothing loading:
    // a new message moves the list, unlike mere growth of an old one.
    EXPECT_TRUE(atBottom()) << "a new message scrolls to the bottom";
    liveOnlyNearTheViewport();
}

TEST_F(Expanded, HugeRepliesNeverStopTheEventLoop)
{
    // The interface keeps answering while very long lines arrive: a timer must keep ticking.
    const ChatMessage reply = message(Role::assistant, QString());
    state.setMessages({message(Role::user, QStringLiteral("q")), reply});
    state.setIsLoading(true);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Measures the longest gap between two ticks. The timer asks for 10 ms, so a much longer
        // gap means that something kept the event loop busy for that long.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    probe.start();
    // A 200 KB line without a break, then 10 MB more of it in large pieces.
    state.appendToMessageContent(reply.id, QString(200 * 1024, QLatin1Char('a')));
    // The waits run the event loop, so layout work and timer ticks can take turns. Together they
    // last about 300 ms, enough for some 30 ticks where more than 20 are required.
    QTest::qWait(100);
    for (int i = 0; i < 10; ++i) {
        state.appendToMessageContent(reply.id, QString(1024 * 1024, QLatin1Char('b')));
        QTest::qWait(20);
    }
    state.setIsLoading(false);
    MessageBubble *bubble = view->bubbleFor(reply.id);
    ASSERT_NE(bubble, nullptr);
    // Rendering as a whole may take long; the limit that matters is the one on a single gap,
    // checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->isRendered(); }, 60000));
    auto *text = bubble->findChild<MarkdownView *>();
    EXPECT_GT(ticks, 20);
    EXPECT_LT(longest, 1000) << "the event loop stopped for " << longest << " ms";
    EXPECT_LE(text->idealWidth(10000), view->width()) << "the line wraps inside the panel";
    // No text may be lost on the way: 204,800 + 10,485,760 = 10,690,560 characters.
    EXPECT_EQ(view->bubbleFor(reply.id)->message().content.size(), 200 * 1024 + 10 * 1024 * 1024);
}

TEST_F(Expanded, RowsStackTwelveApartAndTheThinkingRowFollowsThem)
{
    state.setMessages({message(Role::user, QStringLiteral("How do I sort a list?")),
                       message(Role::assistant, QStringLiteral("Use **sorted**:\n\n```python\nsorted([3, 1, 2])\n```\n\n| in | out |\n|---|---|\n| 3 1 2 | 1 2 3 |")),
                       ChatMessage(Role::user, QStringLiteral("And in place?"), ChatMessage::newId(), true)});
    state.setIsLoading(true);
    // The empty reply gets a fourth bubble that stays hidden, with the thinking row in its place.
    state.appendMessage(message(Role::assistant, QString()));
    QTest::qWait(50);
    const auto rows = view->bubbles();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->geometry().top(), 12);
    // Stops before the hidden last row, so with four rows it compares 0 with 1 and 1 with 2.
    // QRect::bottom() is top + height - 1, hence the + 1: a row at 12 with a height of 30 has its
    // bottom at 41, and the next one starts at 41 + 1 + 12 = 54.
    for (int i = 0; i + 2 < rows.size(); ++i)
        EXPECT_EQ(rows[i]->geometry().bottom() + 1 + 12, rows[i + 1]->geometry().top()) << i;
    ASSERT_TRUE(view->loadingRow()->isVisible());
    // The gap is measured from the third row, so the hidden fourth one adds neither height nor
    // spacing.
    EXPECT_EQ(rows[2]->geometry().bottom() + 1 + 12, view->loadingRow()->geometry().top());
    EXPECT_GE(view->loadingRow()->height(), 19) << "the spinner at 0.6 of a standard one";
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    // Keeps a picture for a person to look at; nothing checks it.
    view->grab().save(dir + QStringLiteral("/conversation.png"));
}

namespace {

// Paragraphs, lists, code and tables, as long replies mix them.
QString mixedReply(qsizetype size)
{
    QString out;
    // The size is a lower limit: parts are added whole until it is reached, so the result usually
    // runs somewhat past it and never ends in the middle of a table or code block.
    for (int i = 0; out.size() < size; ++i) {
        out += QStringLiteral("## Part %1\n\nSome **bold** text and `code` in a paragraph long enough to wrap once or twice "
                              "in the panel.\n\n- one\n- two with *emphasis*\n\n```\nint x = %1;\n```\n\n| a | b |\n|---|---|\n| %1 | 2 |\n\n")
                   .arg(i);
    }
    return out;
}

// Counts the paints a widget receives and checks, at each paint of a reply's text, that the text
// and its bubble already have the size they end up with.
// The conversation as the window last showed it, and as a full paint of it now draws it.
QImage conversationOnScreen(QWidget *view, QAbstractScrollArea *list)
{
    const QRect area(list->viewport()->mapTo(view, QPoint(0, 0)), list->viewport()->size());
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    const qreal dpr = shown.devicePixelRatio();
    return shown.copy(QRect((QPointF(area.topLeft()) * dpr).toPoint(), (QSizeF(area.size()) * dpr).toSize()))
        .convertToFormat(QImage::Format_RGB32);
}
QImage conversationPaintedAfresh(QWidget *view, QAbstractScrollArea *list)
{
    const QRect area(list->viewport()->mapTo(view, QPoint(0, 0)), list->viewport()->size());
    return view->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(Expanded, EachStreamedPieceIsOnScreenWithinAFrameAndPartialRepaintsLeaveNothingStale)
{
    // The backdrop stands still, so that what is on screen can be compared with a fresh paint.
    auto *backdrop = view->findChild<AsciiBackdrop *>();
    ASSERT_NE(backdrop, nullptr);
    for (QTimer *timer : backdrop->findChildren<QTimer *>())
        timer->stop();
    const ChatMessage reply = message(Role::assistant, QString());
    state.setMessages({message(Role::user, QStringLiteral("q")), reply});
    state.setIsLoading(true);
    QAbstractScrollArea *list = view->scrollArea();
    const QString text = QStringLiteral(
        "## Plan\n\nFirst a paragraph with **bold**, `code` and a [link](https://example.com) that wraps over lines.\n\n"
        "- one\n- two with *emphasis*\n\n```\nint x = 1;\nreturn x;\n```\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n"
        "> quoted\n\nHello\n#hashtag\n\nThe end of it, a last paragraph long enough to wrap once or twice in the bubble.\n");
    qsizetype at = 0;
    // A gateway's pace: a piece, then a frame's wait; what the window shows is then the text so far.
    auto streamTo = [&](qsizetype end) {
        for (qsizetype next; at < end; at = next) {
            next = std::min<qsizetype>(at + 24, end);
            state.appendToMessageContent(reply.id, text.mid(at, next - at));
            MessageBubble *bubble = nullptr;
            // A frame, with a little slack for a busy machine's timers.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                bubble = view->bubbleFor(reply.id);
                return bubble && bubble->message().content == state.messages().last().content && bubble->isRendered();
            }, 2 * MarkdownView::frameMs)) << "at " << at;
            QTest::qWait(4);
            ASSERT_EQ(conversationOnScreen(view.get(), list), conversationPaintedAfresh(view.get(), list)) << "at " << at;
        }
    };
    streamTo(text.size() / 3);
    // Another look and another width while it streams.
    state.setTheme(AppTheme::light);
    QTest::qWait(50);
    streamTo(2 * text.size() / 3);
    view->resize(360, 500);
    QTest::qWait(50);
    streamTo(text.size());
    state.setIsLoading(false);
    QTest::qWait(50);
    EXPECT_EQ(conversationOnScreen(view.get(), list), conversationPaintedAfresh(view.get(), list));

    // The finished reply looks as the same text shown whole.
    ExpandedChatView whole(&state, chat.get(), windows.get());
    whole.resize(view->size());
    for (QTimer *timer : whole.findChild<AsciiBackdrop *>()->findChildren<QTimer *>())
        timer->stop();
    whole.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.bubbleFor(reply.id) && whole.bubbleFor(reply.id)->isRendered(); }, 5000));
    QTest::qWait(50);
    // Drawn while it streamed (its final blocks from their picture) as when built whole.
    EXPECT_EQ(view->bubbleFor(reply.id)->grab().toImage(), whole.bubbleFor(reply.id)->grab().toImage());
}

// Counts the paints a widget receives and checks, at each paint of a reply's text, that the text
// and its bubble already have the size they end up with.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(MessageBubble *bubble) : m_bubble(bubble) {}
    int barPaints = 0;
    int stalePaints = 0;
    QScrollBar *bar = nullptr;

protected:
    // Installed on the application, so it sees the events of all widgets and must return false to
    // let each one through unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        // While no bar has been set the pointer is null, which matches no widget, and nothing is
        // counted.
        if (watched == bar)
            ++barPaints;
        // A text view paints in its viewport, so the watched object is that viewport and the view
        // is its parent.
        auto *part = watched->parent() ? qobject_cast<MarkdownView *>(watched->parent()) : nullptr;
        // Parts still being filled are left out, since their height may rightly lag behind their
        // text.
        if (part && m_bubble->isAncestorOf(part) && part->isComplete()) {
            // Compares the height at the moment of painting with the height the text needs at this
            // width. If they differ, the text would be drawn once now and again after a resize.
            const bool partFits = part->height() == part->heightForWidth(part->width());
            const bool bubbleFits = m_bubble->height() == m_bubble->heightForWidth(m_bubble->width());
            if (!partFits || !bubbleFits)
                ++stalePaints;
        }
        return false;
    }

private:
    MessageBubble *m_bubble;
};

} // namespace

TEST_F(Expanded, ALongStreamingReplyIsDrawnWhereItEndsUpAndTakesANewWidthInTurn)
{
    const ChatMessage reply = message(Role::assistant, QStringLiteral("Here:\n\n"));
    state.setMessages({message(Role::user, QStringLiteral("q")), reply});
    state.setIsLoading(true);
    MessageBubble *bubble = view->bubbleFor(reply.id);
    ASSERT_NE(bubble, nullptr);
    PaintWatch watch(bubble);
    watch.bar = bar();
    qApp->installEventFilter(&watch);

    // Streamed a frame's worth at a time; past the first screens the handle of the scroll bar
    // has its least size and stays at the end while the list follows the reply.
    const QString text = mixedReply(60 * 1024);
    // Appends 1024 characters at a time, with a pause of about one frame so that layout and
    // painting happen between steps. The last step is cut to what is left.
    auto stream = [&](qsizetype from, qsizetype to) {
        for (qsizetype at = from; at < to; at += 1024) {
            state.appendToMessageContent(reply.id, text.mid(at, std::min<qsizetype>(1024, to - at)));
            QTest::qWait(16);
        }
    };
    stream(0, 40 * 1024);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->isRendered(); }, 5000));
    QTest::qWait(50);
    // Only the bar's count starts over here, after the first 40 KB have settled. Stale paints are
    // counted from the very beginning.
    watch.barPaints = 0;
    stream(40 * 1024, text.size());
    state.setIsLoading(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->isRendered(); }, 5000));
    QTest::qWait(50);
    EXPECT_TRUE(atBottom());
    EXPECT_EQ(watch.barPaints, 0) << "the scroll bar is drawn again only when its handle moves";
    EXPECT_EQ(watch.stalePaints, 0) << "a step of the reply is drawn where it ends up";
    // Removed before the resize, during which sizes may lag for a while, since the parts take the
    // new width in turn.
    qApp->removeEventFilter(&watch);

    // Narrower: every part in sight takes the new width, in turn, and the bubble fits them.
    const auto parts = bubble->findChildren<MarkdownView *>();
    ASSERT_GE(parts.size(), 3) << "a long reply is shown in several parts";
    // The list of parts was taken before this, so the check below follows the same widgets from
    // the old width to the new one.
    view->resize(view->width() - 60, view->height());
    // A part scrolled out of view still counts as visible to Qt, but its visible region is empty.
    // Such parts may keep the old width for now.
    auto inSight = [&](MarkdownView *part) { return part->isVisible() && !part->visibleRegion().isEmpty(); };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (MarkdownView *part : parts) {
                if (!inSight(part))
                    continue;
                // A part where no line wraps at either width keeps its layout.
                const QTextDocument *document = part->document();
                const int given = part->viewport()->width();
                // Accepts a part laid out at the new width, or one whose widest line fits both
                // widths. Going from 380 to 320, an ideal width of 200 passes as it is, while 350
                // has to be laid out again.
                const bool laidOut = int(document->textWidth()) == given ||
                                     document->idealWidth() <= std::min<qreal>(given, document->textWidth());
                if (!laidOut || part->height() != part->heightForWidth(part->width()))
                    return false;
            }
            // Checked once the parts in sight have settled, because the bubble's height follows
            // from theirs.
            return bubble->height() == bubble->heightForWidth(bubble->width());
        },
        3000));
}
