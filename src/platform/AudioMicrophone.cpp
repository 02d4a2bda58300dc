/*
 * Records from the default input through a QAudioSource and hands the tap blocks of exactly
 * m_bufferFrames samples. start() opens the device and connects its readyRead signal to drain(),
 * which collects bytes in m_buffer and cuts them into blocks. installTap() should come before
 * start(), because the device buffer is sized from m_bufferFrames at that moment. stop() drops any
 * partial block but keeps the tap, so a later start() delivers to it again.
 */
#include "platform/AudioMicrophone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFileInfo>
#include <QMediaDevices>

MicrophoneAudioSource::MicrophoneAudioSource(QObject *parent) : QObject(parent) {}

MicrophoneAudioSource::~MicrophoneAudioSource()
{
    stop();
}

void MicrophoneAudioSource::installTap(int bufferFrames, const AudioFormat &, Tap tap)
{
    m_bufferFrames = bufferFrames > 0 ? bufferFrames : 1024;
    m_tap = std::move(tap);
    m_buffer.clear();
}

void MicrophoneAudioSource::removeTap()
{
    m_tap = nullptr;
    m_buffer.clear();
}

bool MicrophoneAudioSource::start(QString *error)
{
    if (isRunning())
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() || device.preferredFormat().sampleRate() <= 0) {
        if (error)
            *error = QStringLiteral("no audio input device");
        m_problem = soundServerReachable() ? AudioStartProblem::noMicrophone : AudioStartProblem::noSoundServer;
        return false;
    }
    // Set ahead of the two checks below, so a device that exists but rejects the format or fails
    // to open reports unusable.
    m_problem = AudioStartProblem::unusable;
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        if (error)
            *error = QStringLiteral("the audio input device \"%1\" cannot record 16 kHz mono")
                         .arg(device.description());
        return false;
    }
    m_source = std::make_unique<QAudioSource>(device, format);
    // Two bytes per sample and room for four tap blocks: 1024 frames ask for 8192 bytes, or 256 ms
    // at 16 kHz.
    m_source->setBufferSize(m_bufferFrames * 2 * 4);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        if (error)
            *error = QStringLiteral("the audio input device \"%1\" failed to open (error %2)")
                         .arg(device.description())
                         .arg(int(m_source->error()));
        m_source.reset();
        return false;
    }
    connect(m_io, &QIODevice::readyRead, this, &MicrophoneAudioSource::drain);
    return true;
}

bool MicrophoneAudioSource::soundServerReachable()
{
    // PULSE_SERVER lists addresses; a socket path is checked, any other address is taken as there.
    const QString servers = QString::fromLocal8Bit(qgetenv("PULSE_SERVER")).trimmed();
    if (!servers.isEmpty()) {
        // An entry such as "{host}unix:/tmp/native" loses its brace prefix, then "unix:", and
        // leaves a path to check. One usable entry is enough.
        for (QString server : servers.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (server.startsWith(QLatin1Char('{')))
                server = server.mid(server.indexOf(QLatin1Char('}')) + 1);
            if (server.startsWith(QLatin1String("unix:")))
                server = server.mid(5);
            if (!server.startsWith(QLatin1Char('/')) || QFileInfo::exists(server))
                return true;
        }
        // A non-empty PULSE_SERVER decides alone; the default socket paths below are not tried.
        return false;
    }
    QString runtime = QString::fromLocal8Bit(qgetenv("PULSE_RUNTIME_PATH"));
    if (runtime.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse");
    return (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/native")))
           || QFileInfo::exists(QStringLiteral("/run/pulse/native"));
}

void MicrophoneAudioSource::stop()
{
    if (!m_source)
        return;
    // Disconnected first, so that closing the device cannot call drain() during the teardown.
    if (m_io)
        disconnect(m_io, nullptr, this, nullptr);
    m_source->stop();
    m_source.reset();
    m_io = nullptr;
    m_buffer.clear();
}

bool MicrophoneAudioSource::isRunning() const
{
    // The source can stop by itself while m_source is still set, so its state counts too.
    return m_source && m_source->state() != QAudio::StoppedState;
}

void MicrophoneAudioSource::drain()
{
    if (!m_io)
        return;
    m_buffer += m_io->readAll();
    const qsizetype bytes = qsizetype(m_bufferFrames) * 2;
    // With 1024 frames a block is 2048 bytes: 5000 buffered bytes give two blocks, and 904 wait
    // for the next read.
    while (m_buffer.size() >= bytes) {
        const QByteArray chunk = m_buffer.left(bytes);
        m_buffer.remove(0, bytes);
        if (m_tap)
            m_tap(chunk);
    }
}
