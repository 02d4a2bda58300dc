#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The pure part of reading a chat reply: what one line of the gateway's answer means, which
// leading chunks are noise, how chunks join into the reply, and the reply's final clean-up.
namespace chatstream {

struct LineEvent
{
    enum class Kind { skip, chunk, wholeReply, done };
    Kind kind = Kind::skip;
    QString text;
};

// One line without its line break.
LineEvent parseLine(QByteArrayView line);

// The "content" text of choices[0].message of a whole (non-streaming) reply object.
std::optional<QString> wholeReplyContent(QByteArrayView json);

// Leading noise before any text flows: blank chunks and short tag-like tokens.
bool isLeadingNoise(const QString &chunk);

// Removes fenced JSON blocks from a finished reply and trims it.
QString stripJSONBlobs(const QString &text);

// The reply text of one request as chunks arrive. Times are milliseconds since the epoch.
class ReplyAccumulator
{
public:
    explicit ReplyAccumulator(qint64 startMs = 0) : m_lastChunkMs(startMs) {}

    // The text to append to the shown reply (the chunk, after a paragraph break when text
    // resumes after a pause of more than 3 s), or none when the chunk is dropped.
    std::optional<QString> accept(const QString &chunk, qint64 nowMs);
    void replaceWith(const QString &text) { m_text = text; }

    const QString &text() const { return m_text; }
    bool isFlowing() const { return m_flowing; }

    static constexpr qint64 gapMs = 3000;

private:
    QString m_text;
    qint64 m_lastChunkMs;
    bool m_flowing = false;
};

} // namespace chatstream
