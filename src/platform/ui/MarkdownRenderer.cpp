/*
 * Turns Markdown into HTML for display in two steps that can also be used apart. toHtml() runs one
 * cmark-gfm parse and render per call, on a parser of its own. forRichText() then rewrites single
 * tags with regular expressions, each pass working on the output of the one before.
 */
#include "platform/ui/MarkdownRenderer.h"

#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <mutex>

namespace markdown {

QString toHtml(const QString &md)
{
    static std::once_flag registered;
    // The extension registry belongs to the whole process; call_once keeps two threads' first
    // calls from filling it together.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    // Raw HTML is kept (with the tag filter) as on GitHub; the rich-text view runs no script
    // and loads nothing.
    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_GITHUB_PRE_LANG;
    cmark_parser *parser = cmark_parser_new(options);
    for (const char *name : {"table", "strikethrough", "tasklist", "autolink", "tagfilter"}) {
        // An extension that is not found is left out, and its syntax then renders as ordinary
        // text.
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    }
    // The length fed to the parser is in UTF-8 bytes, not in the UTF-16 units of md.size().
    const QByteArray utf8 = md.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *doc = cmark_parser_finish(parser);
    // The parser's extension list is what makes the renderer apply the tag filter.
    char *html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
    // The text is copied before its buffer is freed, and the parser goes last because the renderer
    // has just used its extension list.
    const QString result = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
    return result;
}

QString forRichText(const QString &html)
{
    static const QRegularExpression checkbox(QStringLiteral(R"(<input\b[^>]*type="checkbox"[^>]*>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression checkedAttr(QStringLiteral(R"(\bchecked\b)"), QRegularExpression::CaseInsensitiveOption);
    // Group 1 holds the slash or nothing, so one pattern turns <del> into <s> and </del> into
    // </s>.
    static const QRegularExpression del(QStringLiteral(R"(<(/?)del>)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression table(QStringLiteral(R"(<table>)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression img(QStringLiteral(R"(<img\b[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression alt(QStringLiteral(R"re(\balt="([^"]*)")re"), QRegularExpression::CaseInsensitiveOption);

    QString out;
    out.reserve(html.size() + 64);
    // One pass per pattern; the output of cmark is small next to the cost of laying it out.
    auto replaceEach = [](const QString &in, const QRegularExpression &re, auto &&make) {
        // Copies the text between matches and puts make(m) in place of each match; last is where
        // the previous match ended. For "a<del>b" the match spans 1 to 6: "a" is copied, the new
        // tag added, then the tail "b". Without a match the tail is the whole input.
        QString result;
        qsizetype last = 0;
        auto it = re.globalMatch(in);
        while (it.hasNext()) {
            const auto m = it.next();
            result += QStringView(in).mid(last, m.capturedStart() - last);
            result += make(m);
            last = m.capturedEnd();
        }
        result += QStringView(in).mid(last);
        return result;
    };
    out = replaceEach(html, checkbox, [&](const QRegularExpressionMatch &m) {
        // The attribute is looked for within the matched tag only, and the word boundaries keep
        // "checkbox" from counting as "checked".
        return checkedAttr.match(m.captured()).hasMatch() ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
    });
    out = replaceEach(out, del, [](const QRegularExpressionMatch &m) { return QStringLiteral("<%1s>").arg(m.captured(1)); });
    out = replaceEach(out, table, [](const QRegularExpressionMatch &) {
        return QStringLiteral(R"(<table border="1" cellspacing="0" cellpadding="6" style="border-collapse: collapse; border-color: #4a4a55;">)");
    });
    out = replaceEach(out, img, [&](const QRegularExpressionMatch &m) {
        // The alternative text goes in as captured, so its HTML entities stay escaped. A picture
        // without one disappears.
        const auto a = alt.match(m.captured());
        return a.hasMatch() ? a.captured(1) : QString();
    });
    return out;
}

QString richTextStyleSheet()
{
    return QStringLiteral("a { color: #6cb4ff; }"
                          "code { font-family: monospace; background-color: rgba(255,255,255,26); }"
                          "pre { font-family: monospace; background-color: rgba(255,255,255,20); }"
                          "th { font-weight: 600; }"
                          "h1 { font-size: large; } h2 { font-size: medium; }");
}

} // namespace markdown
