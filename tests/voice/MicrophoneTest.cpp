// The microphone through Qt Multimedia, with a private PulseAudio server whose only source is the
// monitor of a null sink: a recording played into that sink reaches the app as microphone input.
#include "VoiceFakes.h"
#include "VoiceRecordings.h"

#include "models/AppState.h"
#include "platform/AudioMicrophone.h"
#include "platform/PocketsphinxRecognizer.h"
#include "services/VoiceService.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace voicetest;

namespace {

class SoundServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            GTEST_SKIP() << "no pulseaudio here (left out next to PipeWire by the set-up)";
        // Qt connects to the server named here on first use, which comes after this.
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(socket).toLocal8Bit());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=zoqtest rate=16000 channels=1"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-remap-source source_name=zoqmic master=zoqtest.monitor")});
        ASSERT_TRUE(m_server.waitForStarted(10000)) << "pulseaudio is missing";
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));
    }
    void TearDown() override
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // Plays a recording into the null sink, in real time, as if spoken into the microphone.
    void speak(const QString &wav)
    {
        m_player.start(QStringLiteral("paplay"), {QStringLiteral("--device=zoqtest"), wav});
        ASSERT_TRUE(m_player.waitForStarted(10000));
    }
    void waitForPlayer() { m_player.waitForFinished(30000); }

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_player;
};

TEST_F(SoundServer, SpokenWakePhraseAndCommandReachOnCommand)
{
    Recordings rec(m_dir.path());
    const QString wav = rec.spoken(QStringLiteral("rms"), QStringLiteral("hey zoq, what time is it"),
                                   QStringLiteral("command"));
    ASSERT_FALSE(wav.isEmpty());

    QTemporaryDir logDir;
    AppState state;
    VoiceService service;
    service.setLogPathForTesting(logDir.filePath(QStringLiteral("voice.log")));
    QStringList commands;
    service.onCommand = [&](const QString &c) { commands << c; };
    service.bind(&state);
    state.setIsMicEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.isListening(); }, 10000));
    // The model loads with the first recognition; give it its second before speaking.
    QTest::qWait(1500);
    speak(wav);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !commands.isEmpty(); }, 20000));
    waitForPlayer();
    EXPECT_EQ(commands, QStringList{QStringLiteral("what time is it")});
    EXPECT_TRUE(service.wakeWordDetected());
}

} // namespace
