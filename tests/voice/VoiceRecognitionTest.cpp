/*
 * Measures and checks how wake phrases, stop phrases and commands are recognized in audio files,
 * with Pocketsphinx instead of fakes. The first two tests turn one recording at a time into text
 * through Transcriber; the first searches it for the phrases that VoiceService lists. The live
 * tests put a whole VoiceService behind a FileAudioSource, switch the microphone on through
 * AppState and check which commands come out. Recordings are made in a temporary folder that must
 * outlive their use, and an empty path means that making one failed.
 */
#include "VoiceFakes.h"
#include "VoiceRecordings.h"

#include "models/AppState.h"
#include "platform/AudioFileSource.h"
#include "platform/PocketsphinxRecognizer.h"
#include "services/VoiceService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace voicetest;

namespace {

// The whole transcript of a recording, through the recognizer as the service drives it: the
// file plays into one request, which ends when the file has played.
class Transcriber
{
public:
    // Feeds the tap's buffers into one request and blocks until the final result, an error or 60
    // seconds. After a timeout it returns the last text reported. The counters and partials are
    // overwritten by each call, so read them before the next one.
    QString transcribe(const QString &wav)
    {
        FileAudioSource source(wav, 0);
        EXPECT_GT(source.inputFormat().sampleRate, 0) << wav.toStdString();
        auto request = m_recognizer.makeRequest();
        struct Done
        {
            std::mutex m;
            std::condition_variable cv;
            bool finished = false;
            QString text;
            QStringList partials;
            int finals = 0;
        };
        // Shared with the handler, which may still be called after a timed-out wait has returned;
        // a local struct would be gone by then.
        auto done = std::make_shared<Done>();
        auto task = m_recognizer.recognitionTask(
            request, [done](std::optional<SpeechResult> r, std::optional<QString> error) {
                std::lock_guard lock(done->m);
                if (r)
                    done->text = r->text;
                if (r && !r->isFinal)
                    done->partials << r->text;
                if (r && r->isFinal)
                    ++done->finals;
                if (error || (r && r->isFinal)) {
                    done->finished = true;
                    done->cv.notify_all();
                }
            });
        source.installTap(1024, source.inputFormat(),
                          [request](const QByteArray &b) { request->appendAudio(b); });
        QString error;
        EXPECT_TRUE(source.start(&error));
        while (!source.finished())
            QThread::msleep(5);
        source.stop();
        // Let the worker catch up: nothing may end the request before its audio does.
        QThread::msleep(300);
        {
            std::lock_guard lock(done->m);
            // Counted before endAudio(), so anything but 0 means that a pause in the speech has
            // already closed the request.
            finalsBeforeEnd = done->finals;
        }
        request->endAudio();
        std::unique_lock lock(done->m);
        // The flag is tested before sleeping, so a final result that arrives ahead of the wait is
        // not lost.
        done->cv.wait_for(lock, std::chrono::seconds(60), [&] { return done->finished; });
        partials = done->partials;
        finals = done->finals;
        return done->text;
    }

    QStringList partials;
    int finals = 0;
    int finalsBeforeEnd = 0;

private:
    PocketsphinxRecognizer m_recognizer;
};

// Substring search with case respected, so the phrase may stand anywhere in the transcript, even
// inside longer words.
bool wakes(const QString &text)
{
    for (const QString &w : VoiceService::wakeWords())
        if (text.contains(w))
            return true;
    return false;
}

// Kept apart from the wake phrases, as one text can hold both kinds.
bool stops(const QString &text)
{
    for (const QString &s : VoiceService::stopPhrases())
        if (text.contains(s))
            return true;
    return false;
}

const QStringList kVoices = {QStringLiteral("slt"), QStringLiteral("rms"), QStringLiteral("awb"),
                             QStringLiteral("kal16")};
const QStringList kCommands = {
    QStringLiteral("what time is it"), QStringLiteral("open my calendar"),
    QStringLiteral("play some music"), QStringLiteral("what is the weather today"),
    QStringLiteral("remind me to call anna"),
};
const QStringList kStops = {QStringLiteral("goodbye zoq"), QStringLiteral("bye zoq"),
                            QStringLiteral("stop listening"),
                            QStringLiteral("thank you, that's enough")};
const QStringList kHuman = {
    QStringLiteral("goforward.raw"), QStringLiteral("numbers.raw"), QStringLiteral("something.raw"),
    QStringLiteral("cards/001.wav"), QStringLiteral("cards/002.wav"), QStringLiteral("cards/005.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0870.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0880.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0890.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0920.wav"),
    QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0930.wav"),
};

// How often the recognizer wakes, misses and wakes falsely on a small set of recordings. The
// assertions hold the floor this set reaches reliably; the figures are printed.
TEST(VoiceRecognition, WakesOnTheWakePhraseAndNotOnOtherSpeech)
{
    QTemporaryDir dir;
    Recordings rec(dir.path());
    Transcriber t;
    int wakesHeard = 0, wakeTotal = 0, commandWords = 0;
    for (const QString &voice : kVoices)
        for (int i = 0; i < kCommands.size(); ++i) {
            const QString wav = rec.spoken(voice, QStringLiteral("hey zoq, ") + kCommands[i],
                                           QStringLiteral("wake-%1-%2").arg(voice).arg(i));
            ASSERT_FALSE(wav.isEmpty());
            const QString text = t.transcribe(wav);
            ++wakeTotal;
            wakesHeard += wakes(text);
            // kal16 is a diphone voice, too rough to count on.
            if (voice != QLatin1String("kal16"))
                EXPECT_TRUE(wakes(text)) << text.toStdString();
            // Looks for the last word only, "it" in "what time is it", and as a substring; the
            // count is printed and not asserted.
            commandWords += text.contains(kCommands[i].section(QLatin1Char(' '), -1));
            std::cout << "wake  " << voice.toStdString() << ": " << text.toStdString() << "\n";
        }
    int falseWakes = 0, otherTotal = 0, stopsHeard = 0;
    for (const QString &voice : kVoices) {
        for (int i = 0; i < kCommands.size(); ++i) {
            const QString wav = rec.spoken(voice, kCommands[i], QStringLiteral("plain-%1-%2").arg(voice).arg(i));
            const QString text = t.transcribe(wav);
            ++otherTotal;
            falseWakes += wakes(text);
            EXPECT_FALSE(wakes(text) || stops(text)) << text.toStdString();
            std::cout << "plain " << voice.toStdString() << ": " << text.toStdString() << "\n";
        }
        for (int i = 0; i < kStops.size(); ++i) {
            const QString wav = rec.spoken(voice, kStops[i], QStringLiteral("stop-%1-%2").arg(voice).arg(i));
            const QString text = t.transcribe(wav);
            // Ends at 36: 4 voices with 5 plain commands and 4 stop phrases each.
            ++otherTotal;
            // A wake phrase heard along with a stop phrase is not a false wake, since stopping
            // wins in the service.
            falseWakes += wakes(text) && !stops(text);
            stopsHeard += stops(text);
            EXPECT_TRUE(stops(text)) << text.toStdString();
            std::cout << "stop  " << voice.toStdString() << ": " << text.toStdString() << "\n";
        }
    }
    int humanFalseWakes = 0;
    for (int i = 0; i < kHuman.size(); ++i) {
        const QString wav = rec.human(kHuman[i], QStringLiteral("human-%1").arg(i));
        ASSERT_FALSE(wav.isEmpty()) << kHuman[i].toStdString();
        const QString text = t.transcribe(wav);
        humanFalseWakes += wakes(text) || stops(text);
        EXPECT_FALSE(wakes(text) || stops(text)) << text.toStdString();
        std::cout << "human " << kHuman[i].toStdString() << ": " << text.toStdString() << "\n";
    }
    std::cout << "woke on " << wakesHeard << " of " << wakeTotal << " (last command word heard in "
              << commandWords << "), false wakes " << falseWakes << " of " << otherTotal
              << ", stop phrases heard " << stopsHeard << " of " << kVoices.size() * kStops.size()
              << ", human recordings waking or stopping " << humanFalseWakes << " of "
              << kHuman.size() << "\n";
    // Of the 20 wake recordings, 15 come from the three voices asserted one by one above, so kal16
    // may miss all of its 5.
    EXPECT_GE(wakesHeard, 15);
}

// Pocketsphinx ends an utterance at every pause; one request still reports the text of all of
// them, and its one final result only when its audio ends.
TEST(VoiceRecognition, OneRequestCarriesItsTextAcrossPauses)
{
    QTemporaryDir dir;
    Recordings rec(dir.path());
    // The quiet lasts about 2.9 seconds: 1.0 of padding after the first recording, 1.5 of gap and
    // 0.4 of padding before the second.
    const QString wav = rec.joined({rec.spoken(QStringLiteral("rms"), QStringLiteral("what time is it"), QStringLiteral("a")),
                                    rec.silence(1.5, QStringLiteral("gap")),
                                    rec.spoken(QStringLiteral("rms"), QStringLiteral("play some music"), QStringLiteral("b"))},
                                   QStringLiteral("two"));
    ASSERT_FALSE(wav.isEmpty());
    Transcriber t;
    EXPECT_EQ(t.transcribe(wav), QStringLiteral("what time is it play some music"));
    EXPECT_EQ(t.finalsBeforeEnd, 0);
    EXPECT_EQ(t.finals, 1);
    ASSERT_FALSE(t.partials.isEmpty());
    EXPECT_TRUE(t.partials.contains(QStringLiteral("what time is it")));
    // The trailing space asks for text joined on after the first sentence, not for that sentence
    // alone.
    EXPECT_TRUE(t.partials.last().startsWith(QLatin1String("what time is it ")));
    EXPECT_EQ(std::count(t.partials.begin(), t.partials.end(), t.partials.last()), 1)
        << "unchanged text is not reported again";
}

// The whole service on the real recognizer, the recording standing in for the microphone.
struct LiveRig
{
    // The service owns the source, and audio only borrows it. Log path, callback and binding come
    // before the switch goes on, because that starts listening and an early command would
    // otherwise be missed.
    explicit LiveRig(const QString &wav, double speed)
    {
        auto source = std::make_unique<FileAudioSource>(wav, speed);
        audio = source.get();
        service = std::make_unique<VoiceService>(std::move(source),
                                                 std::make_unique<PocketsphinxRecognizer>(), nullptr);
        service->setLogPathForTesting(dir.filePath(QStringLiteral("voice.log")));
        service->onCommand = [this](const QString &c) { commands << c; };
        service->bind(&state);
        state.setIsMicEnabled(true);
    }
    // Plays the whole recording and then waits out the command pause and the restart.
    void playOut(int quietMs = 3000)
    {
        // A stop phrase may switch the microphone off before the file has played, so either one
        // ends the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return audio->finished() || !state.isMicEnabled(); }, 60000));
        // The default of 3000 ms covers the 1500 ms command pause and the 1000 ms before listening
        // resumes.
        QTest::qWait(quietMs);
    }
    QTemporaryDir dir;
    AppState state;
    FileAudioSource *audio = nullptr;
    // Declared after dir and state, so it is destroyed before the state it is bound to and the
    // folder it logs into.
    std::unique_ptr<VoiceService> service;
    QStringList commands;
};

class VoiceLive : public ::testing::Test
{
protected:
    // Must stay ahead of rec, which takes its path during initialization.
    QTemporaryDir dir;
    Recordings rec{dir.path()};
};

// With the padding, about 5.4 seconds of quiet separate the two phrases, well over the 2.5 seconds
// from the last result to a new start. The second phrase needs no wake phrase because the
// conversation is still on.
TEST_F(VoiceLive, WakePhraseThenCommandIsSentAndConversationGoesOn)
{
    const QString wav = rec.joined(
        {rec.spoken(QStringLiteral("rms"), QStringLiteral("hey zoq, what time is it"), QStringLiteral("a")),
         // Quiet long enough for the command to go out and listening to resume.
         rec.silence(4.0, QStringLiteral("gap")),
         rec.spoken(QStringLiteral("awb"), QStringLiteral("play some music"), QStringLiteral("b"))},
        QStringLiteral("conversation"));
    ASSERT_FALSE(wav.isEmpty());
    LiveRig rig(wav, 1.0);
    rig.playOut();
    EXPECT_EQ(rig.commands, (QStringList{QStringLiteral("what time is it"),
                                         QStringLiteral("play some music")}));
    EXPECT_TRUE(rig.state.isMicEnabled());
}

// The wake phrase alone sends nothing. The words of the next recording join the same request's
// text, and what follows the phrase becomes the command. The padding leaves about 1.4 seconds
// between the two.
TEST_F(VoiceLive, HumanCommandAfterTheWakePhrase)
{
    const QString wav = rec.joined({rec.spoken(QStringLiteral("slt"), QStringLiteral("hey zoq"), QStringLiteral("a")),
                                    rec.human(QStringLiteral("goforward.raw"), QStringLiteral("b"))},
                                   QStringLiteral("human-command"));
    ASSERT_FALSE(wav.isEmpty());
    LiveRig rig(wav, 4.0);
    rig.playOut();
    EXPECT_EQ(rig.commands, QStringList{QStringLiteral("go forward ten meters")});
}

TEST_F(VoiceLive, SpeechWithoutTheWakePhraseStartsNothing)
{
    const QString wav = rec.joined(
        {rec.human(QStringLiteral("something.raw"), QStringLiteral("a")),
         rec.human(QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-0880.wav"), QStringLiteral("b")),
         rec.spoken(QStringLiteral("rms"), QStringLiteral("what time is it"), QStringLiteral("c"))},
        QStringLiteral("no-wake"));
    ASSERT_FALSE(wav.isEmpty());
    LiveRig rig(wav, 4.0);
    rig.playOut();
    EXPECT_TRUE(rig.commands.isEmpty());
    EXPECT_FALSE(rig.service->wakeWordDetected());
    // Listening must still be on at the end; otherwise a service that never started would pass as
    // one that heard no wake phrase.
    EXPECT_TRUE(rig.service->isListening());
}

TEST_F(VoiceLive, StopPhraseSwitchesTheMicrophoneOff)
{
    const QString wav = rec.spoken(QStringLiteral("slt"), QStringLiteral("ok, stop listening"), QStringLiteral("stop"));
    ASSERT_FALSE(wav.isEmpty());
    LiveRig rig(wav, 4.0);
    // Waits for the switch instead of the end of the file, as the stop phrase is expected to turn
    // it off while the rest, if any, goes unheard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.state.isMicEnabled(); }, 30000));
    EXPECT_FALSE(rig.service->isListening());
    EXPECT_TRUE(rig.commands.isEmpty());
}

} // namespace
