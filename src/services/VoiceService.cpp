/*
 * Turns a microphone switch on an AppState into recognised commands. bind() follows the switch
 * and, when it goes on, a start passes through three gates in turn: the voice module's parts, the
 * permissions, then the recognizer and audio format. After that the audio tap feeds a request, and
 * the task's results are queued to handleResult(), which looks for stop phrases, a wake phrase and
 * a command. A command goes out once no new text has come for a pause, and recognition is then
 * restarted. State is changed on the GUI thread, and numbered tasks keep late results of an ended
 * task from disturbing its successor.
 */
#include "services/VoiceService.h"

#include "models/AppState.h"
#include "platform/AudioSource.h"
#include "platform/SpeechRecognizer.h"
#include "services/VoiceModuleLoader.h"
#include "utilities/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Delays on Qt timers; precise, because the command pause is part of the behaviour.
class QtVoiceScheduler : public VoiceScheduler
{
public:
    // Delays still pending are dropped without their functions being called.
    ~QtVoiceScheduler() override { qDeleteAll(m_timers); }
    quint64 schedule(int ms, std::function<void()> fn) override
    {
        // Ids start at 1, which leaves 0 free to mean "nothing scheduled" in m_commandPause.
        const quint64 id = ++m_next;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
            // The entry goes before fn runs, so a cancel() of this id from inside fn finds
            // nothing. The timer must be deleted later, not here: it is still emitting, and its
            // connection owns the lambda that holds fn.
            if (QTimer *t = m_timers.take(id))
                t->deleteLater();
            fn();
        });
        m_timers.insert(id, timer);
        timer->start(ms);
        return id;
    }
    void cancel(quint64 id) override
    {
        // An id that has already fired or was cancelled is no longer in the map, so cancelling it
        // again does nothing.
        if (QTimer *t = m_timers.take(id)) {
            t->stop();
            t->deleteLater();
        }
    }

private:
    quint64 m_next = 0;
    QHash<quint64, QTimer *> m_timers;
};

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Which service follows which state's switch (GUI thread only).
QHash<const AppState *, QPointer<VoiceService>> &bindings()
{
    // The key serves only as an address and is not dereferenced. A QPointer value reads as null
    // once its service has been destroyed.
    static QHash<const AppState *, QPointer<VoiceService>> map;
    return map;
}

QString reasonFor(AudioStartProblem problem)
{
    switch (problem) {
    case AudioStartProblem::noSoundServer:
        return QStringLiteral("no sound server");
    case AudioStartProblem::noMicrophone:
        return QStringLiteral("no microphone");
    case AudioStartProblem::unusable:
        break;
    }
    return QStringLiteral("microphone unusable");
}
} // namespace

// Starts with no audio and no recognizer; the flag set here makes the first startListening() fetch
// them from the module.
VoiceService::VoiceService(QObject *parent)
    : VoiceService(nullptr, nullptr, std::make_unique<QtVoiceScheduler>(), parent)
{
    m_partsFromModule = true;
}

// A null scheduler is replaced by the Qt one, so the other methods use m_scheduler without a
// check. m_audio and m_recognizer get no such default and may stay null.
VoiceService::VoiceService(std::unique_ptr<AudioSource> audio,
                           std::unique_ptr<SpeechRecognizer> recognizer,
                           std::unique_ptr<VoiceScheduler> scheduler, QObject *parent)
    : QObject(parent), m_audio(std::move(audio)), m_recognizer(std::move(recognizer)),
      m_scheduler(scheduler ? std::move(scheduler) : std::make_unique<QtVoiceScheduler>()),
      m_logPath(defaultLogPath())
{
}

VoiceService::~VoiceService()
{
    // The switch and the state are cut off first, so that neither can call into a service that is
    // half torn down.
    disconnect(m_micConnection);
    disconnect(m_stateGoneConnection);
    // Another service may have bound itself to the same state since; its entry must stay, so only
    // our own is removed.
    if (m_boundAppState && bindings().value(m_boundAppState) == this)
        bindings().remove(m_boundAppState);
    if (m_commandPause)
        m_scheduler->cancel(m_commandPause);
    if (m_request)
        m_request->endAudio();
    if (m_task)
        m_task->cancel();
    if (m_audio) {
        m_audio->stop();
        m_audio->removeTap();
    }
    // The recognizer's worker is joined here, before anything its handlers could reach goes.
    m_task.reset();
    m_request.reset();
    m_recognizer.reset();
    m_audio.reset();
}

// The entries must be lower case, because handleResult() lowers the text before it is searched.
const QStringList &VoiceService::wakeWords()
{
    static const QStringList words = {
        QStringLiteral("hey zoq"), QStringLiteral("hey zoc"), QStringLiteral("hey zokey"),
        QStringLiteral("hey zoque"), QStringLiteral("a zoq"), QStringLiteral("hey z o q"),
    };
    return words;
}

// Matched anywhere in the lower-cased text. Each phrase has the same effect; the longer forms that
// contain "that's enough" stand before it, so the log names the fuller one.
const QStringList &VoiceService::stopPhrases()
{
    static const QStringList phrases = {
        QStringLiteral("thank you that's enough"), QStringLiteral("thanks that's enough"),
        QStringLiteral("that's enough"), QStringLiteral("stop listening"),
        QStringLiteral("goodbye zoq"), QStringLiteral("bye zoq"),
    };
    return phrases;
}

QString VoiceService::defaultLogPath()
{
    return QStringLiteral("/tmp/zoq-voice.log");
}

void VoiceService::setIsListening(bool v)
{
    if (m_isListening == v)
        return;
    m_isListening = v;
    Q_EMIT isListeningChanged();
}

// Like the other setters, it stores the value before it signals and stays silent when nothing
// changed, so a slot reads the new value and repeated resets cause no updates.
void VoiceService::setWakeWordDetected(bool v)
{
    if (m_wakeWordDetected == v)
        return;
    m_wakeWordDetected = v;
    Q_EMIT wakeWordDetectedChanged();
}

VoiceService *VoiceService::boundTo(const AppState *appState)
{
    // value() returns a null pointer for a state without a service and, unlike operator[], adds no
    // entry.
    return bindings().value(appState);
}

void VoiceService::setUnavailableReason(const QString &reason)
{
    if (m_unavailableReason == reason)
        return;
    m_unavailableReason = reason;
    Q_EMIT unavailableReasonChanged();
}

void VoiceService::bind(AppState *appState)
{
    if (m_boundAppState && bindings().value(m_boundAppState) == this)
        bindings().remove(m_boundAppState);
    m_boundAppState = appState;
    disconnect(m_stateGoneConnection);
    if (appState) {
        bindings().insert(appState, this);
        // A state that goes first takes its entry with it: its address may be a new state's.
        m_stateGoneConnection = connect(appState, &QObject::destroyed, this,
                                        [key = static_cast<const AppState *>(appState)] { bindings().remove(key); });
    }
    disconnect(m_micConnection);
    // Forgetting the last value lets the new state's switch take effect at the end of this method
    // even when it equals the old state's.
    m_lastMicValue.reset();
    if (!appState)
        return;
    m_micConnection = connect(appState, &AppState::isMicEnabledChanged, this, [this] {
        if (m_boundAppState)
            onMicEnabled(m_boundAppState->isMicEnabled());
    });
    onMicEnabled(appState->isMicEnabled());
}

void VoiceService::onMicEnabled(bool enabled)
{
    // An empty optional equals neither true nor false, so the first value after bind() always gets
    // through, while a repeated one is ignored.
    if (m_lastMicValue == enabled)
        return;
    m_lastMicValue = enabled;
    m_shouldListen = enabled;
    if (enabled) {
        setUnavailableReason(QString());
        QPointer<VoiceService> self(this);
        // The start waits for the next turn of the event loop. If the switch goes off before that,
        // m_shouldListen is false by then and continueStart() turns back.
        m_scheduler->schedule(0, [self] {
            if (self)
                self->startListening();
        });
    } else {
        stopListening();
    }
}

// Asks for the microphone first and for recognition only if that was allowed and there is a
// recognizer. When the service is destroyed before the answers arrive, done is not called at all.
void VoiceService::requestPermissions(std::function<void(bool)> done)
{
    // Answers may come on any thread; each resumes the start on the GUI thread, once.
    QPointer<VoiceService> self(this);
    auto onGuiThread = [self](std::function<void()> fn) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(fn), Qt::QueuedConnection);
    };
    if (!m_audio) {
        // Queued even though the answer is already known, so that done never runs inside this
        // call.
        onGuiThread([done] { done(false); });
        return;
    }
    m_audio->requestRecordPermission([self, onGuiThread, done](bool mic) {
        onGuiThread([self, done, mic] {
            if (!self)
                return;
            if (!mic || !self->m_recognizer) {
                done(false);
                return;
            }
            self->m_recognizer->requestAuthorization([self, done](bool speech) {
                if (self)
                    QMetaObject::invokeMethod(self.data(), [done, speech] { done(speech); },
                                              Qt::QueuedConnection);
            });
        });
    });
}

void VoiceService::loadPartsThenStart()
{
    // A start requested during loading needs no queue of its own: the end of the loading looks at
    // m_shouldListen and starts then.
    if (m_partsLoading)
        return;
    m_partsLoading = true;
    vlog(QStringLiteral("loading the voice module"));
    // Loading maps the sound and speech libraries from disk: not on the GUI thread. The answer
    // comes back through the application object, which outlives the service.
    QPointer<VoiceService> self(this);
    // The capture evaluates modulePath() here, on the GUI thread where it belongs; only load()
    // runs in the pool.
    QThreadPool::globalInstance()->start([self, path = voicemodule::modulePath()] {
        const voicemodule::Entry entry = voicemodule::load(path);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, entry] {
            if (!self)
                return;
            self->m_partsLoading = false;
            // Cleared whether or not the module loaded, so this service tries only once. A failure
            // is remembered in m_moduleMissing, and later starts give up at once.
            self->m_partsFromModule = false;
            if (entry) {
                const voicemodule::Parts parts = entry();
                // The service takes ownership of both parts. With the service gone, the check
                // above returns before entry() is called, so no parts are made that nobody owns.
                self->m_audio.reset(parts.audio);
                self->m_recognizer.reset(parts.recognizer);
            } else {
                self->m_moduleMissing = true;
            }
            // The switch may have gone off while the module was loading. With the module missing,
            // this call is what reports the reason and turns the switch back.
            if (self->m_shouldListen)
                self->startListening();
        }, Qt::QueuedConnection);
    });
}

void VoiceService::startListening()
{
    if (m_partsFromModule) {
        loadPartsThenStart();
        return;
    }
    if (m_moduleMissing) {
        vlog(QStringLiteral("voice module unavailable, not listening"));
        giveUp(QStringLiteral("no speech recognizer"));
        return;
    }
    vlog(QStringLiteral("startListening called, isListening=%1, tapInstalled=%2, engineRunning=%3")
             .arg(boolText(m_isListening), boolText(m_tapInstalled),
                  boolText(m_audio && m_audio->isRunning())));
    // Only a grant is remembered, for the life of the service. After a refusal the next start asks
    // again.
    if (!m_permissionsGranted) {
        QPointer<VoiceService> self(this);
        requestPermissions([self](bool granted) {
            if (!self)
                return;
            if (!granted) {
                self->vlog(QStringLiteral("permissions denied"));
                // If the switch went off while the question was open, the refusal is only logged:
                // there is nothing to turn off and no reason to show.
                if (self->m_shouldListen)
                    self->giveUp(QStringLiteral("microphone not allowed"));
                return;
            }
            self->m_permissionsGranted = true;
            self->continueStart();
        });
        return;
    }
    continueStart();
}

// Does the actual start, and also each restart, by ending what the previous one left before
// building anew. The order matters: old task, engine and tap go first, then the format is read,
// the tap installed, the engine started and the task created. Each failure ends in giveUp(), which
// undoes the steps already taken.
void VoiceService::continueStart()
{
    if (!m_shouldListen) {
        vlog(QStringLiteral("shouldListen became false during permission request"));
        return;
    }
    if (!m_recognizer || !m_recognizer->isAvailable()) {
        vlog(QStringLiteral("recognizer not available"));
        giveUp(QStringLiteral("no speech recognizer"));
        return;
    }
    cleanupRecognition();
    m_request = m_recognizer->makeRequest();

    if (m_audio->isRunning())
        m_audio->stop();
    if (m_tapInstalled) {
        m_audio->removeTap();
        m_tapInstalled = false;
    }
    const AudioFormat format = m_audio->inputFormat();
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        vlog(QStringLiteral("invalid audio format"));
        giveUp(QStringLiteral("microphone unusable"));
        return;
    }
    // The tap feeds the request made for this start, never a later one.
    m_audio->installTap(kTapBufferFrames, format,
                        [request = m_request](const QByteArray &samples) {
                            request->appendAudio(samples);
                        });
    // Noted before the engine starts, so that when start() fails the stopListening() reached
    // through giveUp() still removes the tap.
    m_tapInstalled = true;

    QString error;
    if (!m_audio->start(&error)) {
        const QString line = QStringLiteral("engine start failed: ") + error;
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
        vlog(line);
        giveUp(reasonFor(m_audio->lastStartProblem()));
        return;
    }

    setIsListening(true);
    setUnavailableReason(QString());
    m_commandSent = false;
    // Only the visible flag is reset. m_inConversationMode and m_pendingCommand outlive a restart,
    // so a conversation continues without a new wake phrase.
    setWakeWordDetected(false);
    vlog(QStringLiteral("now listening"));

    // Counts from 1, since 0 stands for "no task" in m_taskId and m_wakeTaskId.
    const quint64 id = ++m_lastTaskId;
    VoiceService *self = this;
    m_task = m_recognizer->recognitionTask(
        m_request, [self, id](std::optional<SpeechResult> result, std::optional<QString> error) {
            // Any thread: only hand the result over. The service outlives its recognizer's
            // worker, and a queued call to a deleted object is dropped.
            QMetaObject::invokeMethod(
                self, [self, id, result, error] { self->handleResult(id, result, error); },
                Qt::QueuedConnection);
        });
    // Setting this after the task was created is early enough: its results are queued, so none is
    // handled before this method returns.
    m_taskId = id;
}

void VoiceService::giveUp(const QString &reason)
{
    // The reason survives the switch going off below, because onMicEnabled() clears it only when
    // the switch goes on.
    setUnavailableReason(reason);
    m_shouldListen = false;
    // Back to off: the switch's subscription stops whatever was started (the tap, a listening
    // state left from before a restart).
    if (m_boundAppState && m_boundAppState->isMicEnabled())
        m_boundAppState->setIsMicEnabled(false);
    else
        stopListening();
}

void VoiceService::handleResult(quint64 task, std::optional<SpeechResult> result,
                                std::optional<QString> error)
{
    // Results already queued when listening stopped or a command was sent are dropped here.
    if (!m_isListening || m_commandSent)
        return;
    if (result) {
        processTranscription(result->text.toLower(), task);
        // A partial result ends here and the task runs on. A final one, or any error, goes on to
        // replace the task.
        if (!error && !result->isFinal)
            return;
    }
    if (!result && !error)
        return;
    // Checked again because processTranscription() may just have met a stop phrase and stopped
    // everything; a restart would undo that.
    if (!m_isListening || m_commandSent)
        return;
    // The end of a task that a newer one already replaced is no reason to restart that newer
    // one; otherwise each restart's cancellation would start the next, for ever.
    if (m_taskId != 0 && m_taskId != task)
        return;
    // Ends the recognition only. A running command pause and its pending command are left alone,
    // so a command whose task has just finished is still sent.
    cleanupRecognition();
    QPointer<VoiceService> self(this);
    m_scheduler->schedule(kRestartAfterResultMs, [self] {
        // The command pause may run out during this delay. commandPauseElapsed() then plans its
        // own restart, and this one stands back.
        if (self && self->m_isListening && !self->m_commandSent)
            self->startListening();
    });
}

namespace {
// The first listed wake phrase in text and what follows it, trimmed; nothing when none occurs.
std::optional<QString> afterWakePhrase(const QString &text)
{
    for (const QString &wake : VoiceService::wakeWords()) {
        const qsizetype at = text.indexOf(wake);
        // In "ok hey zoq open mail" the phrase is found at 3 and is 7 long, so the text from 10
        // on, trimmed, is "open mail".
        if (at >= 0)
            return text.mid(at + wake.size()).trimmed();
    }
    return std::nullopt;
}
} // namespace

void VoiceService::processTranscription(const QString &text, quint64 task)
{
    if (m_commandSent)
        return;
    // Stop phrases are tried before anything else, with or without a wake phrase, so they never
    // end up in a command.
    for (const QString &phrase : stopPhrases()) {
        if (!text.contains(phrase))
            continue;
        vlog(QStringLiteral("Stop phrase detected: ") + phrase);
        m_inConversationMode = false;
        m_shouldListen = false;
        if (m_boundAppState)
            m_boundAppState->setIsMicEnabled(false);
        // With a bound state the switch has normally stopped everything already, and this second
        // call finds nothing left to stop. Without one, it does the work.
        stopListening();
        return;
    }
    if (m_inConversationMode) {
        // Results of the task that heard the wake phrase still begin with it: the command is
        // what follows it, as it was when the phrase was first heard.
        std::optional<QString> command;
        if (task != 0 && task == m_wakeTaskId)
            command = afterWakePhrase(text);
        if (!command)
            command = text.trimmed();
        if (command->isEmpty())
            return;
        // Replaced, not appended to, since a later result restates the text: "open" followed by
        // "open mail" leaves "open mail".
        m_pendingCommand = *command;
        restartCommandPause();
        return;
    }
    const std::optional<QString> rest = afterWakePhrase(text);
    // A wake phrase with nothing after it changes no state; a later result of the same task that
    // carries more words will match again.
    if (!rest || rest->isEmpty())
        return;
    setWakeWordDetected(true);
    m_inConversationMode = true;
    // Remembered so that the phrase is cut from this task's results only. If task 1 hears "hey zoq
    // open mail", the command is "open mail"; if task 2 then hears "close it", the whole text is
    // the command.
    m_wakeTaskId = task;
    m_pendingCommand = *rest;
    restartCommandPause();
}

// Each new piece of text starts the wait afresh. With results at 0 and 900 ms, the command goes
// out at 2400 ms, not at 1500.
void VoiceService::restartCommandPause()
{
    if (m_commandPause)
        m_scheduler->cancel(m_commandPause);
    QPointer<VoiceService> self(this);
    m_commandPause = m_scheduler->schedule(kCommandPauseMs, [self] {
        if (self)
            self->commandPauseElapsed();
    });
}

void VoiceService::commandPauseElapsed()
{
    // The timer has fired and its id is spent.
    m_commandPause = 0;
    if (m_commandSent || !m_pendingCommand || m_pendingCommand->isEmpty())
        return;
    // Set before the callback, so results handled while onCommand runs are ignored.
    m_commandSent = true;
    // A copy, because onCommand may lead to stopListening(), which clears m_pendingCommand.
    const QString command = *m_pendingCommand;
    if (onCommand)
        onCommand(command);
    m_pendingCommand.reset();
    cleanupRecognition();
    QPointer<VoiceService> self(this);
    // The restart shares m_commandPause with the pause itself, so stopListening() and the
    // destructor cancel whichever of the two is waiting.
    m_commandPause = m_scheduler->schedule(kRestartAfterCommandMs, [self] {
        if (!self)
            return;
        self->m_commandPause = 0;
        if (self->m_isListening) {
            self->m_commandSent = false;
            self->startListening();
        }
    });
}

// Leaves m_shouldListen and the switch as they are; callers that want listening to stay off change
// those themselves. May be called when nothing is running.
void VoiceService::stopListening()
{
    vlog(QStringLiteral("stopListening called"));
    setIsListening(false);
    if (m_commandPause) {
        m_scheduler->cancel(m_commandPause);
        m_commandPause = 0;
    }
    m_pendingCommand.reset();
    m_commandSent = false;
    setWakeWordDetected(false);
    m_inConversationMode = false;
    m_wakeTaskId = 0;
    cleanupRecognition();
    if (m_audio && m_audio->isRunning())
        m_audio->stop();
    if (m_tapInstalled) {
        // An installed tap implies that m_audio exists, since only continueStart() sets the flag,
        // after using it.
        m_audio->removeTap();
        m_tapInstalled = false;
    }
}

void VoiceService::cleanupRecognition()
{
    if (m_request) {
        m_request->endAudio();
        m_request.reset();
    }
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    // From here on no task counts as current, until continueStart() creates the next.
    m_taskId = 0;
}

// Opens and closes the file for each line. A line that cannot be written is dropped silently, so
// logging never holds up a start or a stop with an error.
void VoiceService::vlog(const QString &message)
{
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line =
        (QStringLiteral("[") + stamp + QStringLiteral(" +0000] [Voice] ") + message
         + QLatin1Char('\n'))
            .toUtf8();
    // A fixed name in the shared /tmp: never follow a link planted there, keep the file private
    // and write only to a regular file of our own.
    const int fd = ::open(QFile::encodeName(m_logPath).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        const char *p = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            // write() may take only part of the line: of 80 bytes it may accept 50, and the next
            // round sends the other 30.
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
    }
    ::close(fd);
}
