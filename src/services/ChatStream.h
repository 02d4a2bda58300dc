#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The pure part of reading a chat reply: what one line of the gateway's answer means, which
// leading chunks are noise, how chunks join into the reply, and the reply's final clean-up.
class AppState;

namespace chatstream {

struct LineEvent
{
    // error: the gateway reports a failure inside the stream; text is its message.
    enum class Kind { skip, chunk, wholeReply, done, error };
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

// Splits a body into lines as its bytes arrive; a line may span several arrivals. Lines end at
// a line feed or a carriage return and do not include it. Each byte is looked at once, and a line
// longer than maxLineBytes is not kept: its bytes are dropped as they come, up to its line break,
// and the line is skipped (counted in droppedLines()). No event of the stream is that long.
class LineSplitter
{
public:
    static constexpr qsizetype maxLineBytes = 1024 * 1024;

    void append(const QByteArray &bytes);
    // The next complete line, valid until the next append().
    bool next(QByteArrayView &line);
    // What is left after the last line break (the body's last line when it has none).
    QByteArray takeRest();
    int droppedLines() const { return m_dropped; }

private:
    void compact();
    QByteArray m_buffer;
    qsizetype m_pos = 0;  // start of the line under way
    qsizetype m_scan = 0; // bytes before this hold no line break
    bool m_dropping = false;
    int m_dropped = 0;
};

// Applies one line of the stream to the reply text and to the shown reply (the message with the
// placeholder id, when there is a state and an id). nowMs is when the line arrived; lines of one
// read arrive together. True when the line ends the stream: [DONE], or an error event, whose
// message then goes to gatewayError.
bool applyLine(QByteArrayView line, ReplyAccumulator &reply, AppState *state,
               const std::optional<QString> &placeholderId, qint64 nowMs, std::optional<QString> *gatewayError = nullptr);

} // namespace chatstream
