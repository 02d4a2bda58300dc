#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class AudioSource;
class SpeechRecognizer;
class SpeechRecognitionRequest;
class SpeechRecognitionTask;
struct SpeechResult;

// Runs the service's delays on the GUI thread; tests replace it to run them without waiting.
class VoiceScheduler
{
public:
    virtual ~VoiceScheduler() = default;
    // Calls fn once after ms milliseconds (0: on the next turn of the event loop).
    virtual quint64 schedule(int ms, std::function<void()> fn) = 0;
    virtual void cancel(quint64 id) = 0;
};

// Listens after the wake phrase and hands spoken commands to onCommand.
class VoiceService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool wakeWordDetected READ wakeWordDetected NOTIFY wakeWordDetectedChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY unavailableReasonChanged)

public:
    // The microphone and the offline recognizer, from the voice module, loaded (off the GUI
    // thread) when listening first starts.
    explicit VoiceService(QObject *parent = nullptr);
    // Any input, recognizer and delays; the recognizer may be null (none on this system).
    VoiceService(std::unique_ptr<AudioSource> audio, std::unique_ptr<SpeechRecognizer> recognizer,
                 std::unique_ptr<VoiceScheduler> scheduler, QObject *parent = nullptr);
    ~VoiceService() override;

    static const QStringList &wakeWords();
    static const QStringList &stopPhrases();
    static constexpr int kCommandPauseMs = 1500;
    static constexpr int kRestartAfterCommandMs = 1000;
    static constexpr int kRestartAfterResultMs = 500;
    static constexpr int kTapBufferFrames = 1024;

    // Listening follows appState's isMicEnabled; a later call replaces the binding.
    void bind(AppState *appState);
    bool isListening() const { return m_isListening; }
    bool wakeWordDetected() const { return m_wakeWordDetected; }
    bool shouldListen() const { return m_shouldListen; }
    // Why the last start gave up and turned the switch off, in a few words ("no microphone");
    // empty while listening or trying to.
    QString unavailableReason() const { return m_unavailableReason; }
    // The service that follows this state's switch, if any.
    static VoiceService *boundTo(const AppState *appState);

    std::function<void(const QString &)> onCommand;

    // Starts or restarts recognition; asks for permissions the first time.
    void startListening();
    // Stops everything and resets the command state.
    void stopListening();
    // Answers on the GUI thread: true only when both the microphone and recognition are allowed.
    void requestPermissions(std::function<void(bool)> done);

    static QString defaultLogPath();
    void setLogPathForTesting(const QString &path) { m_logPath = path; }

Q_SIGNALS:
    void isListeningChanged();
    void wakeWordDetectedChanged();
    void unavailableReasonChanged();

protected:
    bool m_isListening = false;
    bool m_wakeWordDetected = false;
    bool m_shouldListen = false;
    QPointer<AppState> m_boundAppState;

private:
    void setIsListening(bool v);
    void setWakeWordDetected(bool v);
    void onMicEnabled(bool enabled);
    void continueStart();
    // A start that cannot listen turns the switch back off and says why.
    void giveUp(const QString &reason);
    void setUnavailableReason(const QString &reason);
    // Loads the voice module and then starts; listening stays off when there is none.
    void loadPartsThenStart();
    void handleResult(quint64 task, std::optional<SpeechResult> result, std::optional<QString> error);
    void processTranscription(const QString &text, quint64 task);
    void restartCommandPause();
    void commandPauseElapsed();
    void cleanupRecognition();
    void vlog(const QString &message);

    std::unique_ptr<AudioSource> m_audio;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<VoiceScheduler> m_scheduler;
    std::shared_ptr<SpeechRecognitionRequest> m_request;
    std::shared_ptr<SpeechRecognitionTask> m_task;
    // Tells the results of the running task from late ones of tasks already ended.
    quint64 m_taskId = 0;
    quint64 m_lastTaskId = 0;
    quint64 m_wakeTaskId = 0;
    bool m_tapInstalled = false;
    QMetaObject::Connection m_micConnection;
    QMetaObject::Connection m_stateGoneConnection;
    std::optional<bool> m_lastMicValue;
    std::optional<QString> m_pendingCommand;
    quint64 m_commandPause = 0;
    bool m_commandSent = false;
    bool m_permissionsGranted = false;
    bool m_inConversationMode = false;
    // The input and the recognizer are still to come from the voice module.
    bool m_partsFromModule = false;
    bool m_partsLoading = false;
    bool m_moduleMissing = false;
    QString m_unavailableReason;
    QString m_logPath;
};
