#pragma once

class AudioSource;
class SpeechRecognizer;

// The voice module (libzoq_voice.so beside the executable) carries the microphone and the
// offline recognizer with the libraries they need (Qt Multimedia, the sound server's client,
// pocketsphinx and its numerics), so that none of them is loaded until listening first starts.
// It exports one entry of this type under this name; the caller owns what it makes.
namespace voicemodule {

struct Parts
{
    AudioSource *audio = nullptr;
    SpeechRecognizer *recognizer = nullptr;
};

using Entry = Parts (*)();
inline constexpr char kEntryName[] = "zoq_create_voice_parts";

} // namespace voicemodule
