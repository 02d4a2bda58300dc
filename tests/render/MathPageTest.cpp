/*
 * Checks what KaTeXWebView can answer without opening a page: the HTML built around a reply, the
 * script files on disk, the height reports it accepts and the keys it keeps. The HTML tests read
 * the generated text as a string, so the form of the escaped literal matters here and not what a
 * browser makes of it. The version test needs the scripts to be installed.
 */
#include "views/conversation/KaTeXWebView.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Cuts out the script string that carries the reply. The end marker takes in the start of the next
// statement, so a quote inside the content does not end the slice early.
QString rawLiteral(const QString &html)
{
    const QString start = QStringLiteral("const raw = \"");
    const qsizetype from = html.indexOf(start) + start.size();
    const qsizetype to = html.indexOf(QStringLiteral("\";\nconst mathBlocks"), from);
    return html.mid(from, to - from);
}

TEST(MathPage, ContentIsEscapedIntoOneScriptString)
{
    struct Case
    {
        QString content;
        QString literal;
    } cases[] = {
        {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        {QStringLiteral("say \"hi\""), QStringLiteral("say \\\"hi\\\"")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one\\ntwo")},
        {QStringLiteral("</script><script>alert(1)</script>"),
         QStringLiteral("\\u003c/script>\\u003cscript>alert(1)\\u003c/script>")},
        {QStringLiteral("\\[x\\]"), QStringLiteral("\\\\[x\\\\]")},
        {QString(QChar(0x2028)), QStringLiteral("\\u2028")},
    };
    const int closingTags = int(KaTeXWebView::buildHTML(QString()).count(QStringLiteral("</script>")));
    for (const Case &c : cases) {
        const QString html = KaTeXWebView::buildHTML(c.content);
        EXPECT_EQ(rawLiteral(html), c.literal) << c.content.toStdString();
        EXPECT_EQ(int(html.count(QStringLiteral("</script>"))), closingTags) << "the reply never closes the script";
    }
}

TEST(MathPage, LoadsNothingFromTheNetwork)
{
    const QString html = KaTeXWebView::buildHTML(QStringLiteral("x"));
    // Even the bare letters "http" fail this, so the template may not hold a web address in any
    // place, including a comment.
    EXPECT_FALSE(html.contains(QStringLiteral("http")));
    for (const char *local : {"katex/dist/katex.min.css", "katex/dist/katex.min.js", "katex/dist/contrib/auto-render.min.js",
                              "marked/marked.min.js", "dompurify/dist/purify.min.js"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(local))) << local;
}

TEST(MathPage, ScriptsAreInstalledAtThePinnedVersions)
{
    const QString root = KaTeXWebView::scriptRoot();
    ASSERT_FALSE(root.isEmpty()) << "run scripts/setup";
    QFile katex(root + QStringLiteral("/katex/package.json"));
    QFile marked(root + QStringLiteral("/marked/package.json"));
    ASSERT_TRUE(katex.open(QIODevice::ReadOnly));
    ASSERT_TRUE(marked.open(QIODevice::ReadOnly));
    // The match is on the exact text, with one space after the colon, so a new version has to be
    // entered here too.
    EXPECT_TRUE(katex.readAll().contains("\"version\": \"0.16.9\""));
    EXPECT_TRUE(marked.readAll().contains("\"version\": \"12.0.0\""));
}

TEST(MathPage, HeightReportsAboveTenAddSixteen)
{
    // Accepted reports get 16 added: 120 gives 136 and the integer 11 gives 27. The lower bound is
    // exclusive, so 10.5 passes and 10.0 does not. The string "120" is refused although it could
    // be read as a number.
    EXPECT_EQ(KaTeXWebView::acceptedHeight(QVariant(120.0)), 136.0);
    EXPECT_EQ(KaTeXWebView::acceptedHeight(QVariant(11)), 27.0);
    EXPECT_EQ(KaTeXWebView::acceptedHeight(QVariant(10.5)), 26.5);
    for (const QVariant &ignored : {QVariant(10.0), QVariant(0), QVariant(-5.0), QVariant(QStringLiteral("120")), QVariant(),
                                    QVariant(std::numeric_limits<double>::quiet_NaN()),
                                    QVariant(std::numeric_limits<double>::infinity())})
        EXPECT_FALSE(KaTeXWebView::acceptedHeight(ignored).has_value()) << ignored.toString().toStdString();
}

TEST(MathPage, OnlyCopyStaysWithThePage)
{
    // The modifiers must match exactly: Ctrl+C is kept but Ctrl+Shift+C is not. Arrow keys stay
    // with the page as well, plain or with Shift.
    EXPECT_TRUE(KaTeXWebView::keepsShortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_C)));
    EXPECT_TRUE(KaTeXWebView::keepsShortcut(QKeyCombination(Qt::NoModifier, Qt::Key_Left)));
    EXPECT_TRUE(KaTeXWebView::keepsShortcut(QKeyCombination(Qt::ShiftModifier, Qt::Key_Right)));
    for (const QKeyCombination declined :
         {QKeyCombination(Qt::ControlModifier, Qt::Key_V), QKeyCombination(Qt::ControlModifier, Qt::Key_A),
          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C), QKeyCombination(Qt::AltModifier, Qt::Key_C),
          QKeyCombination(Qt::ControlModifier, Qt::Key_W), QKeyCombination(Qt::MetaModifier, Qt::Key_C)})
        EXPECT_FALSE(KaTeXWebView::keepsShortcut(declined)) << declined.toCombined();
}

} // namespace
