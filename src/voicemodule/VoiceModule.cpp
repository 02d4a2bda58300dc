// The entry of the voice module, loaded by the app when listening first starts.
#include "voicemodule/VoiceModule.h"

#include "platform/AudioMicrophone.h"
#include "platform/PocketsphinxRecognizer.h"

extern "C" Q_DECL_EXPORT voicemodule::Parts zoq_create_voice_parts()
{
    return {new MicrophoneAudioSource, new PocketsphinxRecognizer};
}
