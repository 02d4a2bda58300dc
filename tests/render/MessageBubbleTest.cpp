/*
 * Checks how a chat message becomes a bubble widget: which picture addresses are taken from its
 * text, whether it is shown as plain text, Markdown or math, and how the finished widget lays out,
 * paints and reacts. The first tests call static functions on strings and messages and need no
 * widget. The later ones get a bubble from the fixture's show(), which sizes it to 500 px wide and
 * waits until its text is built, so the pixel positions they compare depend on that width. The
 * last tests also pass a changed message back through setMessage() to see what the bubble keeps
 * and what it rebuilds.
 */
#include "support/CaseNames.h"
#include "support/LocalHttpServer.h"
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Role = ChatMessage::Role;

// The expected addresses stand in order of appearance, and an empty list means the content must
// yield none.
struct AddressCase
{
    const char *name;
    const char *content;
    std::vector<const char *> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }

class ImageAddresses : public ::testing::TestWithParam<AddressCase>
{
};

// Whole lists are compared, so a wrong order, a missing entry or a dropped duplicate fails as well
// as a wrong address.
TEST_P(ImageAddresses, FoundInOrder)
{
    QStringList expected;
    for (const char *e : GetParam().expected)
        expected << QString::fromUtf8(e);
    EXPECT_EQ(MessageBubble::extractImageURLs(QString::fromUtf8(GetParam().content)), expected);
}

// Together the rows say that an address runs to the last picture extension before a space, quote
// or bracket. "a.png?size=2&x=1" is therefore cut after ".png", while "pics.png/cat.jpg" runs on
// to ".jpg". The extension needs no word end after it, so "a.pngs" still gives "a.png".
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageAddresses,
    ::testing::Values(
        AddressCase{"capitals", "look: https://x.com/a.PNG!", {"https://x.com/a.PNG"}},
        AddressCase{"query cut at extension", "https://x.com/a.png?size=2&x=1 end", {"https://x.com/a.png"}},
        AddressCase{"last of two extensions", "http://x.com/pics.png/cat.jpg", {"http://x.com/pics.png/cat.jpg"}},
        AddressCase{"picture inside query is one match", "https://x.com/a.png?u=https://y.com/b.gif",
                    {"https://x.com/a.png?u=https://y.com/b.gif"}},
        AddressCase{"letters after extension", "https://x.com/a.pngs", {"https://x.com/a.png"}},
        AddressCase{"markdown image syntax", "![cat](https://x.com/c.webp)", {"https://x.com/c.webp"}},
        AddressCase{"duplicates stay", "https://x.com/a.svg and https://x.com/a.svg", {"https://x.com/a.svg", "https://x.com/a.svg"}},
        AddressCase{"quotes and brackets end it", "<img src=\"https://x.com/q.jpeg\">", {"https://x.com/q.jpeg"}},
        AddressCase{"no extension", "https://x.com/page and ftp://x.com/a.png", {}},
        AddressCase{"empty", "", {}}),
    testsupport::caseName<AddressCase>);

// The role is decisive for user messages, which stay plain even with math markers in them. For the
// other roles a marker gives math even inside a code fence, while a single dollar sign does not
// count as one.
TEST(MessageBubble, ChoosesPlainMarkdownOrMathByRoleAndMarkers)
{
    struct Case
    {
        Role role;
        const char *content;
        MessageBubble::Kind kind;
    } cases[] = {
        {Role::user, "costs $$5 or \\(x\\)", MessageBubble::Kind::plain},
        {Role::assistant, "plain **markdown** with $5", MessageBubble::Kind::markdown},
        {Role::assistant, "inline \\(x^2\\) math", MessageBubble::Kind::math},
        {Role::assistant, "```\n\\[ in code \\]\n```", MessageBubble::Kind::math},
        {Role::assistant, "$$E=mc^2$$", MessageBubble::Kind::math},
        {Role::system, "sys \\[a\\]", MessageBubble::Kind::math},
        {Role::system, "sys text", MessageBubble::Kind::markdown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MessageBubble::kindFor(ChatMessage(c.role, QString::fromUtf8(c.content))), c.kind) << c.content;
}

TEST(MessageBubble, MathTooLargeForOnePageShowsAsMarkdown)
{
    // The prefix adds 6 characters to maxMathChars, so the text is over the limit whatever its
    // value. kindFor() still reports math because it looks at the markers; only shownKindFor()
    // takes the length into account.
    ChatMessage huge(Role::assistant, QStringLiteral("$$x$$ ") + QString(MessageBubble::maxMathChars, QLatin1Char('a')));
    EXPECT_EQ(MessageBubble::kindFor(huge), MessageBubble::Kind::math);
    EXPECT_EQ(MessageBubble::shownKindFor(huge), MessageBubble::Kind::markdown);
    EXPECT_EQ(MessageBubble::shownKindFor(ChatMessage(Role::assistant, QStringLiteral("$$x$$"))), MessageBubble::Kind::math);
}

class BubbleLayout : public ::testing::Test
{
protected:
    // The caller owns the returned bubble and must keep it alive while using any child widget
    // taken from it.
    std::unique_ptr<MessageBubble> show(Role role, const QString &content, bool screenshot = false)
    {
        auto bubble = std::make_unique<MessageBubble>(ChatMessage(role, content, ChatMessage::newId(), screenshot));
        // A height that is not positive, which Qt uses for "no preference", falls back to 200 so
        // the bubble still gets a usable size.
        const auto fit = [&] { bubble->resize(500, bubble->heightForWidth(500) > 0 ? bubble->heightForWidth(500) : 200); };
        fit();
        bubble->show();
        QCoreApplication::processEvents();
        // A long text is built over a few frames, more of them on a busy machine.
        const auto views = bubble->findChildren<MarkdownView *>();
        // With no MarkdownView in the bubble the condition holds at once. This is an EXPECT
        // because the ASSERT macros return without a value, which does not compile in a function
        // that returns the bubble.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(views.begin(), views.end(), [](MarkdownView *v) { return v->isComplete(); }); },
            5000));
        // The height measured before the text was complete may be too small, so it is taken again
        // and the layout gets another round of events.
        fit();
        QCoreApplication::processEvents();
        return bubble;
    }
    // Delivers the enter event directly, so the result does not depend on where the real pointer
    // is.
    static void hover(QWidget *w)
    {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(w, &enter);
    }
};

TEST_F(BubbleLayout, SidesAndSpacersFollowTheRole)
{
    // 720 characters cannot fit on one line of a 500 px bubble, so both long messages take all the
    // width they are allowed and the spacer shows in their geometry.
    const QString longText = QString(QStringLiteral("lorem ipsum ")).repeated(60);
    auto user = show(Role::user, QStringLiteral("hi"));
    auto assistant = show(Role::assistant, longText);
    auto system = show(Role::system, longText);

    // The user's bubble hugs the right edge; replies start at the left padding.
    EXPECT_EQ(user->bubbleGroup()->geometry().right(), 500 - 16 - 1);
    EXPECT_LT(user->bubbleGroup()->width(), 200);
    EXPECT_EQ(assistant->bubbleGroup()->geometry().left(), 16);
    // A reply leaves at least 60 px on its right; a system message has no spacer.
    EXPECT_LE(assistant->bubbleGroup()->geometry().right(), 500 - 16 - 60);
    // The limit is 424 for both: the reply has to end at or before it, the system message beyond
    // it.
    EXPECT_GT(system->bubbleGroup()->geometry().right(), 500 - 16 - 60);
    EXPECT_EQ(user->kind(), MessageBubble::Kind::plain);
    EXPECT_EQ(assistant->kind(), MessageBubble::Kind::markdown);
}

TEST_F(BubbleLayout, ATallBoxDrawnInStretchesKeepsItsCornersAtItsEnds)
{
    QString longText;
    for (int i = 0; i < 120; ++i)
        longText += QStringLiteral("Paragraph %1 of a long reply.\n\n").arg(i);
    auto bubble = show(Role::assistant, longText);
    QWidget *box = bubble->bubble();
    // With more than 1000 px of height the middle stretch starts at 500 or lower, far from both
    // ends, so a corner seen there can only come from treating the stretch as the whole box.
    ASSERT_GT(box->height(), 1000);
    const int w = box->width(), h = box->height();
    // Each stretch drawn on its own, as a scrolled or partly updated view draws it.
    auto draw = [&](const QRect &stretch) {
        // The image has the size of the box and each stretch is drawn at its own offset, so pixel
        // positions below are box positions. Passing DrawChildren alone leaves out the window
        // background, which would otherwise fill the corners and hide their transparency.
        QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        box->render(&image, stretch.topLeft(), QRegion(stretch), QWidget::DrawChildren);
        return image;
    };
    const QImage middle = draw(QRect(0, h / 2, w, 40));
    EXPECT_GT(qAlpha(middle.pixel(0, h / 2)), 200) << "no corner where the box goes on";
    // The stretch is 40 rows high, so h / 2 + 39 is its last row.
    EXPECT_GT(qAlpha(middle.pixel(w - 1, h / 2 + 39)), 200);
    EXPECT_EQ(qAlpha(middle.pixel(w / 2, h / 2 - 5)), 0) << "nothing outside the stretch";
    const QImage top = draw(QRect(0, 0, w, 40));
    EXPECT_EQ(qAlpha(top.pixel(0, 0)), 0) << "the top corners are round";
    EXPECT_GT(qAlpha(top.pixel(w / 2, 1)), 200);
    const QImage bottom = draw(QRect(0, h - 40, w, 40));
    EXPECT_EQ(qAlpha(bottom.pixel(w - 1, h - 1)), 0) << "the bottom corners are round";
    EXPECT_GT(qAlpha(bottom.pixel(w / 2, h - 2)), 200);
}

TEST_F(BubbleLayout, UserTextIsNeverParsed)
{
    // The text holds both Markdown and HTML marks; parsing either would remove characters from the
    // plain text compared below.
    auto user = show(Role::user, QStringLiteral("**not bold** <b>x</b>"));
    auto *text = user->bubble()->findChild<MarkdownView *>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("**not bold** <b>x</b>"));
}

TEST_F(BubbleLayout, CopyButtonShowsOnHoverAtTheOuterCorner)
{
    auto user = show(Role::user, QStringLiteral("hello"));
    auto reply = show(Role::assistant, QStringLiteral("answer"));
    auto empty = show(Role::assistant, QString());
    // The list holds bare pointers for the loop only; the three variables above keep ownership.
    for (MessageBubble *b : {user.get(), reply.get(), empty.get()}) {
        EXPECT_FALSE(b->copyButton()->isVisible());
        hover(b->bubbleGroup());
    }
    EXPECT_TRUE(user->isHovered());
    ASSERT_TRUE(user->copyButton()->isVisible());
    ASSERT_TRUE(reply->copyButton()->isVisible());
    EXPECT_FALSE(empty->copyButton()->isVisible()) << "no copy button for an empty message";

    const QRect ug = user->bubbleGroup()->geometry();
    // The button sticks out 4 px past the outer edge, on the left for the user and on the right
    // for a reply. The reply is compared by right edges, so the width of the button does not
    // matter.
    EXPECT_EQ(user->copyButton()->pos(), QPoint(ug.left() - 4, ug.top() + 4));
    const QRect rg = reply->bubbleGroup()->geometry();
    EXPECT_EQ(reply->copyButton()->geometry().right(), rg.right() + 4);
    EXPECT_EQ(reply->copyButton()->y(), rg.top() + 4);

    QEvent leave(QEvent::Leave);
    // Goes to the same widget that received the enter event, since hovering is tracked on the
    // group.
    QCoreApplication::sendEvent(reply->bubbleGroup(), &leave);
    EXPECT_FALSE(reply->copyButton()->isVisible());
}

TEST_F(BubbleLayout, CopyWritesTheWholeContent)
{
    const QString content = QStringLiteral("**Markdown** as typed\nsecond line");
    auto reply = show(Role::assistant, content);
    // A known old value makes the test fail if the click copies nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    // The copy button is hidden until the group is hovered, so this has to come before the click.
    hover(reply->bubbleGroup());
    QTest::mouseClick(reply->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), content);
}

TEST_F(BubbleLayout, ScreenshotNoteOnlyWhenFlagged)
{
    auto with = show(Role::user, QStringLiteral("look"), true);
    auto without = show(Role::user, QStringLiteral("look"));
    EXPECT_TRUE(with->screenshotLabel()->isVisible());
    EXPECT_EQ(with->screenshotLabel()->text(), QStringLiteral("Screenshot attached"));
    EXPECT_FALSE(without->screenshotLabel()->isVisible());
}

TEST_F(BubbleLayout, PicturesLoadFitOrVanish)
{
    testsupport::LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    // Scaling 900 by 300 into 300 by 200 is limited by the width, a factor of 1/3, which gives 300
    // by 100.
    QImage wide(900, 300, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    // The bytes are captured by value, so the handler keeps its own copy of the encoded picture.
    server.setHandler([png](const testsupport::LocalHttpServer::Request &r) {
        if (r.target == "/wide.png")
            return testsupport::LocalHttpServer::Response::text(200, png, "image/png");
        // Answers with status 200 and a picture type, so this view can only fail when the data is
        // decoded, unlike the missing one, which gets a 404.
        if (r.target == "/junk.png")
            return testsupport::LocalHttpServer::Response::text(200, "not a picture", "image/png");
        return testsupport::LocalHttpServer::Response::text(404, "no");
    });
    const QString base = server.baseUrl();
    auto reply = show(Role::assistant, QStringLiteral("a %1/wide.png b %1/missing.gif c %1/junk.png").arg(base));
    const auto views = reply->imageViews();
    // Stops the test here if the count is wrong, because the views are indexed below.
    ASSERT_EQ(views.size(), 3);
    EXPECT_EQ(views[0]->phase(), MessageImageView::Phase::loading);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(views.begin(), views.end(), [](auto *v) { return v->phase() != MessageImageView::Phase::loading; });
    }, 10000));
    EXPECT_EQ(views[0]->phase(), MessageImageView::Phase::loaded);
    EXPECT_EQ(views[0]->picture().size(), QSize(300, 100)) << "fitted into 300 by 200, aspect kept";
    EXPECT_EQ(views[1]->phase(), MessageImageView::Phase::failed);
    EXPECT_FALSE(views[1]->isVisible());
    EXPECT_EQ(views[2]->phase(), MessageImageView::Phase::failed);

    // A reply that grows keeps the pictures it already has and adds the new one.
    ChatMessage grown = reply->message();
    grown.content += QStringLiteral(" %1/wide.png").arg(base);
    reply->setMessage(grown);
    const auto after = reply->imageViews();
    ASSERT_EQ(after.size(), 4);
    // Comparing pointers shows that the same widget is kept, not an equal new one. The added
    // address repeats the first one and still gets a view of its own.
    EXPECT_EQ(after[0], views[0]);
}

TEST_F(BubbleLayout, AReplacedTextIsScannedAgainFromItsStart)
{
    // A long reply with pictures, then the same message replaced by a shorter text
    // (with a common start) or by one that shares nothing with it.
    const QString start = QStringLiteral("Intro https://x.invalid/a.png\n\n");
    // The .invalid domain is reserved and never resolves, so no picture arrives; only the
    // addresses of the views matter here.
    QString longText = start;
    for (int i = 0; longText.size() < 40000; ++i)
        longText += QStringLiteral("Paragraph %1 with https://x.invalid/p%1.gif in it.\n\n").arg(i);
    struct Case
    {
        const char *name;
        QString replacement;
    } cases[] = {
        {"shorter, same start", start + QStringLiteral("and https://x.invalid/b.jpg")},
        {"no common prefix", QStringLiteral("Other **text** https://x.invalid/c.webp")},
        {"empty", QString()},
    };
    for (const Case &c : cases) {
        auto bubble = show(Role::assistant, longText);
        // Changing a copy of the bubble's message keeps its role and id, so setMessage() sees the
        // same message with new content.
        ChatMessage m = bubble->message();
        m.content = c.replacement;
        bubble->setMessage(m);
        QStringList shown;
        for (MessageImageView *view : bubble->imageViews())
            shown << view->address();
        // A full scan of the replacement gives the expected list, so addresses left over from the
        // long text or missed after the change both show up.
        EXPECT_EQ(shown, MessageBubble::extractImageURLs(c.replacement)) << c.name;
        EXPECT_EQ(bubble->kind(), MessageBubble::Kind::markdown) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->isRendered(); }, 5000)) << c.name;
        QString text;
        // The text may be spread over several views, so their sources are joined; a part left from
        // the long text would make the result differ.
        for (MarkdownView *part : bubble->bubble()->findChildren<MarkdownView *>())
            text += part->source();
        EXPECT_EQ(text.toStdString(), c.replacement.toStdString()) << c.name;
        // Growing again from the replacement keeps scanning only what is new.
        m.content += QStringLiteral(" https://x.invalid/d.svg");
        // One more address is added to each replacement: the first case goes from two views to
        // three, the second from one to two, the empty one from none to one.
        bubble->setMessage(m);
        EXPECT_EQ(bubble->imageViews().size(), MessageBubble::extractImageURLs(m.content).size()) << c.name;
    }
}

} // namespace
