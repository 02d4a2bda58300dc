// The math page in the real web engine, in a scrolling list like the conversation's.
#include "support/LocalHttpServer.h"
#include "views/conversation/KaTeXBubble.h"
#include "views/conversation/KaTeXWebView.h"
#include "views/conversation/MessageBubble.h"
#include "views/look/Palette.h"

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

class MathView : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_list = new QScrollArea();
        s_list->setWidgetResizable(true);
        auto *column = new QWidget();
        s_column = new QVBoxLayout(column);
        s_column->addStretch(1);
        s_list->setWidget(column);
        s_list->resize(600, 400);
        s_list->show();
    }
    static void TearDownTestSuite()
    {
        delete s_list;
        s_list = nullptr;
    }

    KaTeXBubble *add(const QString &content)
    {
        auto *bubble = new KaTeXBubble(content, s_list->widget());
        s_column->insertWidget(s_column->count() - 1, bubble);
        m_added.push_back(bubble);
        return bubble;
    }
    void TearDown() override
    {
        for (QWidget *w : m_added)
            delete w;
    }

    static KaTeXWebView *page(QWidget *view) { return qobject_cast<KaTeXWebView *>(view); }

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
    // Typeset and measured: the page's own report has come in.
    static bool settled(KaTeXBubble *bubble)
    {
        QSignalSpy height(bubble, &KaTeXBubble::bubbleHeightChanged);
        if (bubble->bubbleHeight() == KaTeXBubble::initialHeight && !height.wait(20000))
            return false;
        // Later reports (fonts in, layout done) come soon after; wait until they stop.
        for (int i = 0; i < 20 && height.wait(700); ++i) {
        }
        return true;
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

TEST_F(MathView, TypesetsDisplayAndInlineMathAmidMarkdown)
{
    KaTeXBubble *display = add(QStringLiteral("$$E = mc^2$$"));
    KaTeXBubble *inlineMath = add(QStringLiteral("Take **care**: \\(x^2 < y\\) holds\n\n- one\n- `two`\n\n\\[\\int_0^1 x\\,dx\\]"));
    ASSERT_TRUE(settled(display));
    ASSERT_TRUE(settled(inlineMath));

    EXPECT_EQ(count(display, ".katex-display"), 1);
    EXPECT_EQ(count(display, ".katex-error"), 0);
    EXPECT_EQ(count(inlineMath, "#content strong"), 1);
    EXPECT_EQ(count(inlineMath, "#content li"), 2);
    EXPECT_EQ(count(inlineMath, "#content code"), 1);
    EXPECT_EQ(count(inlineMath, ".katex-display"), 1);
    EXPECT_EQ(count(inlineMath, ".katex"), 2) << "inline formula and display formula";
    EXPECT_EQ(js(inlineMath->webView(), QStringLiteral("document.querySelector('annotation').textContent")).toString(),
              QStringLiteral("x^2 < y"));

    // The bubble is exactly as tall as the page reports, plus 16.
    const double content = js(inlineMath->webView(),
                              QStringLiteral("document.getElementById('content').getBoundingClientRect().height")).toDouble();
    EXPECT_NEAR(inlineMath->bubbleHeight(), content + 16, 1.0);
    EXPECT_GT(inlineMath->bubbleHeight(), display->bubbleHeight());
    EXPECT_EQ(inlineMath->height(), int(std::ceil(inlineMath->bubbleHeight())));
}

TEST_F(MathView, ReplyCannotRunScriptsOrLoadRemoteContent)
{
    testsupport::LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const testsupport::LocalHttpServer::Request &) {
        return testsupport::LocalHttpServer::Response::text(200, "x", "image/png");
    });
    const QString reply = QStringLiteral(
        "\\(a\\) </script><b>still text</b>\n\n"
        "<img src=\"%1/pixel.png\" onerror=\"document.title='pwned'\">"
        "<script>document.title='pwned'</script>\n\n"
        "[link](javascript:document.title='pwned') <a href=\"%1/page\" onclick=\"document.title='pwned'\">x</a>")
                              .arg(server.baseUrl());
    KaTeXBubble *bubble = add(reply);
    ASSERT_TRUE(settled(bubble));
    QTest::qWait(300);

    EXPECT_TRUE(js(bubble->webView(), QStringLiteral("document.getElementById('content').textContent")).toString().contains(QStringLiteral("still text")));
    EXPECT_EQ(count(bubble, "#content b"), 1);
    EXPECT_EQ(count(bubble, "#content script"), 0);
    EXPECT_EQ(count(bubble, "[onerror], [onclick]"), 0);
    EXPECT_EQ(count(bubble, "a[href^='javascript']"), 0);
    EXPECT_NE(js(bubble->webView(), QStringLiteral("document.title")).toString(), QStringLiteral("pwned"));
    EXPECT_TRUE(server.requests().isEmpty()) << "the page fetched " << server.requests().first().target.toStdString();
}

TEST_F(MathView, WheelScrollsTheListAndStreamingSwitchesToMath)
{
    // A reply that starts as text becomes a math bubble once a marker arrives.
    auto *reply = new MessageBubble(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Working")), s_list->widget());
    s_column->insertWidget(s_column->count() - 1, reply);
    m_added.push_back(reply);
    EXPECT_EQ(reply->kind(), MessageBubble::Kind::markdown);
    ChatMessage grown = reply->message();
    grown.content += QStringLiteral(" it out: $$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$");
    reply->setMessage(grown);
    ASSERT_EQ(reply->kind(), MessageBubble::Kind::math);

    for (int i = 0; i < 6; ++i)
        add(QStringLiteral("$$x_%1$$\n\nline\n\nline\n\nline").arg(i));
    auto *math = qobject_cast<KaTeXBubble *>(reply->bubble());
    ASSERT_NE(math, nullptr);
    ASSERT_TRUE(settled(math));
    QCoreApplication::processEvents();
    QScrollBar *bar = s_list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);

    QWidget *target = math->webView()->focusProxy();
    ASSERT_NE(target, nullptr);
    const QPointF local(20, 20);
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &wheel);
    QCoreApplication::processEvents();
    EXPECT_GT(bar->value(), 0) << "the wheel over a math bubble scrolls the list";
    EXPECT_EQ(js(math->webView(), QStringLiteral("window.scrollY")).toInt(), 0);
}

TEST_F(MathView, StreamingReplyReloadsThrottledAndSameContentNever)
{
    KaTeXBubble *bubble = add(QStringLiteral("$$a"));
    QSignalSpy loads(page(bubble->webView()), &KaTeXWebView::loadCount);
    QTest::qWait(50);
    QString content = QStringLiteral("$$a");
    for (int i = 0; i < 20; ++i) {
        content += QStringLiteral(" + a_%1").arg(i);
        bubble->setContent(content);
        QTest::qWait(10);
    }
    content += QStringLiteral("$$");
    bubble->setContent(content);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page(bubble->webView())->content() == content && loads.count() > 0; }, 2000));
    QTest::qWait(KaTeXWebView::throttleMs * 2);
    const int afterStream = int(loads.count());
    EXPECT_LE(afterStream, 4) << "about one load per " << KaTeXWebView::throttleMs << " ms, not one per piece";
    ASSERT_TRUE(settled(bubble));
    EXPECT_EQ(count(bubble, ".katex-display"), 1) << "the last content is what shows";

    bubble->setContent(content);
    QTest::qWait(KaTeXWebView::throttleMs * 2);
    EXPECT_EQ(int(loads.count()), afterStream) << "the same content is not loaded again";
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
    EXPECT_EQ(math->bubbleHeight(), KaTeXBubble::initialHeight);
    // Until the page has set the math, the bubble shows the reply's text on the reply's fill.
    EXPECT_FALSE(math->isTypeset());
    const QImage waiting = math->grab().toImage();
    int light = 0;
    for (int y = 0; y < waiting.height(); ++y)
        for (int x = 0; x < waiting.width(); ++x)
            light += waiting.pixelColor(x, y).lightness() > 150;
    EXPECT_GT(light, 20) << "not an empty box";
    EXPECT_EQ(waiting.pixelColor(waiting.width() - 20, waiting.height() / 2).rgb(), palette::darkBg.rgb());
    window.show();
    ASSERT_TRUE(settled(math));
    EXPECT_TRUE(math->isTypeset());
    EXPECT_GT(math->bubbleHeight(), KaTeXBubble::initialHeight);
    EXPECT_EQ(count(math, ".katex"), 1);
}

} // namespace
