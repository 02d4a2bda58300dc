/*
 * Takes a screenshot by running an external tool that writes a JPEG file, then reads, deletes and
 * if needed shrinks that file. captureScreen() is the entry point and queues callers through
 * m_busy and the captureFinished signal, since they share one output path. Failures to run the
 * tool or read its file come out as an empty optional, whereas a failure to scale falls back to
 * the original bytes. The object may be destroyed during any wait, so a QPointer is tested before
 * members are used again.
 */
#include "services/ScreenCaptureService.h"

#include "config/Environment.h"

#include <QBuffer>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

ScreenCaptureService::ScreenCaptureService(QObject *parent) : QObject(parent) {}
ScreenCaptureService::~ScreenCaptureService() = default;

QString ScreenCaptureService::tool()
{
    return Environment::value(QStringLiteral("ZOQ_SCREENSHOT_TOOL")).value_or(QStringLiteral("scrot"));
}

QString ScreenCaptureService::capturePath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(folder);
    // The runtime folder is the user's own (0700); without one, a private folder of our own.
    if (folder.isEmpty() || !info.isDir() || !info.isWritable()) {
        // Created once and held in a member, because QTemporaryDir deletes its folder when it is
        // destroyed.
        if (!m_privateDir)
            m_privateDir = std::make_unique<QTemporaryDir>();
        folder = m_privateDir->path();
    }
    // The process id keeps two running instances from writing to the same file in the shared
    // runtime folder.
    return folder + QStringLiteral("/zoq-capture-") + QString::number(QCoreApplication::applicationPid())
           + QStringLiteral(".jpg");
}

QCoro::Task<std::optional<QByteArray>> ScreenCaptureService::captureScreen()
{
    // Captures share one path, so one runs at a time.
    QPointer<ScreenCaptureService> self(this);
    // A loop, not a single test: one signal can wake several waiters, and the first to resume sets
    // m_busy again, so the others must go back to waiting.
    while (m_busy) {
        co_await qCoro(this, &ScreenCaptureService::captureFinished);
        if (!self)
            co_return std::nullopt;
    }
    m_busy = true;
    std::optional<QByteArray> result = co_await captureOnce();
    if (!self)
        co_return result;
    // Cleared before the signal, because a woken waiter tests it at once and would otherwise wait
    // again.
    m_busy = false;
    Q_EMIT captureFinished();
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> ScreenCaptureService::captureOnce()
{
    const QString path = capturePath();
    QPointer<ScreenCaptureService> self(this);
    const bool ok = co_await runCapture(path);
    if (!ok || !self)
        co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got even when reading fails, so only the error state reveals a
    // truncated image.
    if (file.error() != QFileDevice::NoError)
        co_return std::nullopt;
    file.close();
    QFile::remove(path);
    co_return scaleForContext(bytes);
}

QByteArray ScreenCaptureService::scaleForContext(const QByteArray &bytes)
{
    QImage image;
    if (!image.loadFromData(bytes))
        return bytes;
    const double w = image.width();
    const double h = image.height();
    // The smaller ratio makes both sides fit. If maxSide were 1000, a 4000 by 2000 image would get
    // min(0.25, 0.5) = 0.25 and become 1000 by 500. An empty image gets infinity and so is
    // returned unscaled.
    const double scale = (w > 0 && h > 0) ? std::min(maxSide / w, maxSide / h) : std::numeric_limits<double>::infinity();
    if (!(scale < 1.0))
        return bytes;
    // At least one pixel per side, since a very long, thin image could otherwise round to zero.
    const QSize target(std::max(1, qRound(w * scale)), std::max(1, qRound(h * scale)));
    const QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return bytes;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "JPEG", jpegQuality) || out.isEmpty())
        return bytes;
    return out;
}

// The path is only a reference, so the caller must keep its string alive until the task ends;
// captureOnce() does so with a local it holds across the co_await.
QCoro::Task<bool> ScreenCaptureService::runCapture(const QString &outputPath)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProgram(tool());
    process.setArguments({QStringLiteral("-o"), outputPath});
    process.start();
    // Exec reports its outcome at once; only the tool's run is awaited.
    if (!process.waitForStarted(5000))
        co_return false;
    if (!co_await qCoro(process).waitForFinished(toolTimeoutMs)) {
        // A tool that hangs must not hold the message back for ever.
        process.kill();
        // Gives the killed tool up to a second to exit before the QProcess is destroyed at the end
        // of the coroutine.
        process.waitForFinished(1000);
        co_return false;
    }
    // Both tests are needed, as the exit code means nothing when the tool crashed.
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
