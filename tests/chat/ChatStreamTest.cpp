/*
 * Table-driven tests hold the parts that handle a streamed chat reply to exact results: cutting
 * bytes into lines, classifying a line, dropping noise before the text starts, joining chunks, and
 * removing fenced JSON from the text. Each table is a struct of input and expected output, run
 * through one parameterised body, with the struct's name field also serving as the test's name.
 * The fenced JSON removal is additionally compared with a simple reference implementation on
 * generated texts. The tests share no mutable state, so they can run in any order.
 */
#include "services/ChatService.h"
#include "services/ChatStream.h"

#include <gtest/gtest.h>

#include <ostream>

using chatstream::LineEvent;
using Kind = chatstream::LineEvent::Kind;

namespace {

struct LineCase
{
    // Becomes part of the GoogleTest test name, so it must be unique within its table and hold
    // just letters, digits and underscores. That is why the time cases further down write 3.5 s as
    // 3_5.
    const char *name;
    QByteArray line;
    Kind kind;
    // Expected payload: the chunk, the whole reply or the error message. Skipped and done lines
    // must leave it empty, because the test body compares it for every kind.
    QString text;
};
// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineRules : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(LineRules, Classifies)
{
    const LineCase &c = GetParam();
    const LineEvent e = chatstream::parseLine(c.line);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.text, c.text);
}

const QByteArray hel = R"(data: {"id":"x","choices":[{"index":0,"delta":{"content":"Hel"}}]})";

// The prefix is "data: " with its space, and it decides which shape is accepted: a delta counts
// with the prefix, a message without it, and the swapped delta case is skipped. One entry of the
// wrong type in choices discards the line, even though the entry before it holds "a". An error
// without a message yields the complete JSON object, outer key included. The no-break space case
// needs trimming that knows Unicode, since the character is two bytes in UTF-8 and neither is
// ASCII whitespace.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineRules,
    ::testing::Values(
        LineCase{"delta", hel, Kind::chunk, "Hel"},
        LineCase{"spaces_and_tabs_trimmed", " \t" + hel + "\t  ", Kind::chunk, "Hel"},
        LineCase{"no_break_space_trimmed", "\xC2\xA0" + hel, Kind::chunk, "Hel"},
        LineCase{"empty_delta_is_a_chunk", R"(data: {"choices":[{"delta":{"content":""}}]})", Kind::chunk, ""},
        LineCase{"done", "data: [DONE]", Kind::done, ""},
        LineCase{"done_with_trailing_space", "data: [DONE]  ", Kind::done, ""},
        LineCase{"null_content", R"(data: {"choices":[{"delta":{"content":null}}]})", Kind::skip, ""},
        LineCase{"role_only_delta", R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", Kind::skip, ""},
        LineCase{"number_content", R"(data: {"choices":[{"delta":{"content":5}}]})", Kind::skip, ""},
        LineCase{"empty_choices", R"(data: {"choices":[]})", Kind::skip, ""},
        LineCase{"choice_not_object", R"(data: {"choices":[{"delta":{"content":"a"}},3]})", Kind::skip, ""},
        LineCase{"error_event", R"(data: {"error":{"message":"Unknown model: x","type":"x"}})", Kind::error,
                 "Unknown model: x"},
        LineCase{"error_as_text", R"(data: {"error":"rate limited"})", Kind::error, "rate limited"},
        LineCase{"error_without_message_shows_its_json", R"(data: {"error":{"code":500}})", Kind::error,
                 R"({"error":{"code":500}})"},
        LineCase{"null_error", R"(data: {"error":null})", Kind::skip, ""},
        LineCase{"chunk_wins_over_error", R"(data: {"choices":[{"delta":{"content":"a"}}],"error":"x"})", Kind::chunk, "a"},
        LineCase{"not_json", "data: hello", Kind::skip, ""},
        LineCase{"no_space_after_colon", R"(data:{"choices":[{"delta":{"content":"a"}}]})", Kind::skip, ""},
        LineCase{"event_name", "event: message", Kind::skip, ""},
        LineCase{"comment", ": keep-alive", Kind::skip, ""},
        LineCase{"empty", "", Kind::skip, ""},
        LineCase{"whole_reply", R"({"choices":[{"message":{"role":"assistant","content":"All of it"}}]})",
                 Kind::wholeReply, "All of it"},
        LineCase{"whole_reply_without_content", R"({"choices":[{"message":{}}]})", Kind::skip, ""},
        LineCase{"object_without_choices", R"({"error":"x"})", Kind::skip, ""},
        LineCase{"delta_object_without_prefix", R"({"choices":[{"delta":{"content":"a"}}]})", Kind::skip, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct NoiseCase
{
    const char *name;
    QString chunk;
    bool dropped;
};
void PrintTo(const NoiseCase &c, std::ostream *os)
{
    *os << c.name;
}

class LeadingNoise : public ::testing::TestWithParam<NoiseCase>
{
};

TEST_P(LeadingNoise, DropsOnlyNoise)
{
    EXPECT_EQ(chatstream::isLeadingNoise(GetParam().chunk), GetParam().dropped);
}

// The length limit lies between 19 and 20 characters: "<" plus 18 letters is dropped, "<" plus 19
// is kept. The emoji case repeats a thumbs-up with a skin tone, four UTF-16 units each, so its 73
// units still count as 19. Surrounding blanks don't matter (" > " is noise), but a space inside
// the tag or "http" makes the chunk real text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeadingNoise,
    ::testing::Values(NoiseCase{"empty", "", true}, NoiseCase{"blank", " \n\t", true}, NoiseCase{"lt", "<", true},
                      NoiseCase{"gt", " > ", true}, NoiseCase{"close", "</", true}, NoiseCase{"double", "<<", true},
                      NoiseCase{"short_tag", "<think>", true},
                      NoiseCase{"nineteen", "<" + QString(18, QLatin1Char('a')), true},
                      NoiseCase{"twenty", "<" + QString(19, QLatin1Char('a')), false},
                      // Nineteen user-perceived characters, far more code units.
                      NoiseCase{"nineteen_graphemes", "<" + QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD").repeated(18), true},
                      NoiseCase{"with_space", "<b x>", false}, NoiseCase{"with_http", "<http://a>", false},
                      NoiseCase{"text", "Hello", false}, NoiseCase{"tag_later", "a<b>", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The noise rule applies up to the first accepted chunk. After "Hi" has passed, the same "<" that
// was refused at 10 ms is kept, and the final "Hi<" shows that the refused chunks left nothing
// behind.
TEST(ReplyAccumulator, FilterOnlyUntilTextFlows)
{
    chatstream::ReplyAccumulator acc(0);
    EXPECT_FALSE(acc.accept("<", 10));
    EXPECT_FALSE(acc.accept("<think>", 20));
    EXPECT_FALSE(acc.isFlowing());
    EXPECT_EQ(acc.accept("Hi", 30), QString("Hi"));
    EXPECT_EQ(acc.accept("<", 40), QString("<"));
    // Once text flows, an empty chunk is accepted as an empty string. A refusal would be an empty
    // optional, which doesn't compare equal to any string.
    EXPECT_EQ(acc.accept("", 50), QString(""));
    EXPECT_EQ(acc.text(), QString("Hi<"));
}

struct GapCase
{
    const char *name;
    // Milliseconds between the first and the second chunk, not since the accumulator was created.
    qint64 gapMs;
    QString joined;
};
void PrintTo(const GapCase &c, std::ostream *os)
{
    *os << c.name;
}

class GapRule : public ::testing::TestWithParam<GapCase>
{
};

TEST_P(GapRule, ParagraphBreakOnlyAfterMoreThanThreeSeconds)
{
    // The start time is 1000 and the first chunk comes at 6000, a wait of 5 s. That is over the
    // limit, so a break measured from the start would show up in the joined text.
    chatstream::ReplyAccumulator acc(1000);
    ASSERT_TRUE(acc.accept("a", 1000 + 5000)); // the first chunk never gets a break
    const auto shown = acc.accept("b", 6000 + GetParam().gapMs);
    // Must stay an assertion that ends the test, because the optional is dereferenced below.
    ASSERT_TRUE(shown);
    EXPECT_EQ(acc.text(), GetParam().joined);
    // What accept returns has to be the tail of the stored text, so that a display which appends
    // it stays in step with text().
    EXPECT_TRUE(acc.text().endsWith(*shown));
}

// The comparison is strict: a gap of 3000 ms joins to "ab", while 3001 ms gives "a\n\nb".
INSTANTIATE_TEST_SUITE_P(Cases, GapRule,
                         ::testing::Values(GapCase{"after_3_5_s", 3500, "a\n\nb"}, GapCase{"after_2_9_s", 2900, "ab"},
                                           GapCase{"after_exactly_3_s", 3000, "ab"},
                                           GapCase{"after_3_001_s", 3001, "a\n\nb"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyAccumulator, NoBreakWhileReplyIsEmpty)
{
    chatstream::ReplyAccumulator acc(0);
    ASSERT_TRUE(acc.accept("  ", 0) == std::nullopt);
    ASSERT_TRUE(acc.accept(" x", 0));
    // Empties the reply after text has already flowed. The next chunk comes 10 s later, far over
    // the limit, yet gets no break because there is nothing to separate it from.
    acc.replaceWith(QString());
    EXPECT_EQ(acc.accept("y", 10000), QString("y"));
}

struct StripCase
{
    const char *name;
    QString in;
    QString out;
};
void PrintTo(const StripCase &c, std::ostream *os)
{
    *os << c.name;
}

class StripJSONBlobs : public ::testing::TestWithParam<StripCase>
{
};

TEST_P(StripJSONBlobs, Cleans)
{
    EXPECT_EQ(ChatService::stripJSONBlobs(GetParam().in), GetParam().out);
}

// Removing a block can join its two sides into a new opener, which must be removed as well. In
// removal_forms_an_opener, taking out the inner block joins "```js" and "on\nY\n```" into
// "```json\nY\n```", and that goes too, leaving nothing. The closer is looked for after the whole
// opener, so "```json\n```" stays: its single line feed belongs to the opener. Line feeds around a
// block are kept, hence the blank line between Before and After.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripJSONBlobs,
    ::testing::Values(
        StripCase{"plain", "  Hello \n", "Hello"},
        StripCase{"json_block_at_end", "Done.\n```json\n{\"a\":1}\n```", "Done."},
        StripCase{"json_block_in_middle", "Before\n```json\n{}\n```\nAfter", "Before\n\nAfter"},
        StripCase{"two_json_blocks", "A\n```json\n1\n```B\n```json\n2\n```C", "A\nB\nC"},
        StripCase{"opener_without_closer", "A\n```json\n{\"a\":1}", "A\n```json\n{\"a\":1}"},
        StripCase{"brace_block", "Hi\n```\n{\"x\":2}\n```\nBye", "Hi\n\nBye"},
        StripCase{"brace_block_alone", "```\n{}\n```", ""},
        StripCase{"opener_brace_not_part_of_closer", "```\n{\n```", "```\n{\n```"},
        StripCase{"other_fence_kept", "```python\nprint(1)\n```", "```python\nprint(1)\n```"},
        StripCase{"opener_line_feed_not_part_of_closer", "```json\n```", "```json\n```"},
        StripCase{"closer_last_in_text", "x```json\n\n```", "x"},
        StripCase{"removal_forms_an_opener", "```js```json\nX\n```on\nY\n```", ""},
        StripCase{"removal_forms_a_brace_opener", "`````\n{x}\n````\n{y}\n```", ""},
        StripCase{"second_pair_after_first", "a```json\n1\n```\n```\n{b}\n```c", "a\nc"},
        StripCase{"empty", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The clean-up as first written: search again from the start after every removal.
QString restartingStrip(const QString &text)
{
    // Removes opener-to-closer spans until none is left. Every removal shortens the string, so the
    // loop ends.
    auto pass = [](QString &s, const QString &opener, const QString &closer) {
        for (;;) {
            const qsizetype start = s.indexOf(opener);
            if (start < 0)
                return;
            const qsizetype end = s.indexOf(closer, start + opener.size());
            // Stopping here misses nothing: if no closer follows the first opener, none can follow
            // a later one.
            if (end < 0)
                return;
            s.remove(start, end + closer.size() - start);
        }
    };
    QString s = text;
    // The order of the passes is part of the expected result. An opener for the second pass that
    // forms during the first is still found, but not the reverse: "```js```\n{X}\n```on\nY\n```"
    // ends as "```json\nY\n```", because the first pass is already over.
    pass(s, QStringLiteral("```json\n"), QStringLiteral("\n```"));
    pass(s, QStringLiteral("```\n{"), QStringLiteral("}\n```"));
    return s.trimmed();
}

TEST(StripJSONBlobsAgreement, RandomFenceSoupMatchesTheRestartingSearch)
{
    // Texts made mostly of fence pieces, so that blocks nest, overlap and form across seams.
    const QStringList pieces = {"`", "```", "json", "\n", "{", "}", "js", "on", " ", "x", "```json\n", "\n```"};
    // A fixed seed makes each run produce the same texts, so a failing round can be repeated. The
    // unsigned arithmetic wraps at 32 bits, which is well defined.
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = int(next() % 24);
        // The shift discards the low bits, the weakest of this kind of generator. The lowest one
        // flips on every call, so without the shift the picks would strictly alternate between
        // even and odd positions in the list.
        for (int i = 0; i < length; ++i)
            text += pieces.at(int((next() >> 8) % pieces.size()));
        ASSERT_EQ(ChatService::stripJSONBlobs(text), restartingStrip(text)) << text.toStdString();
    }
}

TEST(StripJSONBlobsAgreement, AMegabyteWithThousandsOfBlocksMatches)
{
    QString text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
        text += QStringLiteral("Paragraph %1 of the reply, with `code` and ``` fences.\n").arg(i);
        // The two block kinds have different periods, so they appear alone and, whenever i is a
        // multiple of 21, directly after each other.
        if (i % 3 == 0)
            text += QStringLiteral("```json\n{\"step\": %1}\n```\n").arg(i);
        if (i % 7 == 0)
            text += QStringLiteral("```\n{\"brace\": %1}\n```\n").arg(i);
    }
    // Leaves an opener that has to survive, after a search that runs to the end of the text.
    text += QStringLiteral("```json\nan opener without a closer");
    EXPECT_EQ(ChatService::stripJSONBlobs(text), restartingStrip(text));
}

} // namespace

namespace {

// Bodies fed to the splitter in pieces; what comes out as lines, and how many are dropped for
// being longer than the cap.
struct SplitCase
{
    const char *name;
    QList<QByteArray> pieces;
    QList<QByteArray> lines; // the rest after the last break comes last, when there is one
    // Counts lines, not pieces: a long line spread over three pieces adds one.
    int dropped;
};
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class Splitter : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(Splitter, LinesAndDroppedLines)
{
    const SplitCase &c = GetParam();
    chatstream::LineSplitter splitter;
    QList<QByteArray> lines;
    // Each piece is drained before the next is appended, as a reader of network data would do. The
    // line is a view that doesn't own its bytes, so it is copied into the list.
    for (const QByteArray &piece : c.pieces) {
        splitter.append(piece);
        QByteArrayView line;
        while (splitter.next(line))
            lines.append(line.toByteArray());
    }
    // Fetches the text after the last break, which next() doesn't hand out as a line. An empty
    // rest adds nothing, so input ending in a break gives no extra entry, and neither does an
    // unfinished line that was dropped for its length.
    if (const QByteArray rest = splitter.takeRest(); !rest.isEmpty())
        lines.append(rest);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.droppedLines(), c.dropped);
}

// Taken from the class, so the two boundary strings below follow if the limit changes.
constexpr qsizetype cap = chatstream::LineSplitter::maxLineBytes;
const QByteArray atCap(cap, 'a');
const QByteArray overCap(cap + 1, 'b');

// "\r" and "\n" each end a line, so "\r\n" also yields an empty one. This holds after a dropped
// line too: in line_over_the_cap_in_pieces the "\r" ends the long line and the "\n" gives the
// empty entry before "z". A line of exactly cap bytes is kept, as its break doesn't count towards
// the length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Splitter,
    ::testing::Values(
        SplitCase{"breaks_of_each_kind", {"a\nb\r\nc\rd"}, {"a", "b", "", "c", "d"}, 0},
        SplitCase{"line_over_many_pieces", {"da", "ta: ", "x", "\nnext"}, {"data: x", "next"}, 0},
        SplitCase{"line_at_the_cap_kept", {atCap.left(1000), atCap.mid(1000) + "\nz\n"}, {atCap, "z"}, 0},
        SplitCase{"line_over_the_cap_in_one_piece", {"a\n" + overCap + "\nz\n"}, {"a", "z"}, 1},
        SplitCase{"line_over_the_cap_in_pieces",
                  {overCap.left(cap / 2), overCap.mid(cap / 2), overCap, "\r\nz\n"},
                  {"", "z"},
                  1},
        SplitCase{"unfinished_line_over_the_cap", {"a\n", overCap}, {"a"}, 1},
        SplitCase{"two_long_lines", {overCap + "\n" + overCap + "\nz"}, {"z"}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
