#include "services/ChatStream.h"

#include "models/AppState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace chatstream {

namespace {

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t';
}

bool isBlankChar(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Trims spaces and tabs (and the other space separators) from both ends; line breaks stay.
QByteArray trimLine(QByteArrayView line)
{
    // The cheap pass works on bytes and settles nearly all lines; an all-blank line ends with
    // begin equal to end and gives an empty result.
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlankByte(line[begin]))
        ++begin;
    while (end > begin && isBlankByte(line[end - 1]))
        --end;
    QByteArrayView core = line.sliced(begin, end - begin);
    // A UTF-8 byte below 0x80 is a whole ASCII character, so ASCII at both ends rules out a wider
    // separator there and the decoding below can be skipped.
    if (core.isEmpty() || (uchar(core.front()) < 0x80 && uchar(core.back()) < 0x80))
        return core.toByteArray();
    // Non-ASCII space separators (no-break space and the like) at an end.
    const QString s = QString::fromUtf8(core);
    qsizetype b = 0;
    qsizetype e = s.size();
    // ASCII blanks are tested again because they can sit behind a no-break space that stopped the
    // byte pass.
    while (b < e && isBlankChar(s[b]))
        ++b;
    while (e > b && isBlankChar(s[e - 1]))
        --e;
    return s.mid(b, e - b).toUtf8();
}

// choices must be a non-empty list of objects; returns the first.
std::optional<QJsonObject> firstChoice(const QJsonObject &root)
{
    const QJsonValue choices = root.value(QLatin1String("choices"));
    if (!choices.isArray())
        return std::nullopt;
    const QJsonArray list = choices.toArray();
    if (list.isEmpty())
        return std::nullopt;
    // One entry that is not an object rejects the whole list, even when the first entry is well
    // formed.
    for (const QJsonValue &v : list)
        if (!v.isObject())
            return std::nullopt;
    return list.first().toObject();
}

// The key is "delta" for a streamed piece and "message" for a whole reply. Empty text counts as
// content; a missing or null content gives none.
std::optional<QString> contentOf(const QJsonObject &choice, QLatin1String key)
{
    const QJsonValue holder = choice.value(key);
    if (!holder.isObject())
        return std::nullopt;
    const QJsonValue content = holder.toObject().value(QLatin1String("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

std::optional<QJsonObject> parseObject(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

qsizetype graphemeCount(const QString &s)
{
    // The finder starts at position 0 and reports each later boundary, the end included, so "ab"
    // gives 1, 2, then -1 and counts as 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

// The message of an error event: {"error": {"message": …}}, or an error given as a bare text;
// any other error is shown as the event's JSON.
std::optional<QString> errorMessage(const QJsonObject &root)
{
    const QJsonValue error = root.value(QLatin1String("error"));
    if (error.isUndefined() || error.isNull())
        return std::nullopt;
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    if (message.isString() && !message.toString().isEmpty())
        return message.toString();
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

std::optional<QString> wholeReplyContent(QByteArrayView json)
{
    const auto root = parseObject(json);
    if (!root)
        return std::nullopt;
    const auto choice = firstChoice(*root);
    if (!choice)
        return std::nullopt;
    return contentOf(*choice, QLatin1String("message"));
}

LineEvent parseLine(QByteArrayView raw)
{
    const QByteArray line = trimLine(raw);
    if (line.startsWith("data: ")) {
        const QByteArrayView payload = QByteArrayView(line).sliced(6);
        if (payload == "[DONE]")
            return {LineEvent::Kind::done, {}};
        const auto root = parseObject(payload);
        if (!root)
            return {};
        const auto choice = firstChoice(*root);
        if (!choice) {
            if (auto message = errorMessage(*root))
                return {LineEvent::Kind::error, std::move(*message)};
            return {};
        }
        auto chunk = contentOf(*choice, QLatin1String("delta"));
        if (!chunk)
            return {};
        return {LineEvent::Kind::chunk, std::move(*chunk)};
    }
    if (line.startsWith('{')) {
        if (auto content = wholeReplyContent(line))
            return {LineEvent::Kind::wholeReply, std::move(*content)};
    }
    return {};
}

bool isLeadingNoise(const QString &chunk)
{
    const QString t = chunk.trimmed();
    if (t.isEmpty())
        return true;
    if (t == QLatin1String("<") || t == QLatin1String(">") || t == QLatin1String("</") || t == QLatin1String("<<"))
        return true;
    // A space or "http" after "<" marks real text or a link. A token such as "<final>" has neither
    // and is short, so it is noise.
    if (!t.startsWith(QLatin1Char('<')) || t.contains(QLatin1Char(' ')) || t.contains(QLatin1String("http")))
        return false;
    // A string never has more graphemes than UTF-16 units, so the costly count is needed only when
    // size() exceeds 19.
    return (t.size() <= 19 || graphemeCount(t) <= 19);
}

std::optional<QString> ReplyAccumulator::accept(const QString &chunk, qint64 nowMs)
{
    // Filtering stops for good once text flows; from then on blanks and tags belong to the reply.
    // A dropped chunk leaves the clock and the text untouched.
    if (!m_flowing && isLeadingNoise(chunk))
        return std::nullopt;
    QString shown;
    // With the last chunk at 10000 ms, one at 13000 joins directly and one at 13001 starts a new
    // paragraph. The text can be empty here after replaceWith() with empty text, and then no break
    // is put in front.
    if (m_flowing && nowMs - m_lastChunkMs > gapMs && !m_text.isEmpty()) {
        shown = QStringLiteral("\n\n") + chunk;
        m_text += shown;
    } else {
        shown = chunk;
        m_text += chunk;
    }
    m_lastChunkMs = nowMs;
    m_flowing = true;
    return shown;
}

void LineSplitter::append(const QByteArray &bytes)
{
    // Moving the unfinished line to the front only once it is the smaller part keeps the copies
    // linear in the body.
    if (m_pos * 2 >= m_buffer.size())
        compact();
    m_buffer += bytes;
}

bool LineSplitter::next(QByteArrayView &line)
{
    for (;;) {
        const char *data = m_buffer.constData();
        const qsizetype n = m_buffer.size();
        // Scanning resumes where the last call ran out of bytes, which is what keeps a line
        // arriving in many pieces from being read again each time.
        qsizetype i = std::max(m_scan, m_pos);
        while (i < n && data[i] != '\n' && data[i] != '\r')
            ++i;
        if (i == n) {
            m_scan = n;
            // Exactly maxLineBytes is still accepted; one byte more starts the dropping.
            if (m_dropping || n - m_pos > maxLineBytes) {
                // Too long: forget what came of it so far and drop the rest as it arrives.
                if (!m_dropping)
                    ++m_dropped;
                m_dropping = true;
                // Marking the bytes as consumed lets the next append() free them, so an endless
                // line cannot grow the buffer.
                m_pos = n;
            }
            return false;
        }
        const qsizetype start = m_pos;
        m_pos = m_scan = i + 1;
        // While dropping, start to i covers just the tail of the long line, so its length alone
        // would not reveal it. The line was already counted when the dropping began.
        if (m_dropping || i - start > maxLineBytes) {
            if (!m_dropping)
                ++m_dropped;
            m_dropping = false;
            continue;
        }
        // Empty lines are returned too, for instance between the two characters of a CR LF pair;
        // parseLine() skips them.
        line = QByteArrayView(data + start, i - start);
        return true;
    }
}

QByteArray LineSplitter::takeRest()
{
    compact();
    m_scan = 0;
    // Bytes still buffered here belong to an overlong line and must not pass for a last line.
    if (std::exchange(m_dropping, false))
        m_buffer.clear();
    return std::exchange(m_buffer, QByteArray());
}

void LineSplitter::compact()
{
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        // m_scan is an offset into the same buffer and has to shift with it. Any line view handed
        // out earlier is invalid after the move.
        m_scan = std::max<qsizetype>(0, m_scan - m_pos);
        m_pos = 0;
    }
}

bool applyLine(QByteArrayView line, ReplyAccumulator &reply, AppState *state,
               const std::optional<QString> &placeholderId, qint64 nowMs, std::optional<QString> *gatewayError)
{
    LineEvent event = parseLine(line);
    switch (event.kind) {
    case LineEvent::Kind::skip:
        return false;
    case LineEvent::Kind::done:
        return true;
    case LineEvent::Kind::error:
        if (gatewayError)
            *gatewayError = std::move(event.text);
        return true;
    case LineEvent::Kind::wholeReply:
        reply.replaceWith(event.text);
        if (state) {
            if (placeholderId)
                state->setMessageContent(*placeholderId, event.text);
            state->expandIfNeeded();
        }
        return false;
    case LineEvent::Kind::chunk:
        if (auto shown = reply.accept(event.text, nowMs); shown && state) {
            if (!event.text.isEmpty())
                state->expandIfNeeded();
            if (placeholderId)
                state->appendToMessageContent(*placeholderId, *shown);
        }
        return false;
    }
    return false;
}

} // namespace chatstream
