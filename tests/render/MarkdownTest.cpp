/*
 * Turns short Markdown samples into HTML and looks for fragments that must or must not appear,
 * then drives MarkdownView itself. The conversion cases are a table of values run through one test
 * body and need no widget. The view tests cover links, streaming, pictures and sizing. Streamed
 * text is rendered later from the event loop, so those checks wait for the rendered signal before
 * they read the view.
 */
#include "support/CaseNames.h"
#include "platform/ui/MarkdownRenderer.h"
#include "views/conversation/MarkdownView.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QImage>
#include <QPixmap>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Both lists hold plain UTF-8 pieces of HTML, matched anywhere in the output. The absent list
// catches a form that should have been replaced, such as "<del>" where "<s>" is wanted.
struct MarkdownCase
{
    const char *name;
    const char *markdown;
    std::vector<const char *> contains;
    std::vector<const char *> absent;
};

void PrintTo(const MarkdownCase &c, std::ostream *os) { *os << c.name; }

class MarkdownRichText : public ::testing::TestWithParam<MarkdownCase>
{
};

TEST_P(MarkdownRichText, RendersForQtRichText)
{
    const MarkdownCase &c = GetParam();
    const QString html = markdown::toRichText(QString::fromUtf8(c.markdown));
    for (const char *s : c.contains)
        EXPECT_TRUE(html.contains(QString::fromUtf8(s))) << "missing " << s << " in " << html.toStdString();
    for (const char *s : c.absent)
        EXPECT_FALSE(html.contains(QString::fromUtf8(s))) << "unexpected " << s << " in " << html.toStdString();
}

// "<table border=\"1\"" stops before the closing bracket so that more attributes may follow, while
// a bare "<table>" is refused. The ballot box characters stand in for the input elements of a task
// list.
INSTANTIATE_TEST_SUITE_P(
    Extensions, MarkdownRichText,
    ::testing::Values(
        MarkdownCase{"table", "| a | b |\n|---|---|\n| 1 | 2 |\n", {"<table border=\"1\"", "<th>a</th>", "<td>2</td>"}, {"<table>"}},
        MarkdownCase{"strikethrough", "~~gone~~ kept", {"<s>gone</s>"}, {"<del>"}},
        MarkdownCase{"tasklist", "- [x] done\n- [ ] open\n", {"\u2611", "\u2610", "done", "open"}, {"<input"}},
        MarkdownCase{"autolink", "see www.example.com now", {"<a href=\"http://www.example.com\">"}, {}},
        // The tag filter disarms the tags that could run or embed content.
        MarkdownCase{"tagfilter", "<script>alert(1)</script>\n\n<iframe src=x></iframe>\n\n<b>bold</b>",
                     {"&lt;script>", "&lt;iframe", "<b>bold</b>"}, {"<script>", "<iframe"}},
        MarkdownCase{"web picture keeps its place", "![a cat](https://example.com/cat.png)", {"<img src=\"https://example.com/cat.png\""}, {}},
        MarkdownCase{"other picture becomes its text", "![local](file:///etc/x.png) <img src=\"x.png\" onerror=\"x\">", {"local"}, {"<img"}},
        MarkdownCase{"code and emphasis", "**b** _i_ `c`\n\n```cpp\nint x;\n```\n", {"<strong>b</strong>", "<em>i</em>", "<code>c</code>", "<pre lang=\"cpp\"><code>int x;"}, {}}),
    testsupport::caseName<MarkdownCase>);

// The scheme decides. An address without one, like "relative/page", is declined, and so is the zoq
// scheme.
TEST(MarkdownView, LinksOpenOnlyWebAndMailAddresses)
{
    for (const char *ok : {"https://example.com", "http://x.org/a", "mailto:a@b.c"})
        EXPECT_TRUE(MarkdownView::opensLink(QUrl(QString::fromUtf8(ok)))) << ok;
    for (const char *no : {"file:///etc/passwd", "javascript:alert(1)", "zoq://oauth/x/callback", "ftp://h/x", "relative/page"})
        EXPECT_FALSE(MarkdownView::opensLink(QUrl(QString::fromUtf8(no)))) << no;
}

TEST(MarkdownView, StreamingIsFormattedAsItGrows)
{
    MarkdownView view;
    view.resize(300, 100);
    view.setStreamingMarkdown(QStringLiteral("**bo"));
    view.setStreamingMarkdown(QStringLiteral("**bold** and"));
    // The spy is attached after both calls, so the wait passes just for a render that comes later
    // from the event loop. The text then read must be that of the second call, with its emphasis
    // closed.
    QSignalSpy rendered(&view, &MarkdownView::rendered);
    ASSERT_TRUE(rendered.wait(1000));
    EXPECT_TRUE(view.showsMarkdown());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("bold and"));

    view.setStreamingMarkdown(QStringLiteral("**bold** and *more*"));
    ASSERT_TRUE(rendered.wait(1000));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("bold and more"));
}

TEST(MarkdownView, ShowsOnlyPicturesItWasGiven)
{
    QTemporaryDir dir;
    QImage onDisk(40, 40, QImage::Format_RGB32);
    onDisk.fill(Qt::blue);
    const QString path = dir.filePath(QStringLiteral("local.png"));
    ASSERT_TRUE(onDisk.save(path));

    MarkdownView view;
    view.resize(400, 100);
    view.setMarkdown(QStringLiteral("before ![a](https://example.com/a.png) after"));
    // The height is taken before the picture is given. A line of text stays under 40, and the 80
    // pixel tall pixmap must then lift it to at least 80.
    const int without = view.heightForWidth(400);
    QPixmap given(120, 80);
    given.fill(Qt::red);
    view.setImage(QStringLiteral("https://example.com/a.png"), given);
    EXPECT_LT(without, 40);
    EXPECT_GE(view.heightForWidth(400), 80) << "the picture takes its room once given";

    MarkdownView local;
    local.resize(400, 100);
    // The file exists and is 40 pixels tall, so a height under 20 shows that it was not drawn,
    // rather than that it was missing.
    local.setHtml(QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(path).toString()));
    EXPECT_LT(local.heightForWidth(400), 20) << "a local file is never read";
}

TEST(MarkdownView, GrowsWithItsTextAndWraps)
{
    MarkdownView view;
    view.setMarkdown(QStringLiteral("short"));
    const int oneLine = view.heightForWidth(300);
    // 200 words make 1000 characters, far more than fit on five lines of 300 pixels, so the factor
    // of 5 holds without depending on the font's exact width.
    view.setMarkdown(QString(QStringLiteral("word ")).repeated(200));
    EXPECT_GT(view.heightForWidth(300), oneLine * 5);
    EXPECT_LE(view.idealWidth(300), 300);
}

} // namespace
