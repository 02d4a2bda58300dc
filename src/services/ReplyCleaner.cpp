#include "services/ChatStream.h"

#include <QStringView>

#include <algorithm>

namespace chatstream {

namespace {
// Removes blocks from the first opener to the first closer after it, again and again, until an
// opener has no closer. One scan: what is left of the text before a removed block holds no
// opener, so the next search starts where the block ended, except for an opener that the
// removal itself forms across the seam (it begins within the last opener-length-minus-one
// characters kept).
QString removeBlocks(const QString &text, QStringView opener, QStringView closer)
{
    const qsizetype openerSize = opener.size();
    QString kept;
    qsizetype pos = 0; // the text still to scan starts here; `kept` holds what precedes it
    for (;;) {
        qsizetype cutAt = -1;     // where `kept` ends once the block goes
        qsizetype openerEnd = -1; // in `text`
        const qsizetype tail = std::min(kept.size(), openerSize - 1);
        if (tail > 0 && pos < text.size()) {
            const QString seam = kept.right(tail) + text.mid(pos, openerSize - 1);
            for (qsizetype k = 0; k < tail; ++k) {
                if (QStringView(seam).mid(k).startsWith(opener)) {
                    cutAt = kept.size() - tail + k;
                    openerEnd = pos + openerSize - (tail - k);
                    break;
                }
            }
        }
        if (cutAt < 0) {
            const qsizetype start = text.indexOf(opener, pos);
            if (start >= 0) {
                cutAt = kept.size() + (start - pos);
                openerEnd = start + openerSize;
            }
        }
        const qsizetype close = cutAt < 0 ? -1 : text.indexOf(closer, openerEnd);
        if (close < 0) {
            // Nothing removed: share the text instead of copying a long reply.
            if (pos == 0)
                return text;
            kept += QStringView(text).mid(pos);
            return kept;
        }
        if (cutAt >= kept.size())
            kept += QStringView(text).mid(pos, cutAt - kept.size());
        else
            kept.truncate(cutAt);
        pos = close + closer.size();
    }
}
} // namespace

QString stripJSONBlobs(const QString &text)
{
    QString s = removeBlocks(text, u"```json\n", u"\n```");
    s = removeBlocks(s, u"```\n{", u"}\n```");
    return s.trimmed();
}

} // namespace chatstream
