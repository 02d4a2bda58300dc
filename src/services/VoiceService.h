#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppState;

// Listens after the wake phrase and hands spoken commands to onCommand.
class VoiceService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool wakeWordDetected READ wakeWordDetected NOTIFY wakeWordDetectedChanged)

public:
    explicit VoiceService(QObject *parent = nullptr);
    ~VoiceService() override;

    // Listening follows appState's isMicEnabled; a later call replaces the binding.
    void bind(AppState *appState);
    bool isListening() const { return m_isListening; }
    bool wakeWordDetected() const { return m_wakeWordDetected; }
    bool shouldListen() const { return m_shouldListen; }

    std::function<void(const QString &)> onCommand;

Q_SIGNALS:
    void isListeningChanged();
    void wakeWordDetectedChanged();

protected:
    bool m_isListening = false;
    bool m_wakeWordDetected = false;
    bool m_shouldListen = false;
    QPointer<AppState> m_boundAppState;
};
