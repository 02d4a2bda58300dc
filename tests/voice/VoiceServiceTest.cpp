/*
 * Runs the voice service against fake audio, a fake recognizer and a hand-driven scheduler, so
 * that pauses and restarts of a second or more are checked to the millisecond without waiting. Rig
 * ties these together: a change of the microphone switch in its AppState or a recognizer result
 * goes in, and commands, state and log lines come out. A table of small scripts covers the rules
 * for wake phrases, stop phrases and timing, and single tests cover permissions, start failures,
 * the log file and the microphone buttons. The last tests build the service with its default parts
 * and look at which libraries the process has mapped.
 */
#include "VoiceFakes.h"

#include "models/AppState.h"
#include "services/VoiceModuleLoader.h"
#include "services/VoiceService.h"
#include "support/LogCapture.h"
#include "utilities/Clock.h"
#include "views/look/TooltipButton.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/CollapsedView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace voicetest;

namespace {

// One service over fakes, on a virtual clock, logging into a private folder.
struct Rig
{
    // The raw pointers are taken before the moves, because the unique_ptrs are empty once the
    // service has its parts. The log path is set before any bind, since binding already writes a
    // line.
    Rig()
    {
        // With the time fixed in UTC every log line carries the same stamp, so a test can compare
        // the whole file byte for byte.
        Clock::setFixedForTesting(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        auto a = std::make_unique<FakeAudio>();
        auto r = std::make_unique<FakeRecognizer>();
        auto s = std::make_unique<ManualScheduler>();
        audio = a.get();
        recognizer = r.get();
        scheduler = s.get();
        service = std::make_unique<VoiceService>(std::move(a), std::move(r), std::move(s));
        service->setLogPathForTesting(logPath());
        service->onCommand = [this](const QString &c) { commands << c; };
    }
    // The service goes first, while the state, the folder, the command list and the fixed clock it
    // may still use are all there. Left to the member order, commands would be destroyed before
    // the service whose callback appends to it.
    ~Rig()
    {
        service.reset();
        Clock::resetForTesting();
    }
    QString logPath() const { return dir.filePath(QStringLiteral("voice.log")); }
    // Gives the message part of each line, in file order. A missing or unreadable log gives an
    // empty list, the same as a log without voice lines.
    QStringList logMessages() const
    {
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            // The marker is 10 characters long, so at + 10 is where the message begins:
            // "[2026-03-04 05:06:07 +0000] [Voice] now listening" gives "now listening". The empty
            // piece after the last newline has no marker and is left out.
            const qsizetype at = line.indexOf("] [Voice] ");
            if (at >= 0)
                out << QString::fromUtf8(line.mid(at + 10));
        }
        return out;
    }
    // Counts lines equal to the whole message; a line that merely contains it does not count.
    int logCount(const QString &message) const { return int(logMessages().count(message)); }
    void bind()
    {
        service->bind(&state);
        scheduler->settle();
    }
    // Goes through the state as the user's switch does, not to the service directly. Setting the
    // value it already has is no way to start again, so tests that retry rely on the service
    // having turned the switch off itself.
    void mic(bool on)
    {
        state.setIsMicEnabled(on);
        scheduler->settle();
    }
    FakeTask *task() { return recognizer->latest(); }
    // Hands the text to the latest task, so after a restart it reaches the new one. The text is
    // the whole result so far, not an addition: a script says "hey zoq what" and then "hey zoq
    // what time is it".
    void say(const QString &text)
    {
        // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
        ASSERT_TRUE(task());
        task()->partial(text);
        scheduler->settle();
    }

    QTemporaryDir dir;
    AppState state;
    // The three pointers below are borrowed: ownership went to the service, so they must not be
    // used after service.reset().
    FakeAudio *audio = nullptr;
    FakeRecognizer *recognizer = nullptr;
    ManualScheduler *scheduler = nullptr;
    std::unique_ptr<VoiceService> service;
    QStringList commands;
};

// A transcript script: "on", "off", "bind" (bind again), "say <text>" (a partial result of the
// running task), "final <text>", "error", "wait <ms>", "sent <n>" (commands so far),
// "tasks <n>" (recognition tasks started so far).
struct Transcript
{
    // The generated tests are only numbered, so this name is what tells a reader which script
    // failed.
    const char *name;
    std::vector<const char *> steps;
    // The exact commands expected by the end of the script, in order; one too many fails as much
    // as one missing.
    QStringList commands;
    bool micAfter;
    bool listeningAfter;
    // Set once a wake phrase is followed by words, and cleared by the next successful start. A
    // script that ends 1500 ms after the words expects true, as the command has gone out but the
    // restart has not come; one that waits 1000 ms more expects false.
    bool wakeAfter;
    // Lines that must be somewhere in the log. Their order is not checked and other lines may
    // stand between them.
    QStringList logged = {};
};

// gtest finds this by its name and prints the parameter with it; otherwise it would show the bytes
// of the struct.
void PrintTo(const Transcript &t, std::ostream *os)
{
    *os << t.name;
}

class VoiceTranscripts : public ::testing::TestWithParam<Transcript>
{
};

// Plays one script step by step, then compares the end state. The ASSERTs in the loop end the test
// at once, so the checks after the loop run only when every step went through.
TEST_P(VoiceTranscripts, FollowsTheRules)
{
    const Transcript &t = GetParam();
    Rig rig;
    rig.bind();
    for (const char *raw : t.steps) {
        const QString step = QString::fromUtf8(raw);
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        // Takes everything after the first space, further spaces included: "say   " speaks two
        // spaces, and the spaces at the end of a text reach the service, which has to trim them
        // itself.
        const QString arg = step.section(QLatin1Char(' '), 1);
        // Names the step in every failure reported while it runs, including those from inside
        // rig.say.
        SCOPED_TRACE(raw);
        if (verb == QLatin1String("on") || verb == QLatin1String("off")) {
            rig.mic(verb == QLatin1String("on"));
        } else if (verb == QLatin1String("bind")) {
            rig.bind();
        } else if (verb == QLatin1String("say")) {
            rig.say(arg);
        } else if (verb == QLatin1String("final")) {
            ASSERT_TRUE(rig.task());
            // The closing text is put into the task directly, so it arrives with the end of the
            // task and not as a partial result before it.
            rig.task()->lastText = arg;
            rig.task()->finish();
            rig.scheduler->settle();
        } else if (verb == QLatin1String("error")) {
            ASSERT_TRUE(rig.task());
            // Marks the task as over before its handler hears of the error, then gives the handler
            // no result and a message. The service has to restart from this alone.
            rig.task()->done = true;
            rig.task()->handler(std::nullopt, QStringLiteral("recognition failed"));
            rig.scheduler->settle();
        } else if (verb == QLatin1String("wait")) {
            // Moves the virtual time only, so "wait 1499" followed by "wait 1" stops just before
            // and exactly on a 1500 ms deadline.
            rig.scheduler->advance(arg.toInt());
        } else if (verb == QLatin1String("sent")) {
            ASSERT_EQ(rig.commands.size(), arg.toInt()) << rig.commands.join(QLatin1Char('|')).toStdString();
        } else if (verb == QLatin1String("tasks")) {
            ASSERT_EQ(int(rig.recognizer->tasks.size()), arg.toInt());
        } else {
            // A misspelt verb fails the script instead of being passed over, which would leave a
            // rule unchecked.
            FAIL() << "unknown step " << raw;
        }
    }
    EXPECT_EQ(rig.commands, t.commands);
    EXPECT_EQ(rig.state.isMicEnabled(), t.micAfter);
    EXPECT_EQ(rig.service->isListening(), t.listeningAfter);
    EXPECT_EQ(rig.service->wakeWordDetected(), t.wakeAfter);
    const QStringList log = rig.logMessages();
    for (const QString &line : t.logged)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\nlog:\n"
                                        << log.join(QLatin1Char('\n')).toStdString();
}

const QString kStopped = QStringLiteral("stopListening called");

// Three delays shape the scripts: a command goes out 1500 ms after the last new text, recognition
// restarts 1000 ms after a command, and 500 ms after a final result or an error. In
// FinalResultWhileCollectingKeepsThePause the final text comes at 200 ms, so the second task is
// there at 700 and the command is due at 1700: nothing is sent at 1699, one command at 1700. Waits
// that look odd, such as 2500, are the pause and the restart together.
INSTANTIATE_TEST_SUITE_P(
    Voice, VoiceTranscripts,
    ::testing::Values(
        Transcript{"WakePhraseAloneChangesNothing",
                   {"on", "say hey zoq", "wait 5000", "tasks 1"}, {}, true, true, false},
        Transcript{"CommandGoesOutAfterThePause",
                   {"on", "say hey zoq what time is it", "wait 1499", "sent 0", "wait 1", "sent 1"},
                   {"what time is it"}, true, true, true},
        Transcript{"EveryUpdateRestartsThePause",
                   {"on", "say hey zoq what", "wait 1000", "say hey zoq what time is it",
                    "wait 1499", "sent 0", "wait 1"},
                   {"what time is it"}, true, true, true},
        Transcript{"RestIsTrimmedOfWhiteSpaceOnly",
                   {"on", "say Hey Zoq, What time is it?  ", "wait 1500"},
                   {", what time is it?"}, true, true, true},
        Transcript{"SecondAndSixthWakePhrases",
                   {"on", "say hey zoc open my mail", "wait 2500", "off", "on",
                    "say hey z o q play music", "wait 1500"},
                   {"open my mail", "play music"}, true, true, true},
        Transcript{"EarlierPhraseInTheListDecidesWhereTheCommandBegins",
                   {"on", "say a zoq says hey zoq go", "wait 1500"}, {"go"}, true, true, true},
        // Later results of the task that heard the wake phrase still start with it; the
        // command is what follows it. The recognizer may revise the phrase away: then the
        // whole text is the command.
        Transcript{"LaterResultsOfTheWakingTaskDropTheWakePhrase",
                   {"on", "say hey zoq what time", "say hey zoq what time is it", "wait 1500",
                    "wait 1000", "say hey zoq again", "wait 1500"},
                   {"what time is it", "hey zoq again"}, true, true, false},
        Transcript{"RevisedWakePhraseLeavesTheWholeText",
                   {"on", "say hey zoq what time", "say hey so what time is it", "wait 1500"},
                   {"hey so what time is it"}, true, true, true},
        Transcript{"WakePhraseAloneInALaterResultWaitsForWords",
                   {"on", "say hey zoq what", "say hey zoq", "wait 1500"}, {"what"}, true, true,
                   true},
        // After a command the service restarts with a successful start, which clears the wake
        // flag; conversation mode stays, so the next utterance needs no wake phrase.
        Transcript{"ConversationModeTakesEveryUtterance",
                   {"on", "say hey zoq what time is it", "wait 1500", "tasks 1", "wait 1000",
                    "tasks 2", "say and the weather", "wait 1500", "wait 1000", "tasks 3",
                    "say   ", "wait 3000"},
                   {"what time is it", "and the weather"}, true, true, false},
        Transcript{"NothingIsHeardInTheSecondAfterACommand",
                   {"on", "say hey zoq what time is it", "wait 1500", "say stop listening",
                    "wait 999", "tasks 1", "wait 1", "tasks 2"},
                   {"what time is it"}, true, true, false},
        Transcript{"SwitchOffDuringThePauseDropsTheCommand",
                   {"on", "say hey zoq what time is it", "wait 1000", "off", "wait 3000", "on",
                    "wait 3000"},
                   {}, true, true, false},
        Transcript{"SwitchOffAfterSendingPreventsTheRestart",
                   {"on", "say hey zoq what time is it", "wait 1500", "off", "wait 3000", "tasks 1"},
                   {"what time is it"}, false, false, false},
        Transcript{"SwitchingOffEndsConversationMode",
                   {"on", "say hey zoq what time is it", "wait 2500", "off", "on",
                    "say and the weather", "wait 3000"},
                   {"what time is it"}, true, true, false},
        Transcript{"FinalResultRestartsAfterHalfASecond",
                   {"on", "final hello there", "wait 499", "tasks 1", "wait 1", "tasks 2"},
                   {}, true, true, false,
                   {"startListening called, isListening=true, tapInstalled=true, engineRunning=true"}},
        Transcript{"ErrorRestartsAfterHalfASecond",
                   {"on", "error", "wait 499", "tasks 1", "wait 1", "tasks 2", "wait 5000",
                    "tasks 2"},
                   {}, true, true, false},
        // The final result repeats the text and so restarts the pause; recognition restarts
        // meanwhile.
        Transcript{"FinalResultWhileCollectingKeepsThePause",
                   {"on", "say hey zoq what time is it", "wait 200", "final hey zoq what time is it",
                    "wait 500", "tasks 2", "wait 999", "sent 0", "wait 1", "sent 1"},
                   {"what time is it"}, true, true, false},
        // Binding again delivers the current value and starts afresh; the replaced task's end
        // must not set off a chain of restarts.
        Transcript{"BindingTwiceReplacesTheSubscription",
                   {"on", "bind", "tasks 2", "wait 10000", "tasks 2", "off", "on", "tasks 3"},
                   {}, true, true, false},
        Transcript{"StopPhraseThankYou", {"on", "say thank you that's enough"}, {}, false, false,
                   false, {"Stop phrase detected: thank you that's enough"}},
        Transcript{"StopPhraseThanks", {"on", "say ok thanks that's enough"}, {}, false, false,
                   false, {"Stop phrase detected: thanks that's enough"}},
        Transcript{"StopPhraseWithACommaFallsToTheThird",
                   {"on", "say well thank you, that's enough for today"}, {}, false, false, false,
                   {"Stop phrase detected: that's enough"}},
        Transcript{"StopPhraseStopListening", {"on", "say please stop listening now"}, {}, false,
                   false, false, {"Stop phrase detected: stop listening"}},
        Transcript{"StopPhraseGoodbye", {"on", "say goodbye zoq"}, {}, false, false, false,
                   {"Stop phrase detected: goodbye zoq"}},
        Transcript{"StopPhraseByeInConversation",
                   {"on", "say hey zoq what time is it", "wait 2500", "say ok bye zoq", "wait 3000"},
                   {"what time is it"}, false, false, false, {"Stop phrase detected: bye zoq"}},
        Transcript{"StopPhraseBeatsTheWakePhrase",
                   {"on", "say hey zoq stop listening", "wait 3000"}, {}, false, false, false,
                   {"Stop phrase detected: stop listening"}}));

// A fresh state has the switch off, and binding delivers that value at once, so the one line comes
// from the stop path. The comparison covers the stamp, the tag, the newline and that nothing else
// was written.
TEST(VoiceService, BindingWithTheSwitchOffStopsOnceAndLogsTheLine)
{
    Rig rig;
    rig.bind();
    QFile f(rig.logPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[2026-03-04 05:06:07 +0000] [Voice] stopListening called\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.logPath()).constData(), &st), 0);
    // The mask leaves the permission bits: the owner may read and write, and nobody else may do
    // anything, since the log can hold what was said.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The three lines show that the start adds to the file that the bind began. The second half swaps
// the log for a symbolic link and makes the service log again.
TEST(VoiceService, LogAppendsAndDoesNotFollowALink)
{
    Rig rig;
    rig.bind();
    rig.mic(true);
    EXPECT_EQ(rig.logMessages(),
              (QStringList{QStringLiteral("stopListening called"),
                           QStringLiteral("startListening called, isListening=false, "
                                          "tapInstalled=false, engineRunning=false"),
                           QStringLiteral("now listening")}));

    const QString target = rig.dir.filePath(QStringLiteral("other-file"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep me\n");
    t.close();
    // The log has to go first, because QFile::link does not replace an existing name.
    ASSERT_TRUE(QFile::remove(rig.logPath()));
    ASSERT_TRUE(QFile::link(target, rig.logPath()));
    // Switching off logs a line, so this is the write that meets the link; the file behind it must
    // keep its old contents.
    rig.mic(false);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep me\n"));
}

// The stop phrase comes while a command is already waiting for its pause. The 5000 ms go well past
// the 1500 ms at which that command would have been sent, so an empty list means it was dropped
// and not just late.
TEST(VoiceService, StopPhraseTurnsTheSwitchOffAndStopsTwice)
{
    Rig rig;
    rig.bind();
    rig.mic(true);
    rig.say(QStringLiteral("hey zoq what time is it"));
    rig.say(QStringLiteral("hey zoq what time is it stop listening"));
    rig.scheduler->advance(5000);
    EXPECT_TRUE(rig.commands.isEmpty());
    EXPECT_FALSE(rig.state.isMicEnabled());
    EXPECT_FALSE(rig.service->shouldListen());
    EXPECT_EQ(rig.logCount(QStringLiteral("stopListening called")), 3); // bind, subscription, direct
    EXPECT_FALSE(rig.audio->running);
    EXPECT_FALSE(rig.audio->tap);
}

TEST(VoiceService, WithoutOnCommandTheCommandIsDroppedAndListeningResumes)
{
    Rig rig;
    rig.service->onCommand = nullptr;
    rig.bind();
    rig.mic(true);
    rig.say(QStringLiteral("hey zoq what time is it"));
    // 1500 ms of pause and 1000 ms until the restart, so the second task is started exactly at the
    // end of this step. The dropped command must still end the first request and lead to the
    // restart.
    rig.scheduler->advance(2500);
    EXPECT_EQ(rig.recognizer->tasks.size(), 2u);
    EXPECT_TRUE(rig.recognizer->requests.front()->ended);
    EXPECT_TRUE(rig.service->isListening());
}

// Sound must go to the request of the start that installed the tap. The two buffers differ in
// length and content, so a mix-up shows: the first request must stay at 2048 bytes after the
// second buffer has come in.
TEST(VoiceService, TapFeedsTheRequestOfItsOwnStart)
{
    Rig rig;
    rig.bind();
    rig.mic(true);
    ASSERT_TRUE(rig.audio->tap);
    EXPECT_EQ(rig.audio->tapFrames, 1024);
    rig.audio->tap(QByteArray(2048, '\1'));
    rig.task()->finish();
    // The restart after a finished task comes at 500 ms and puts a new tap in place; the next call
    // goes through that one.
    rig.scheduler->advance(500);
    rig.audio->tap(QByteArray(10, '\2'));
    ASSERT_EQ(rig.recognizer->requests.size(), 2u);
    EXPECT_EQ(rig.recognizer->requests[0]->audio.size(), 2048);
    EXPECT_EQ(rig.recognizer->requests[1]->audio, QByteArray(10, '\2'));
}

TEST(VoiceService, RefusedPermissionsStartNothingAndAreAskedAgain)
{
    // Each round refuses exactly one of the two: speechGranted takes the value of micRefused, so
    // speech is granted when the microphone is not, and the other way round.
    for (const bool micRefused : {true, false}) {
        SCOPED_TRACE(micRefused ? "microphone refused" : "speech refused");
        Rig rig;
        rig.audio->micGranted = !micRefused;
        rig.recognizer->speechGranted = micRefused;
        rig.bind();
        rig.mic(true);
        EXPECT_EQ(rig.logCount(QStringLiteral("permissions denied")), 1);
        // The microphone is asked for first, and its refusal ends the attempt before the
        // recognizer is asked.
        EXPECT_EQ(rig.recognizer->authorizationAsks, micRefused ? 0 : 1);
        EXPECT_TRUE(rig.recognizer->tasks.empty());
        EXPECT_FALSE(rig.service->isListening());
        EXPECT_FALSE(rig.state.isMicEnabled());
        EXPECT_EQ(rig.service->unavailableReason(), QStringLiteral("microphone not allowed"));
        // This counts as a new start only because the refusal turned the switch off. The
        // microphone is asked for again, so a refusal is not remembered, unlike a grant.
        rig.mic(true);
        EXPECT_EQ(rig.audio->permissionAsks, 2);
        EXPECT_EQ(rig.logCount(QStringLiteral("permissions denied")), 2);
    }
}

// Holds the answer back so that the switch can go off between question and answer. The service
// must look at the switch again when the answer comes, or it would start listening after the user
// had turned it off.
TEST(VoiceService, SwitchOffWhileAskingGivesUpAfterThePermission)
{
    Rig rig;
    rig.audio->deferPermission = true;
    rig.bind();
    rig.mic(true);
    rig.mic(false);
    ASSERT_TRUE(rig.audio->deferredAnswer);
    rig.audio->deferredAnswer(true);
    // The answer is given by the test itself and not through a Rig helper, so the work that
    // follows from it has to be run here.
    rig.scheduler->settle();
    EXPECT_EQ(rig.logCount(QStringLiteral("shouldListen became false during permission request")), 1);
    EXPECT_TRUE(rig.recognizer->tasks.empty());
    // Granted once: the next start asks no more.
    rig.audio->deferPermission = false;
    rig.mic(true);
    EXPECT_EQ(rig.audio->permissionAsks, 1);
    EXPECT_EQ(rig.recognizer->tasks.size(), 1u);
}

TEST(VoiceService, StartFailuresAreLoggedAndTurnTheSwitchBackOffSayingWhy)
{
    struct Case
    {
        const char *name;
        // Breaks one thing in the fakes before the bind, so the first start already meets it.
        std::function<void(Rig &)> arrange;
        QString logged;
        // Whether the logged message also goes to standard output; in the cases below only a
        // failed engine start does.
        bool printed;
        QString reason;
    };
    // A rate of zero and a channel count of zero are both refused as a format. Without a text of
    // its own, a missing microphone and a missing sound server log the same line, and only the
    // reason given to the user tells them apart.
    const std::vector<Case> cases = {
        {"no recognizer", [](Rig &r) { r.recognizer->available = false; },
         QStringLiteral("recognizer not available"), false, QStringLiteral("no speech recognizer")},
        {"no usable format", [](Rig &r) { r.audio->format = {0, 1}; },
         QStringLiteral("invalid audio format"), false, QStringLiteral("microphone unusable")},
        {"no channels", [](Rig &r) { r.audio->format = {16000, 0}; },
         QStringLiteral("invalid audio format"), false, QStringLiteral("microphone unusable")},
        {"no microphone", [](Rig &r) { r.audio->fail(AudioStartProblem::noMicrophone); },
         QStringLiteral("engine start failed: no audio input device"), true, QStringLiteral("no microphone")},
        {"no sound server", [](Rig &r) { r.audio->fail(AudioStartProblem::noSoundServer); },
         QStringLiteral("engine start failed: no audio input device"), true, QStringLiteral("no sound server")},
        {"device fails", [](Rig &r) { r.audio->fail(AudioStartProblem::unusable, QStringLiteral("busy")); },
         QStringLiteral("engine start failed: busy"), true, QStringLiteral("microphone unusable")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        rig.bind();
        QSignalSpy listening(rig.service.get(), &VoiceService::isListeningChanged);
        // Capturing starts after the bind and covers this one start, so the output can be compared
        // whole: the message and a newline, or nothing.
        testing::internal::CaptureStdout();
        rig.mic(true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.logCount(c.logged), 1);
        EXPECT_EQ(out, c.printed ? c.logged.toStdString() + "\n" : std::string());
        // Nothing is left listening: the tap goes with the switch.
        EXPECT_FALSE(rig.audio->tap);
        EXPECT_TRUE(rig.recognizer->tasks.empty());
        // Zero signals mean that listening never went on; a short on and off would have counted
        // two.
        EXPECT_EQ(listening.count(), 0);
        EXPECT_FALSE(rig.state.isMicEnabled());
        EXPECT_EQ(rig.service->unavailableReason(), c.reason);
        // Trying again clears the reason; it comes back when the new start fails as well.
        QSignalSpy reasons(rig.service.get(), &VoiceService::unavailableReasonChanged);
        rig.mic(true);
        // One change to empty and one back. A reason that simply stayed in place would give none,
        // although the text at the end would be the same.
        EXPECT_EQ(reasons.count(), 2);
        EXPECT_EQ(rig.service->unavailableReason(), c.reason);
    }
}

// Here the first start works and the device is lost later, so the failure comes from the service's
// own restart and not from the switch. It must end as a failed first start does: switch off,
// reason set, no further tries.
TEST(VoiceService, ARestartThatCannotListenTurnsTheSwitchOffUntilTurnedOnAgain)
{
    Rig rig;
    rig.bind();
    rig.mic(true);
    FakeTask *first = rig.task();
    rig.audio->fail(AudioStartProblem::noMicrophone, QStringLiteral("device lost"));
    testing::internal::CaptureStdout();
    first->finish();
    rig.scheduler->advance(500);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "engine start failed: device lost\n");
    EXPECT_FALSE(rig.service->isListening());
    EXPECT_FALSE(rig.state.isMicEnabled());
    EXPECT_EQ(rig.service->unavailableReason(), QStringLiteral("no microphone"));
    EXPECT_EQ(rig.logMessages().last(), QStringLiteral("stopListening called"));

    // A late error of the earlier task starts nothing; the switch does, once the device is back.
    rig.audio->startError.clear();
    // An error normally leads to a restart after 500 ms. The switch is off by now, so the task
    // count must still be 1 after that time, even though the device would work again.
    first->handler(std::nullopt, QStringLiteral("cancelled"));
    rig.scheduler->advance(500);
    EXPECT_EQ(rig.recognizer->tasks.size(), 1u);
    rig.mic(true);
    EXPECT_TRUE(rig.service->isListening());
    EXPECT_EQ(rig.recognizer->tasks.size(), 2u);
    EXPECT_EQ(rig.service->unavailableReason(), QString());
}

// The deferred permission holds the service between switched on and listening. In that gap the
// tooltip already follows the switch while the light still waits for the service.
TEST(VoiceService, TheMicButtonsLightOnlyWhileTheServiceListens)
{
    Rig rig;
    rig.audio->deferPermission = true;
    rig.bind();
    ChatInputBar bar(&rig.state, nullptr);
    CollapsedView collapsed(&rig.state, nullptr, nullptr);
    const std::vector<TooltipButton *> buttons{bar.voiceButton(), collapsed.voiceButton()};
    // Both buttons are counted together, so 0 and 2 are the only right answers; 1 would mean that
    // the two views disagree.
    auto lit = [&] {
        int n = 0;
        for (TooltipButton *b : buttons)
            n += b->isActive() ? 1 : 0;
        return n;
    };
    rig.mic(true);
    // Switched on, still asking for the microphone: not yet listening, so not lit.
    EXPECT_EQ(lit(), 0);
    EXPECT_EQ(bar.voiceButton()->hostView()->tooltipText(), QStringLiteral("Disable voice (Hey ZOQ)"));
    rig.audio->deferredAnswer(true);
    rig.scheduler->settle();
    ASSERT_TRUE(rig.service->isListening());
    EXPECT_EQ(lit(), 2);
    rig.say(QStringLiteral("stop listening"));
    EXPECT_EQ(lit(), 0);
    EXPECT_EQ(collapsed.voiceButton()->hostView()->tooltipText(), QStringLiteral("Enable voice"));
}

// Which of these libraries this process has mapped.
QStringList mappedOf(const QStringList &names)
{
    // On Linux this lists the files mapped into the process with their paths. The slash before the
    // name ties the match to the start of a file name, while its end stays open, so "libpulse.so"
    // also matches "libpulse.so.0". The result keeps the order of names, which lets a caller
    // compare it with the full list.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(maps.readAll());
    QStringList found;
    for (const QString &name : names) {
        if (text.contains(QLatin1Char('/') + name))
            found << name;
    }
    return found;
}

const QStringList kVoiceLibraries = {QStringLiteral("libzoq_voice.so"), QStringLiteral("libQt6Multimedia.so"),
                                     QStringLiteral("libpocketsphinx.so"), QStringLiteral("libpulse.so")};

// The service as the app makes it, logging into dir.
struct AppRig
{
    // The log path has to come before the bind, which writes to the log. The service is the last
    // member and so is destroyed first, while the state and the folder still exist.
    AppRig()
    {
        service.setLogPathForTesting(dir.filePath(QStringLiteral("voice.log")));
        service.bind(&state);
    }
    QString voiceLog() const
    {
        QFile f(dir.filePath(QStringLiteral("voice.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
    AppState state;
    VoiceService service;
};

TEST(VoiceModule, TheMicrophoneAndRecognizerLoadOnlyWhenListeningStarts)
{
    // No sound server is reachable here (see CMakeLists.txt): the start ends at the microphone.
    testsupport::LogCapture errors;
    AppRig rig;
    // Gives the event loop time, so that a load put off until after the bind would show in the
    // next check. The check sees the whole process, including a library that an earlier test in it
    // left mapped.
    QTest::qWait(50);
    EXPECT_EQ(mappedOf(kVoiceLibraries), QStringList()) << "loaded before the microphone was switched on";

    testing::internal::CaptureStdout();
    rig.state.setIsMicEnabled(true);
    // Waits in real time for either line that can end the start, for at most 20 seconds.
    const bool ended = QTest::qWaitFor([&] {
        return rig.voiceLog().contains(QLatin1String("engine start failed")) ||
               rig.voiceLog().contains(QLatin1String("recognizer not available"));
    }, 20000);
    // Ends the capture before the ASSERT, which may leave the test: gtest allows one capture of
    // standard output at a time, and one left open would break the next.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << rig.voiceLog().toStdString();
    EXPECT_EQ(mappedOf(kVoiceLibraries), kVoiceLibraries);
    EXPECT_EQ(errors.lines, QStringList());
    EXPECT_FALSE(rig.service.isListening());
}

TEST(VoiceModule, WithoutTheModuleListeningDoesNotStartAndSaysWhyOnce)
{
    QTemporaryDir empty;
    // The path lies in an empty folder, so loading must fail. It is set before the service is
    // made, as the first start already looks for the module.
    voicemodule::setModulePathForTesting(empty.filePath(QStringLiteral("libzoq_voice.so")));
    testsupport::LogCapture errors;
    {
        AppRig rig;
        // Two tries, because the log gets a line for each while the error output gets one in all.
        // The second try starts only because the first turned the switch off again.
        for (int round = 0; round < 2; ++round) {
            rig.state.setIsMicEnabled(true);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return rig.voiceLog().count(QLatin1String("[Voice] voice module unavailable, not listening")) == round + 1;
            }, 5000));
            EXPECT_FALSE(rig.service.isListening());
            EXPECT_FALSE(rig.state.isMicEnabled());
            EXPECT_EQ(rig.service.unavailableReason(), QStringLiteral("no speech recognizer"));
        }
    }
    // ASSERT, because first() below needs an element.
    ASSERT_EQ(errors.lines.size(), 1) << errors.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors.lines.first().startsWith(QLatin1String("Voice commands unavailable: "))) << errors.lines.first().toStdString();
    EXPECT_EQ(mappedOf(kVoiceLibraries), QStringList());
    // The path was set through a free function and outlives the rig, so it is put back for
    // whatever runs next in this process.
    voicemodule::setModulePathForTesting(QString());
}

} // namespace
