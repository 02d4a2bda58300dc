// The math page in the real web engine, in a scrolling list like the conversation's.
#include "support/LocalHttpServer.h"
#include "views/conversation/KaTeXBubble.h"
#include "views/conversation/KaTeXWebView.h"
#include "views/conversation/MessageBubble.h"
#include "views/conversation/MarkdownDocument.h"
#include "views/look/Palette.h"
#include "utilities/Clock.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The list window is built once and shared by the suite, while the bubbles belong to a single
// test. The page itself is lent out by MathStage, so a test that makes a bubble live takes the
// page from the bubble that had it.
class MathView : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_list = new QScrollArea();
        s_list->setWidgetResizable(true);
        auto *column = new QWidget();
        s_column = new QVBoxLayout(column);
        // The stretch stays the last item, which keeps the bubbles together at the top of the
        // column.
        s_column->addStretch(1);
        s_list->setWidget(column);
        s_list->resize(600, 400);
        s_list->show();
        // The pointer stays away unless a test brings it; the list has the keyboard.
        QCursor::setPos(1200, 1000);
        QApplication::setActiveWindow(s_list);
        QTest::qWaitForWindowActive(s_list);
    }
    static void TearDownTestSuite()
    {
        // Deleting the list takes the column and its layout along, as its children. The shared
        // page is ended last, once no widget of the suite is left.
        delete s_list;
        s_list = nullptr;
        MathStage::shared().endPage();
    }

    // The index before the last is the place of the stretch: with the stretch alone the count is 1
    // and the bubble goes in at 0. Bubbles therefore keep the order in which they were added.
    KaTeXBubble *add(const QString &content)
    {
        auto *bubble = new KaTeXBubble(content, s_list->widget());
        s_column->insertWidget(s_column->count() - 1, bubble);
        m_added.push_back(bubble);
        return bubble;
    }
    void TearDown() override
    {
        // Deleting a widget also takes it out of its parent and layout, so the next test finds the
        // column with nothing but its stretch.
        for (QWidget *w : m_added)
            delete w;
        m_added.clear();
    }

    static KaTeXWebView *page(QWidget *view) { return qobject_cast<KaTeXWebView *>(view); }

    // Makes the page's asynchronous answer look like a plain call by running the event loop until
    // the callback has come. The widget must be a bubble's current web view, so call this after
    // live(). On a timeout the test is marked as failed and an invalid value is returned, which
    // reads as 0 or an empty string.
    static QVariant js(QWidget *widget, const QString &code)
    {
        KaTeXWebView *view = page(widget);
        // Shared with the callback, which may come after a timed-out wait.
        auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
        view->page()->runJavaScript(code, [state](const QVariant &r) {
            state->second = r;
            state->first = true;
        });
        if (!QTest::qWaitFor([&] { return state->first; }, 10000))
            ADD_FAILURE() << "no answer to " << code.toStdString();
        return state->second;
    }
    // Typeset: the bubble holds a picture of its page.
    static bool settled(KaTeXBubble *bubble)
    {
        // A timeout gives false and not a failure, so callers wrap this in ASSERT_TRUE.
        return QTest::qWaitFor([&] { return bubble->hasPicture(); }, 30000);
    }
    // The pointer over the bubble: the live page comes back and has drawn.
    static bool live(KaTeXBubble *bubble)
    {
        // The spy is attached before the event is sent, so a draw that follows at once is counted
        // and one from before is not.
        QSignalSpy drawn(bubble, &KaTeXBubble::typeset);
        // The real pointer is parked away from the list, so the enter event is made by hand, with
        // the local and the global position of the same point.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bubble->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(bubble, &enter);
        return QTest::qWaitFor([&] { return bubble->isLive() && bubble->webView() && drawn.count() > 0; }, 30000);
    }
    static void leave(KaTeXBubble *bubble)
    {
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(bubble, &left);
    }
    static int count(KaTeXBubble *b, const char *selector)
    {
        return js(b->webView(), QStringLiteral("document.querySelectorAll('%1').length").arg(QString::fromUtf8(selector))).toInt();
    }

    static QScrollArea *s_list;
    static QVBoxLayout *s_column;
    std::vector<QWidget *> m_added;
};
QScrollArea *MathView::s_list = nullptr;
QVBoxLayout *MathView::s_column = nullptr;

// The widgets of a window that are web views (a window that ever held one composes through GL).
int webViewsIn(QWidget *window)
{
    // The class is asked for by name, which also counts subclasses such as KaTeXWebView.
    // findChildren() searches at any depth, and each match adds 1.
    int n = 0;
    for (QWidget *w : window->findChildren<QWidget *>())
        n += w->inherits("QWebEngineView");
    return n;
}

// Pixels that differ between two pictures of one size, outside the rounded corners' columns.
int differingPixels(const QImage &a, const QImage &b, int corner)
{
    // A mismatch in size returns -1, so callers that expect 0 fail here as well and no pixel
    // outside either picture is read.
    if (a.size() != b.size()) {
        ADD_FAILURE() << "sizes " << a.width() << "x" << a.height() << " and " << b.width() << "x" << b.height();
        return -1;
    }
    // Both pictures are brought to one format first, so that pixel() compares like with like.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = corner; col < x.width() - corner; ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) {
                // The first three differences are reported with place and colours; the rest are
                // just counted, to keep a failure readable.
                if (n < 3)
                    ADD_FAILURE() << "at " << col << "," << row << ": " << std::hex << x.pixel(col, row) << " vs " << y.pixel(col, row);
                ++n;
            }
    return n;
}

// Reads the state from /proc, so this works on Linux. A process that has ended but was not yet
// collected by its parent still has an entry there, with state Z, and counts as ended.
bool processRuns(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    return !status.readAll().contains("State:\tZ");
}

TEST_F(MathView, TypesetsDisplayAndInlineMathAmidMarkdown)
{
    KaTeXBubble *display = add(QStringLiteral("$$E = mc^2$$"));
    KaTeXBubble *inlineMath = add(QStringLiteral("Take **care**: \\(x^2 < y\\) holds\n\n- one\n- `two`\n\n\\[\\int_0^1 x\\,dx\\]"));
    ASSERT_TRUE(settled(display));
    ASSERT_TRUE(settled(inlineMath));
    EXPECT_GT(inlineMath->bubbleHeight(), display->bubbleHeight());

    ASSERT_TRUE(live(display));
    EXPECT_EQ(count(display, ".katex-display"), 1);
    EXPECT_EQ(count(display, ".katex-error"), 0);
    ASSERT_TRUE(live(inlineMath));
    // Making the second bubble live took the page away from the first, which shows its picture
    // again.
    EXPECT_FALSE(display->isLive()) << "one live page at a time";
    EXPECT_EQ(count(inlineMath, "#content strong"), 1);
    EXPECT_EQ(count(inlineMath, "#content li"), 2);
    EXPECT_EQ(count(inlineMath, "#content code"), 1);
    EXPECT_EQ(count(inlineMath, ".katex-display"), 1);
    EXPECT_EQ(count(inlineMath, ".katex"), 2) << "inline formula and display formula";
    // KaTeX keeps the source of a formula in its annotation element. The first one belongs to the
    // inline formula, and its "<" must have come through both Markdown and HTML unchanged.
    EXPECT_EQ(js(inlineMath->webView(), QStringLiteral("document.querySelector('annotation').textContent")).toString(),
              QStringLiteral("x^2 < y"));

    // The bubble is exactly as tall as the page reports, plus 16.
    const double content = js(inlineMath->webView(),
                              QStringLiteral("document.getElementById('content').getBoundingClientRect().height")).toDouble();
    EXPECT_NEAR(inlineMath->bubbleHeight(), content + 16, 1.0);
    // A widget is a whole number of pixels tall, so the height is rounded up: 55.3 gives 56, and
    // the last row of the page is not cut off.
    EXPECT_EQ(inlineMath->height(), int(std::ceil(inlineMath->bubbleHeight())));
    leave(inlineMath);
}

TEST_F(MathView, AtRestThePictureEqualsTheLivePageAndNoWebViewIsInTheWindow)
{
    KaTeXBubble *bubble = add(QStringLiteral("A sum: $$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$ and `code`, **bold**."));
    ASSERT_TRUE(settled(bubble));
    // The page is given back a little after the picture is taken, so the test waits twice that
    // delay before it looks for an owner.
    QTest::qWait(KaTeXBubble::settleMs * 2);
    EXPECT_EQ(webViewsIn(s_list->window()), 0) << "the page never sits in the window";
    EXPECT_EQ(MathStage::shared().owner(), nullptr) << "at rest the bubble gives the page back";
    const QImage picture = bubble->picture();
    const double scale = bubble->devicePixelRatioF();
    // The picture is in device pixels. A bubble of 500 by 60 at a scale of 2 needs one of 1000 by
    // 120; a smaller one would be stretched and look blurred.
    EXPECT_EQ(picture.size(), (QSizeF(bubble->size()) * scale).toSize()) << "drawn at the screen's scale";
    // The radius is in layout pixels and the pictures are in device pixels, hence the scale.
    // Columns this near the sides are left out because the bubble's rounded corners differ from
    // the square picture there.
    const int corner = int(KaTeXBubble::cornerRadius * scale);
    EXPECT_EQ(differingPixels(bubble->grab().toImage(), picture, corner), 0) << "the bubble draws its picture";

    // The live page at the same width and scale draws the same pixels.
    ASSERT_TRUE(live(bubble));
    const QImage page = MathStage::shared().grab().toImage();
    EXPECT_EQ(differingPixels(page, picture, corner), 0);
    // Two blank pictures would be equal too, so light pixels are counted to show that the page
    // really drew its text.
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            ink += QColor(page.pixel(x, y)).lightness() > 150;
    EXPECT_GT(ink, 50) << "not an empty page";
    leave(bubble);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bubble->isLive(); }, 3000));
    // Once the page is gone the bubble must fall back to the same picture as before, so hovering
    // leaves no trace.
    EXPECT_EQ(bubble->shownFrame(), picture);
}

TEST_F(MathView, SelectionAndCopyWorkInTheLivePageAndCopyTakesTheSource)
{
    auto *reply = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Selectable words here \\(x\\)")), s_list->widget());
    s_column->insertWidget(s_column->count() - 1, reply);
    m_added.push_back(reply);
    // The cast succeeds just when the reply chose a math bubble for its text, so the assertion
    // after it also checks that choice.
    auto *math = qobject_cast<KaTeXBubble *>(reply->bubble());
    ASSERT_NE(math, nullptr);
    ASSERT_TRUE(settled(math));
    ASSERT_TRUE(live(math));

    // Two clicks on the first word select it, in the page.
    const QPointF word(30, 8 + 8);
    // The events go to the bubble and not to the web view, so the selection can come about just if
    // the bubble passes them on. A press names the left button as held, a release names none.
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent e(type, word, word, math->mapToGlobal(word), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(math, &e);
    };
    // No double-click event is sent: two presses and releases at one point have to be enough for
    // the page to select a word.
    for (int i = 0; i < 2; ++i) {
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    // The page handles input in its own time, so its selection is polled. A single question
    // straight after the clicks could be answered too early.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return js(math->webView(), QStringLiteral("window.getSelection().toString()")).toString() == QStringLiteral("Selectable");
    }, 5000)) << js(math->webView(), QStringLiteral("window.getSelection().toString()")).toString().toStdString();
    // The selection shows in the bubble.
    ASSERT_TRUE(QTest::qWaitFor([&] { return math->shownFrame() != math->picture(); }, 3000));

    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clearing first means that text left on the clipboard cannot make the check below pass.
    clipboard->clear();
    QTest::keyClick(math, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == QStringLiteral("Selectable"); }, 5000)) << clipboard->text().toStdString();

    // The selection keeps the page while the pointer is away.
    leave(math);
    // Without a selection the page would be given up after leaveMs. Waiting twice as long shows
    // that it is being held.
    QTest::qWait(KaTeXBubble::leaveMs * 2);
    EXPECT_TRUE(math->isLive());

    // Copy (button or menu) takes the whole source.
    reply->copyContent();
    // The source still has the \( and \) around the formula, and the page's selection of one word
    // plays no part. The clipboard is read at once, since this copy does not go through the page.
    EXPECT_EQ(clipboard->text(), reply->message().content);

    // Focus elsewhere drops the selection and the page.
    math->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !math->isLive(); }, 3000));
    EXPECT_EQ(math->shownFrame(), math->picture());
}

TEST_F(MathView, RendererEndsAfterItsIdleMinuteAndComesBackForTheNextMathReply)
{
    // With the clock fixed, idle time passes just when the test moves it, so the result does not
    // depend on how long the steps take.
    Clock::setFixedForTesting(QDateTime::currentDateTimeUtc());
    MathStage &stage = MathStage::shared();
    KaTeXBubble *first = add(QStringLiteral("$$a^2$$"));
    ASSERT_TRUE(settled(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.owner() == nullptr; }, 3000));
    // The process id is noted while the page still exists, because after it has ended there is no
    // view left to ask.
    const qint64 pid = stage.rendererPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processRuns(pid));

    // The two steps fall on either side of the limit: first idleMs - 1000, then 2000 more, which
    // is idleMs + 1000. checkIdle() is called by hand after each, so the test waits for no timer.
    Clock::advanceForTesting(MathStage::idleMs - 1000);
    stage.checkIdle();
    EXPECT_NE(stage.view(), nullptr) << "kept for the next math reply within the minute";
    Clock::advanceForTesting(2000);
    stage.checkIdle();
    EXPECT_EQ(stage.view(), nullptr);
    // The view is gone at once, but its process ends on its own, so that part is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(pid); }, 10000)) << "the renderer process ends";

    KaTeXBubble *next = add(QStringLiteral("$$b^2$$"));
    ASSERT_TRUE(settled(next));
    EXPECT_NE(stage.view(), nullptr);
    EXPECT_GT(stage.rendererPid(), 0);
    EXPECT_TRUE(processRuns(stage.rendererPid()));
    // The clock is shared by the whole process, so it goes back to real time for the tests that
    // follow.
    Clock::resetForTesting();
}

TEST_F(MathView, ReplyCannotRunScriptsOrLoadRemoteContent)
{
    testsupport::LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    // The server would answer a request for the picture, so a fetch by the page would show up in
    // its list of requests and not as a refused connection.
    server.setHandler([](const testsupport::LocalHttpServer::Request &) {
        return testsupport::LocalHttpServer::Response::text(200, "x", "image/png");
    });
    // The reply tries several routes to one visible effect, a changed page title: a closed script
    // string, a script element, event attributes and a script link. Both %1 markers take the
    // server's address, since arg() replaces each occurrence of the same number.
    const QString reply = QStringLiteral(
        "\\(a\\) </script><b>still text</b>\n\n"
        "<img src=\"%1/pixel.png\" onerror=\"document.title='pwned'\">"
        "<script>document.title='pwned'</script>\n\n"
        "[link](javascript:document.title='pwned') <a href=\"%1/page\" onclick=\"document.title='pwned'\">x</a>")
                              .arg(server.baseUrl());
    KaTeXBubble *bubble = add(reply);
    ASSERT_TRUE(settled(bubble));
    ASSERT_TRUE(live(bubble));

    EXPECT_TRUE(js(bubble->webView(), QStringLiteral("document.getElementById('content').textContent")).toString().contains(QStringLiteral("still text")));
    // The harmless bold text has to survive. That shows that the reply was rendered with the
    // unwanted parts taken out, and was not simply dropped.
    EXPECT_EQ(count(bubble, "#content b"), 1);
    EXPECT_EQ(count(bubble, "#content script"), 0);
    EXPECT_EQ(count(bubble, "[onerror], [onclick]"), 0);
    EXPECT_EQ(count(bubble, "a[href^='javascript']"), 0);
    EXPECT_NE(js(bubble->webView(), QStringLiteral("document.title")).toString(), QStringLiteral("pwned"));
    // The message after << is built just when the check fails, so first() is not called on an
    // empty list.
    EXPECT_TRUE(server.requests().isEmpty()) << "the page fetched " << server.requests().first().target.toStdString();
    leave(bubble);
}

TEST_F(MathView, WheelScrollsTheListAndStreamingSwitchesToMath)
{
    // A reply that starts as text becomes a math bubble once a marker arrives.
    auto *reply = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Working")), s_list->widget());
    s_column->insertWidget(s_column->count() - 1, reply);
    m_added.push_back(reply);
    EXPECT_EQ(reply->kind(), MessageBubble::Kind::markdown);
    // The message is copied, extended and set again, as a streamed reply grows. The switch
    // replaces the inner bubble, so the math bubble is asked for after this point.
    ChatMessage grown = reply->message();
    grown.content += QStringLiteral(" it out: $$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$");
    reply->setMessage(grown);
    ASSERT_EQ(reply->kind(), MessageBubble::Kind::math);

    // Six more bubbles make the column taller than the 400 pixel list. Without them the bar would
    // have no range and could not move.
    for (int i = 0; i < 6; ++i)
        add(QStringLiteral("$$x_%1$$\n\nline\n\nline\n\nline").arg(i));
    auto *math = qobject_cast<KaTeXBubble *>(reply->bubble());
    ASSERT_NE(math, nullptr);
    ASSERT_TRUE(settled(math));
    ASSERT_TRUE(live(math));
    // Pending layout work is done first, so that the bar's range is up to date when it is read.
    QCoreApplication::processEvents();
    QScrollBar *bar = s_list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);

    const QPointF local(20, 20);
    // A notch of a wheel is 120, so -240 is two notches down. The event goes to the bubble, which
    // must leave it to the list; the page's own scroll position has to stay at 0.
    QWheelEvent wheel(local, math->mapToGlobal(local), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(math, &wheel);
    QCoreApplication::processEvents();
    EXPECT_GT(bar->value(), 0) << "the wheel over a math bubble scrolls the list";
    EXPECT_EQ(js(math->webView(), QStringLiteral("window.scrollY")).toInt(), 0);
    leave(math);
}

TEST_F(MathView, StreamingReplyReloadsThrottledAndSameContentNever)
{
    KaTeXBubble *bubble = add(QStringLiteral("$$a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->webView() != nullptr; }, 10000));
    KaTeXWebView *view = page(bubble->webView());
    // Loads are counted from here on, so one that was finished before this line does not use up
    // the limit below.
    QSignalSpy loads(view, &KaTeXWebView::loadCount);
    QTest::qWait(50);
    QString content = QStringLiteral("$$a");
    // Together with the closing marks the content is set 21 times, spread over at least 200 ms.
    // Loading for each piece would go far beyond the limit of 4.
    for (int i = 0; i < 20; ++i) {
        content += QStringLiteral(" + a_%1").arg(i);
        bubble->setContent(content);
        QTest::qWait(10);
    }
    content += QStringLiteral("$$");
    bubble->setContent(content);
    // The view is asked for again on each try, because the bubble may give its page back and get
    // it again between two pieces.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->webView() && page(bubble->webView())->content() == content && loads.count() > 0; }, 2000));
    // The last load may still be held back by the throttle. Two more periods let it arrive before
    // the count is taken.
    QTest::qWait(KaTeXWebView::throttleMs * 2);
    const int afterStream = int(loads.count());
    EXPECT_LE(afterStream, 4) << "about one load per " << KaTeXWebView::throttleMs << " ms, not one per piece";
    const int before = int(loads.count());
    view->setContent(view->content());
    EXPECT_EQ(int(loads.count()), before) << "the same content is not loaded again";
    ASSERT_TRUE(settled(bubble));
}

TEST_F(MathView, BubbleBuiltBeforeItsWindowIsShownLoadsOnceShown)
{
    // The conversation may build its rows before the panel is on screen.
    QWidget window;
    window.resize(600, 300);
    auto *column = new QVBoxLayout(&window);
    auto *reply = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Area: \\(\\pi r^2\\)\n\nmore\n\nlines")), &window);
    column->addWidget(reply);
    column->addStretch(1);
    auto *math = qobject_cast<KaTeXBubble *>(reply->bubble());
    ASSERT_NE(math, nullptr);
    QTest::qWait(200);
    // With its window not shown the bubble has no page, so it keeps its starting height even after
    // 200 ms.
    EXPECT_EQ(math->bubbleHeight(), KaTeXBubble::initialHeight);
    // Until the page has set the math, the bubble shows the reply's text on the reply's fill.
    EXPECT_FALSE(math->isTypeset());
    // grab() paints the widget without its window being on screen. Light pixels stand for the
    // waiting text on the dark fill.
    const QImage waiting = math->grab().toImage();
    int light = 0;
    for (int y = 0; y < waiting.height(); ++y)
        for (int x = 0; x < waiting.width(); ++x)
            light += waiting.pixelColor(x, y).lightness() > 150;
    EXPECT_GT(light, 20) << "not an empty box";
    // This point lies near the right edge at half height, clear of the short lines of text, so it
    // shows the bare fill.
    EXPECT_EQ(waiting.pixelColor(waiting.width() - 20, waiting.height() / 2).rgb(), palette::darkBg.rgb());
    window.show();
    ASSERT_TRUE(settled(math));
    EXPECT_TRUE(math->isTypeset());
    EXPECT_GT(math->bubbleHeight(), KaTeXBubble::initialHeight);
    EXPECT_EQ(webViewsIn(&window), 0);
}

// The look both kinds of reply share, as measured on a picture of the bubble (device pixels).
struct Look
{
    QRect quoteBar;      // the quote's bar
    QList<int> tableRules; // rows of the table's horizontal rules
    int tableLeft = -1;
    int tableRight = -1;
    int cellTextLeft = -1; // the first text in the header's first cell
    QRect codeBox;
    int bulletLeft = -1;  // the first list's first bullet
};

// Each colour channel is compared by itself and the tolerance is inclusive: with 6, a red of 100
// matches 106 but not 107.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The order of the steps matters. The table's rules are found first, and then they bound the rest:
// the quote is looked for above them, the header's text between the first two, the code box below
// the last and the bullet below that box.
Look measure(const QImage &shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_ARGB32);
    const markdown::Look reply = markdown::Look::reply();
    const QColor rule = reply.rule;
    QColor codeBg = palette::darkBg;
    const double a = reply.codeBackground.alphaF();
    // The picture holds the code fill already mixed with the bubble's colour, so the same mix is
    // worked out here, with white as the upper layer. A channel of 30 under an alpha of 0.2 gives
    // 24 + 51 = 75.
    codeBg = QColor(int(std::lround(codeBg.red() * (1 - a) + 255 * a)), int(std::lround(codeBg.green() * (1 - a) + 255 * a)),
                    int(std::lround(codeBg.blue() * (1 - a) + 255 * a)));
    Look look;
    const int w = image.width();
    const int h = image.height();
    // Horizontal rules: long runs of the rule colour.
    for (int y = 0; y < h; ++y) {
        // The longest unbroken run of the row is kept with its left end. Any other colour starts
        // the count again, so scattered pixels do not add up to a rule.
        int run = 0, best = 0, left = -1, bestLeft = -1;
        for (int x = 0; x < w; ++x) {
            if (near(image.pixelColor(x, y), rule, 6)) {
                if (run == 0)
                    left = x;
                if (++run > best) {
                    best = run;
                    bestLeft = left;
                }
            } else {
                run = 0;
            }
        }
        if (best > w / 8) {
            // A rule two device pixels thick covers two rows but counts once: after row 10 is
            // stored, row 11 is not added, because 10 < 10 is false.
            if (look.tableRules.isEmpty() || look.tableRules.last() < y - 1)
                look.tableRules << y;
            look.tableLeft = bestLeft;
            look.tableRight = bestLeft + best - 1;
        }
    }
    // Without a table both limits are the picture's height, so the quote is looked for everywhere
    // and no row is left for the code box.
    const int tableTop = look.tableRules.isEmpty() ? h : look.tableRules.first();
    const int tableBottom = look.tableRules.isEmpty() ? h : look.tableRules.last();
    // The quote's bar: columns near the left edge with a long run of the rule colour, above the table.
    for (int x = 0; x < w / 6; ++x) {
        int run = 0, start = 0;
        // The loop also visits the table's first row, where the match is refused, so a run that
        // reaches down to the table is still closed and measured.
        for (int y = 0; y <= tableTop && y < h; ++y) {
            if (y < tableTop && near(image.pixelColor(x, y), rule, 6)) {
                start = run == 0 ? y : start;
                ++run;
                continue;
            }
            // Short runs are letters or noise. Columns that pass are united into one rectangle;
            // the union ignores an empty one, so the first column found starts the box.
            if (run >= h / 30)
                look.quoteBar |= QRect(x, start, 1, run);
            run = 0;
        }
    }
    if (look.tableRules.size() >= 2) {
        const int y0 = look.tableRules[0] + 2;
        const int y1 = look.tableRules[1] - 1;
        // Going column by column makes the first light pixel the leftmost one. The offsets of 2
        // and 1 keep the borders, which could be light too, out of the search.
        for (int x = look.tableLeft + 2; x < look.tableRight && look.cellTextLeft < 0; ++x)
            for (int y = y0; y < y1; ++y)
                if (image.pixelColor(x, y).lightness() > 110) {
                    look.cellTextLeft = x;
                    break;
                }
    }
    // The code box: rows of its own fill, below the table.
    for (int y = tableBottom + 1; y < h; ++y) {
        // The fill is counted over the whole row and not as one run, because the letters of the
        // code interrupt it. The first and last match still give the box's edges.
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < w; ++x)
            if (near(image.pixelColor(x, y), codeBg, 2)) {
                first = first < 0 ? x : first;
                last = x;
                ++count;
            }
        if (count > w / 3)
            look.codeBox |= QRect(first, y, last - first + 1, 1);
    }
    // The first bullet: the leftmost light pixel below the code box.
    for (int y = look.codeBox.bottom() + 4; y < h && look.bulletLeft < 0; ++y)
        for (int x = 0; x < w / 3; ++x)
            if (image.pixelColor(x, y).lightness() > 110) {
                look.bulletLeft = x;
                break;
            }
    return look;
}

// ZOQ_BINARY_DIR must be a string literal, as it is joined to the one after it. The name and a
// scale of 1.5 give, for example, "look-math-x1.5.png"; the folder is made if it is not there.
QString artifact(const char *name, double scale)
{
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    return QStringLiteral("%1/%2-x%3.png").arg(dir, QString::fromUtf8(name)).arg(scale);
}

TEST_F(MathView, MathPageDrawsQuotesTablesCodeAndListsAsTheNativeReplyDoes)
{
    const QString fixture = QStringLiteral(
        "Before the quote.\n\n> A quote with **weight**,\n> over two lines.\n\n"
        "| n | name |\n|---|---|\n| 1 | first |\n| 22 | second row |\n\n"
        "```\nint main() { return call_a_function_with_a_rather_long_name(first_argument, second_argument, third_argument, fourth); }\n```\n\n"
        "- one\n- two\n  - nested\n\n1. first\n2. second");
    const int width = 520;
    auto *native = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, fixture), nullptr);
    // The native reply is laid out and drawn like a shown window but does not appear on screen, so
    // it cannot cover the list or take its focus.
    native->setAttribute(Qt::WA_DontShowOnScreen);
    QWidget *nativeBox = native->bubble();
    native->resize(width + 32 + 60, 800);
    native->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return native->isRendered(); }, 5000));
    // The final height depends on the rendered text, so the bubble is sized a second time after
    // rendering.
    native->resize(width + 32 + 60, native->heightForWidth(width + 32 + 60));
    QTest::qWait(50);
    KaTeXBubble *math = add(fixture);
    // Both replies must have the same width, or their lines would wrap at different places and the
    // heights could not be compared.
    math->setFixedWidth(nativeBox->width());
    ASSERT_TRUE(settled(math));
    const double scale = math->devicePixelRatioF();
    const QImage nativeShot = nativeBox->grab().toImage();
    const QImage mathShot = math->picture();
    // The pictures are saved before anything is checked, so a failing run leaves both behind to
    // look at.
    nativeShot.save(artifact("look-native", scale));
    mathShot.save(artifact("look-math", scale));
    const Look n = measure(nativeShot);
    const Look m = measure(mathShot);
    // This widget has no parent to delete it. It goes before the assertions below, which may leave
    // the test early.
    delete native;

    // The tolerances are meant in layout pixels, so they grow with the scale: at 1.5 one pixel is
    // rounded up to 2.
    const int px = int(std::ceil(scale)); // one pixel of the layout, in device pixels
    // The quote's bar: same place, width and colour; about as tall.
    ASSERT_FALSE(n.quoteBar.isEmpty());
    ASSERT_FALSE(m.quoteBar.isEmpty()) << "the quote keeps its bar";
    EXPECT_NEAR(m.quoteBar.left(), n.quoteBar.left(), px);
    EXPECT_NEAR(m.quoteBar.width(), n.quoteBar.width(), px);
    EXPECT_NEAR(m.quoteBar.height(), n.quoteBar.height(), 6 * px);
    // The table: three rules (header, two rows), its left edge, and the cells' padding.
    ASSERT_EQ(n.tableRules.size(), 4);
    ASSERT_EQ(m.tableRules.size(), 4) << "the table keeps its borders";
    EXPECT_NEAR(m.tableLeft, n.tableLeft, px);
    EXPECT_NEAR(m.cellTextLeft - m.tableLeft, n.cellTextLeft - n.tableLeft, 2 * px) << "cell padding";
    // The gaps between neighbouring rules are compared and not their positions, so a small shift
    // above the table does not count against each row again.
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(m.tableRules[i] - m.tableRules[i - 1], n.tableRules[i] - n.tableRules[i - 1], 3 * px) << "row " << i;
    // The code box: same left and right edges; the long line wraps in both, into as many lines.
    ASSERT_FALSE(n.codeBox.isEmpty());
    ASSERT_FALSE(m.codeBox.isEmpty());
    EXPECT_NEAR(m.codeBox.left(), n.codeBox.left(), px);
    EXPECT_NEAR(m.codeBox.right(), n.codeBox.right(), px);
    EXPECT_NEAR(m.codeBox.height(), n.codeBox.height(), 4 * px);
    // One line of code would not fill this height. Since the math box was found to be about as
    // tall, the line must wrap there too.
    EXPECT_GT(n.codeBox.height(), 40 * px) << "the long line wraps";
    // The list's bullets sit where the native ones do.
    EXPECT_NEAR(m.bulletLeft, n.bulletLeft, 2 * px);
    // And the whole reply keeps its size within a few pixels.
    EXPECT_NEAR(mathShot.height(), nativeShot.height(), 12 * px);
}

} // namespace
