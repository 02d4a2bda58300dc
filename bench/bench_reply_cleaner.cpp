// The reply clean-up at the end of every reply: a 1 MB reply with 5,000 fenced JSON blocks,
// against the first version that searched again from the start after every removal.
#include "services/ChatStream.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString megabyteReply()
{
    // Each even-numbered paragraph below the cap on i gets one block after it, so the removals are
    // spread through the text and a scan restarted from the front gets longer with every block.
    QString text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
        text += QStringLiteral("Paragraph %1 of the reply, with some `code`, a list and plain words around it.\n").arg(i);
        if (i % 2 == 0 && i < 10'000)
            text += QStringLiteral("```json\n{\"step\": %1, \"ok\": true}\n```\n").arg(i);
    }
    return text;
}

QString restartingStrip(const QString &text)
{
    auto pass = [](QString &s, const QString &opener, const QString &closer) {
        for (;;) {
            const qsizetype start = s.indexOf(opener);
            if (start < 0)
                return;
            // The search starts past the opener so that the opener's own newline cannot count as
            // the start of the closer. With start 100 and a 28-character body, it starts at 108,
            // finds end 136 and removes 136 + 4 - 100 = 40 characters.
            const qsizetype end = s.indexOf(closer, start + opener.size());
            if (end < 0)
                return;
            s.remove(start, end + closer.size() - start);
        }
    };
    QString s = text;
    pass(s, QStringLiteral("```json\n"), QStringLiteral("\n```"));
    pass(s, QStringLiteral("```\n{"), QStringLiteral("}\n```"));
    return s.trimmed();
}

void BM_StripJSONBlobs(benchmark::State &state)
{
    const QString text = megabyteReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(chatstream::stripJSONBlobs(text));
    // QString stores UTF-16, so the byte count is two per code unit.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_StripJSONBlobs)->Unit(benchmark::kMillisecond);

void BM_StripJSONBlobsRestarting(benchmark::State &state)
{
    const QString text = megabyteReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(restartingStrip(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
// Each removal rescans the text before it and moves the tail after it; three fixed iterations
// bound the run time.
BENCHMARK(BM_StripJSONBlobsRestarting)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
