// Real-time factor of the offline recognizer: seconds of decoding per second of audio, on one
// core (the recognizer decodes on one worker thread). Under 0.2 keeps listening cheap.
#include "platform/PocketsphinxDecoder.h"
#include "platform/PocketsphinxRecognizer.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

const char kSpeech[] =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

std::vector<int16_t> wavSamples(const char *path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype data = all.indexOf("data");
    if (data < 0)
        return {};
    std::vector<int16_t> out(size_t(all.size() - data - 8) / 2);
    memcpy(out.data(), all.constData() + data + 8, out.size() * 2);
    return out;
}

// Kind 0: speech; 1: speech in steady noise; 2: only noise, as while waiting for the wake phrase.
std::vector<int16_t> input(int kind)
{
    std::vector<int16_t> s = wavSamples(kSpeech);
    if (kind == 0 || s.empty())
        return s;
    uint32_t seed = 12345;
    for (int16_t &v : s) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 22) - 512; // about -30 dB of full scale
        v = int16_t(std::clamp((kind == 2 ? 0 : int(v)) + noise, -32768, 32767));
    }
    return s;
}

const char *kindName(int kind)
{
    return kind == 0 ? "speech" : kind == 1 ? "speech+noise" : "noise only";
}

// The decoder alone, as the worker drives it: 1024-sample chunks, a partial while in speech.
void BM_DecoderRealTimeFactor(benchmark::State &state)
{
    PocketsphinxDecoder::Settings settings;
    settings.maxHmmPerFrame = int(state.range(1));
    settings.flatPass = state.range(2) != 0;
    PocketsphinxDecoder decoder(settings);
    QString error;
    if (!decoder.load(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const std::vector<int16_t> samples = input(int(state.range(0)));
    double decodeSeconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        decoder.startUtterance();
        bool speech = false;
        for (size_t at = 0; at < samples.size(); at += 1024) {
            const bool now = decoder.process(samples.data() + at, std::min<size_t>(1024, samples.size() - at));
            if (speech && !now) {
                benchmark::DoNotOptimize(decoder.endUtterance());
                decoder.startUtterance();
            } else if (now) {
                benchmark::DoNotOptimize(decoder.partial());
            }
            speech = now;
        }
        benchmark::DoNotOptimize(decoder.endUtterance());
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    const double audioSeconds = double(samples.size()) / 16000.0 * double(state.iterations());
    state.counters["rtf"] = decodeSeconds / audioSeconds;
    state.SetLabel(std::string(kindName(int(state.range(0)))) + ", maxhmmpf "
                   + std::to_string(state.range(1)) + (settings.flatPass ? "" : ", no flat pass"));
}
BENCHMARK(BM_DecoderRealTimeFactor)
    ->ArgsProduct({{0, 1, 2}, {3000}, {1}})
    ->Args({0, 3000, 0})
    ->Args({0, -1, 1})
    ->Args({1, -1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole recognizer: audio in through a request, the final result out of the worker thread.
void BM_RecognizerRealTimeFactor(benchmark::State &state)
{
    PocketsphinxRecognizer recognizer;
    const std::vector<int16_t> samples = input(0);
    const QByteArray bytes(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
    double seconds = 0;
    for (auto _ : state) {
        auto request = recognizer.makeRequest();
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        auto task = recognizer.recognitionTask(request, [&](std::optional<SpeechResult> r, std::optional<QString> e) {
            if (e || (r && r->isFinal)) {
                std::lock_guard lock(m);
                done = true;
                cv.notify_all();
            }
        });
        const auto begin = std::chrono::steady_clock::now();
        for (qsizetype at = 0; at < bytes.size(); at += 2048)
            request->appendAudio(bytes.mid(at, 2048));
        request->endAudio();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    // The first iteration also loads the model (0.5-0.9 s); the figure spreads it over all.
    state.counters["rtf"] = seconds / (double(samples.size()) / 16000.0 * double(state.iterations()));
}
BENCHMARK(BM_RecognizerRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace
