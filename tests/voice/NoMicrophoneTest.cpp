// The microphone through Qt Multimedia with no sound server to reach: no input device at all.
#include "models/AppState.h"
#include "platform/AudioMicrophone.h"
#include "services/VoiceService.h"
#include "views/look/TooltipButton.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/CollapsedView.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Checks the missing device twice: first on the audio source alone, then through the service, the
// shared state and the buttons of both bars. It relies on the process finding no sound server.
TEST(Microphone, WithoutAnInputDeviceTheEngineFailsToStart)
{
    MicrophoneAudioSource mic;
    QString error;
    EXPECT_FALSE(mic.start(&error));
    EXPECT_EQ(error, QStringLiteral("no audio input device"));
    EXPECT_EQ(mic.lastStartProblem(), AudioStartProblem::noSoundServer);
    EXPECT_FALSE(mic.isRunning());

    // The service as the app makes it: the failure is logged and printed, the switch goes back
    // off, and both bars' mic buttons say why without ever having lit up.
    QTemporaryDir dir;
    AppState state;
    VoiceService service;
    service.setLogPathForTesting(dir.filePath(QStringLiteral("voice.log")));
    service.bind(&state);
    ChatInputBar bar(&state, nullptr);
    CollapsedView collapsed(&state, nullptr, nullptr);
    QList<bool> lit;
    // Direct slots run in connection order, so these run after those the bars connected while
    // being built, and record what each button shows at every change of the switch.
    for (TooltipButton *button : {bar.voiceButton(), collapsed.voiceButton()})
        QObject::connect(&state, &AppState::isMicEnabledChanged, button, [&lit, button] { lit << button->isActive(); });
    QSignalSpy listening(&service, &VoiceService::isListeningChanged);
    // Capturing has to begin before the switch goes on. The whole output is compared later, so any
    // further printed line would fail the test too.
    testing::internal::CaptureStdout();
    state.setIsMicEnabled(true);
    // The switch is polled with the event loop running, so the failure may come back at once or
    // through queued calls.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.isMicEnabled(); }, 10000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "engine start failed: no audio input device\n");
    QFile log(dir.filePath(QStringLiteral("voice.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[Voice] engine start failed: no audio input device\n"));
    EXPECT_FALSE(service.isListening());
    // Zero signals rules out even a brief change to listening, which the final value alone would
    // not show.
    EXPECT_EQ(listening.count(), 0);
    EXPECT_EQ(service.unavailableReason(), QStringLiteral("no sound server"));
    EXPECT_FALSE(lit.contains(true));
    for (TooltipButton *button : {bar.voiceButton(), collapsed.voiceButton()}) {
        EXPECT_FALSE(button->isActive());
        EXPECT_EQ(button->hostView()->tooltipText(), QStringLiteral("Voice off: no sound server"));
        EXPECT_EQ(button->button()->accessibleName(), QStringLiteral("Voice off: no sound server"));
    }
}

TEST(Microphone, ASoundServerIsLookedForWhereQtLooks)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("native"));
    // An ordinary file takes the place of the socket, with nothing listening behind it, so the
    // cases that expect true depend on the path existing and not on a server answering.
    QFile(socket).open(QIODevice::WriteOnly);
    // The variable belongs to the whole process, so its value is kept to be put back after the
    // loop.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    struct Case
    {
        QByteArray server;
        bool reachable;
    };
    // The cases cover a missing path, an existing one, one behind a machine prefix, and a list
    // whose first address is missing but whose second exists, where one hit is enough. The TCP
    // address counts as reachable although the test starts no server for it.
    const std::vector<Case> cases = {
        {"unix:/nonexistent/zoq-no-sound-server", false},
        {"unix:" + socket.toLocal8Bit(), true},
        {"{machine}unix:" + socket.toLocal8Bit(), true},
        {"/nonexistent/a " + socket.toLocal8Bit(), true},
        {"tcp:localhost:4713", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        qputenv("PULSE_SERVER", c.server);
        EXPECT_EQ(MicrophoneAudioSource::soundServerReachable(), c.reachable);
    }
    qputenv("PULSE_SERVER", saved);
}

} // namespace
