// The microphone through Qt Multimedia with no sound server to reach: no input device at all.
#include "models/AppState.h"
#include "platform/AudioMicrophone.h"
#include "services/VoiceService.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Microphone, WithoutAnInputDeviceTheEngineFailsToStart)
{
    MicrophoneAudioSource mic;
    QString error;
    EXPECT_FALSE(mic.start(&error));
    EXPECT_EQ(error, QStringLiteral("no audio input device"));
    EXPECT_FALSE(mic.isRunning());

    // The service as the app makes it: the failure is logged and printed, the switch stays on.
    QTemporaryDir dir;
    AppState state;
    VoiceService service;
    service.setLogPathForTesting(dir.filePath(QStringLiteral("voice.log")));
    service.bind(&state);
    testing::internal::CaptureStdout();
    state.setIsMicEnabled(true);
    QTest::qWait(200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "engine start failed: no audio input device\n");
    QFile log(dir.filePath(QStringLiteral("voice.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[Voice] engine start failed: no audio input device\n"));
    EXPECT_TRUE(state.isMicEnabled());
    EXPECT_FALSE(service.isListening());
}

} // namespace
