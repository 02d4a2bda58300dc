/*
 * Splits a text into at most a given number of lines for a width, ending the last with an ellipsis
 * when text is left over. lines() answers from a cache and otherwise has layOut() do the work.
 * That unifies the line breaks, then counts columns if the font and the characters allow it, or
 * lets QTextLayout shape and wrap the text. Both caches are static and have no lock, so calls must
 * come from one thread.
 */
#include "views/look/ElidedText.h"

#include <QCache>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QTextLayout>

#include <algorithm>

namespace elidedtext {
namespace {

// A fixed-pitch font in which printable ASCII and the ellipsis all have one advance, or 0.
qreal fixedAdvance(const QFont &font)
{
    // A result of 0 is remembered too, so a proportional font is examined just once.
    static QHash<QString, qreal> known;
    const QString key = font.key();
    auto it = known.constFind(key);
    if (it != known.constEnd())
        return *it;
    qreal advance = 0;
    if (QFontInfo(font).fixedPitch()) {
        const QFontMetricsF metrics(font);
        advance = metrics.horizontalAdvance(QLatin1Char('M'));
        const QString probe = QStringLiteral(" !09AZaz~\u2026");
        for (const QChar c : probe) {
            if (!qFuzzyCompare(metrics.horizontalAdvance(c), advance))
                advance = 0;
        }
        // Single characters can measure alike and still add up differently in a run. If one M is
        // 7.5 wide, ten must be 75; at 80 the column count would be wrong, and the font is left to
        // QTextLayout.
        if (!qFuzzyCompare(metrics.horizontalAdvance(QStringLiteral("MMMMMMMMMM")), 10 * advance))
            advance = 0;
    }
    known.insert(key, advance);
    return advance;
}

bool isPrintableAscii(const QString &text)
{
    // The caller takes line feeds out first. A tab is below 0x20 and so sends the text to
    // QTextLayout, since its width is not one advance.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The same wrapping by arithmetic, for text whose every character has the font's one advance:
// break after the last space that fits, or anywhere inside a word longer than a line.
QStringList layOutFixed(const QStringList &paragraphs, int columns, int maxLines)
{
    // Expects columns and maxLines to be at least 1, which layOut() sees to. A width of 100 with
    // an advance of 7.5 gives 13 columns.
    QStringList lines;
    for (qsizetype pi = 0; pi < paragraphs.size(); ++pi) {
        const QString &p = paragraphs.at(pi);
        qsizetype pos = 0;
        // The body runs before the test so that an empty paragraph still yields one empty line.
        do {
            qsizetype end = p.size();
            if (p.size() - pos > columns) {
                qsizetype brk = -1;
                // The search begins one past the last column, since a space there may hang over
                // the edge: "hello world" in 5 columns breaks at index 5. It stops before pos, so
                // each line takes at least one character and the loop advances.
                for (qsizetype k = pos + columns; k > pos; --k) {
                    if (p.at(k) == QLatin1Char(' ')) {
                        brk = k;
                        break;
                    }
                }
                if (brk < 0) {
                    end = pos + columns;
                } else {
                    end = brk;
                    // The whole run of spaces stays with the line it ends, so the next starts with
                    // a word, and spaces at the end of a paragraph make no extra line.
                    while (end < p.size() && p.at(end) == QLatin1Char(' '))
                        ++end;
                }
            }
            if (lines.size() == maxLines - 1) {
                const bool more = end < p.size() || pi + 1 < paragraphs.size();
                if (!more) {
                    lines << p.mid(pos, end - pos);
                } else {
                    const QString rest = p.mid(pos);
                    // One column is kept for the ellipsis: in 8 columns "abcdefgh ij" becomes
                    // "abcdefg…". A rest of "abc" with another paragraph to follow fits whole and
                    // becomes "abc…".
                    lines << (rest.size() + 1 <= columns ? rest : rest.left(columns - 1)) + QStringLiteral("\u2026");
                }
                return lines;
            }
            lines << p.mid(pos, end - pos);
            pos = end;
        } while (pos < p.size());
    }
    return lines;
}

QStringList layOut(const QString &source, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (width <= 0 || maxLines <= 0)
        return lines;
    // Hard line breaks of the text count as lines too.
    QString text = source;
    // The pair has to go before the single carriage return, or "a\r\nb" would become three lines,
    // the middle one empty.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar(0x2028), QChar('\n'));
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = text.split(QChar('\n'));
    // Most texts are plain ASCII in a fixed-pitch font: no shaping needed to wrap them.
    if (const qreal advance = fixedAdvance(font); advance > 0 && isPrintableAscii(QString(text).remove(QChar('\n'))))
        return layOutFixed(paragraphs, std::max(1, int(width / advance)), maxLines);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (qsizetype pi = 0; pi < paragraphs.size(); ++pi) {
        const QString &paragraph = paragraphs.at(pi);
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == maxLines - 1) {
                // Text is left over when this line stops short of its paragraph or another
                // paragraph follows. In the second case the line itself may fit, so an ellipsis is
                // appended before eliding; otherwise nothing would show that more follows.
                const bool more = line.textStart() + line.textLength() < paragraph.size() || pi + 1 < paragraphs.size();
                if (more)
                    lines << metrics.elidedText(paragraph.mid(line.textStart()) + QStringLiteral("\u2026"), Qt::ElideRight, width);
                else
                    lines << paragraph.mid(line.textStart(), line.textLength());
                layout.endLayout();
                return lines;
            }
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return lines;
}

} // namespace

QStringList lines(const QString &text, const QFont &font, int width, int maxLines)
{
    // A few thousand layouts: every row of a long list at a handful of widths.
    static QCache<QString, QStringList> cache(4096);
    // The separators keep width 1 with 23 lines apart from width 12 with 3. The text comes last,
    // so its content cannot be taken for one of the other fields.
    const QString key = font.key() + QChar(0x1f) + QString::number(width) + QChar(0x1f) + QString::number(maxLines)
                        + QChar(0x1f) + text;
    if (const QStringList *hit = cache.object(key))
        return *hit;
    auto *computed = new QStringList(layOut(text, font, width, maxLines));
    // Copied before the insert, because the cache then owns the list and may delete it.
    const QStringList out = *computed;
    cache.insert(key, computed);
    return out;
}

} // namespace elidedtext
