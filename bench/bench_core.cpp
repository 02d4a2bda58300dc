// Hot paths of the core: a streamed reply grows one message by many small appends.
#include "config/Environment.h"
#include "models/AppState.h"

#include <benchmark/benchmark.h>

static void BM_StreamedReplyAppends(benchmark::State &state)
{
    const QString chunk(24, QLatin1Char('x'));
    // Nothing pauses the timer, so building the state and its first 51 messages is timed along
    // with the appends.
    for (auto _ : state) {
        AppState s;
        for (int i = 0; i < 50; ++i)
            s.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("earlier")));
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        const QString id = reply.id;
        s.appendMessage(reply);
        for (int i = 0; i < state.range(0); ++i)
            s.appendToMessageContent(id, chunk);
        benchmark::DoNotOptimize(s.messages().last().content.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Appends per second should stay close between the two sizes; a clear drop at 4000 means that an
// append costs more as the text grows.
BENCHMARK(BM_StreamedReplyAppends)->Arg(1000)->Arg(4000);

static void BM_EnvFileParse(benchmark::State &state)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("KEY_%1=\"value %1\"\n# comment\n").arg(i);
    for (auto _ : state) {
        // A new table for each pass, so the 200 keys are inserted afresh rather than found already
        // there.
        QHash<QString, QString> env;
        Environment::applyEnvText(text, env);
        benchmark::DoNotOptimize(env.size());
    }
}
BENCHMARK(BM_EnvFileParse);
