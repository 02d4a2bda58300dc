/*
 * Feeds a WAV recording to a tap in buffers from a worker thread. The constructor loads all
 * samples into memory, start() launches play(), and stop() clears the running flag and joins the
 * thread. The tap is guarded by a mutex, while the position belongs to the worker and is carried
 * over to the next one through that join.
 */
#include "platform/AudioFileSource.h"

#include <QFile>
#include <QtEndian>

#include <chrono>

namespace {
// The samples of a PCM WAV file with 16-bit samples, or nothing.
bool readWav(const QString &path, QByteArray *samples, AudioFormat *format)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return false;
    qsizetype at = 12;
    AudioFormat fmt;
    bool pcm16 = false;
    while (at + 8 <= all.size()) {
        const QByteArray id = all.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(all.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that runs past the end makes the file unusable, except for the samples, which
        // are cut to the bytes present.
        if (body + qsizetype(size) > all.size() && id != "data")
            return false;
        if (id == "fmt " && size >= 16) {
            const auto *p = all.constData() + body;
            pcm16 = qFromLittleEndian<quint16>(p) == 1 && qFromLittleEndian<quint16>(p + 14) == 16;
            fmt.channelCount = qFromLittleEndian<quint16>(p + 2);
            fmt.sampleRate = qFromLittleEndian<quint32>(p + 4);
        } else if (id == "data") {
            // The format chunk must come before the samples, since they cannot be interpreted
            // without it.
            if (!pcm16)
                return false;
            *samples = all.mid(body, qMin<qsizetype>(size, all.size() - body));
            *format = fmt;
            return true;
        }
        // Chunks are padded to an even length, so a size of 5 moves on by 6 bytes.
        at = body + size + (size & 1);
    }
    return false;
}
} // namespace

FileAudioSource::FileAudioSource(const QString &wavPath, double speed) : m_speed(speed)
{
    if (!readWav(wavPath, &m_samples, &m_format)) {
        m_samples.clear();
        m_format = {};
    }
}

FileAudioSource::~FileAudioSource()
{
    stop();
}

void FileAudioSource::installTap(int bufferFrames, const AudioFormat &, Tap tap)
{
    std::lock_guard lock(m_tapMutex);
    m_bufferFrames = bufferFrames > 0 ? bufferFrames : 1024;
    m_tap = std::move(tap);
}

void FileAudioSource::removeTap()
{
    std::lock_guard lock(m_tapMutex);
    m_tap = nullptr;
}

bool FileAudioSource::start(QString *error)
{
    if (m_running)
        return true;
    if (m_format.sampleRate <= 0 || m_format.channelCount <= 0) {
        if (error)
            *error = QStringLiteral("no audio input device");
        return false;
    }
    m_running = true;
    m_thread = std::thread([this] { play(); });
    return true;
}

void FileAudioSource::stop()
{
    // The worker sees the flag between buffers, so this can wait for one tap call and its pause.
    // It must not be called from the tap, as the thread would join itself.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void FileAudioSource::play()
{
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    const qsizetype startAt = m_position;
    while (m_running && m_position < m_samples.size()) {
        qsizetype bytes;
        {
            // Held during the call, so once removeTap() returns the old tap is no longer running.
            // The tap must not install or remove taps itself.
            std::lock_guard lock(m_tapMutex);
            bytes = qsizetype(m_bufferFrames) * m_format.channelCount * 2;
            const QByteArray chunk = m_samples.mid(m_position, bytes);
            if (m_tap)
                m_tap(chunk);
        }
        m_position += bytes;
        if (m_speed > 0) {
            // The deadline is counted from the start of this run, so delays do not add up. At 16
            // kHz mono, 2048 bytes last 0.064 s, or 0.016 s at speed 4.
            const double seconds = double(m_position - startAt)
                / (m_format.sampleRate * m_format.channelCount * 2) / m_speed;
            std::this_thread::sleep_until(begin + std::chrono::duration<double>(seconds));
        }
    }
    if (m_position >= m_samples.size())
        m_finished = true;
}
