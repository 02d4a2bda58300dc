/*
 * Takes a picture of the screen through an outside program or the desktop portal, then shrinks it
 * to a small JPEG in memory. Callers queue in captureScreen(), captureOnce() has runCapture() fill
 * the capture file, and prepare() turns that file into bytes on a pool thread. Failures come back
 * as an empty optional, with the reason passed to logOnce() in most cases. The busy flag and the
 * log list have no lock, so they belong to the service's own thread. The service can be destroyed
 * while a coroutine is suspended, hence the QPointer tests before members are used again.
 */
#include "services/ScreenCaptureService.h"

#include "config/Environment.h"
#include "platform/ScreenshotPortal.h"
#include "utilities/Log.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <limits>

ScreenCaptureService::ScreenCaptureService(QObject *parent) : QObject(parent) {}
// Defined here because unique_ptr needs the complete QTemporaryDir to delete it, and the header
// only declares that type.
ScreenCaptureService::~ScreenCaptureService() = default;

QString ScreenCaptureService::tool()
{
    return Environment::value(QStringLiteral("ZOQ_SCREENSHOT_TOOL")).value_or(QStringLiteral("scrot"));
}

bool ScreenCaptureService::usesPortal()
{
    // A tool named in the settings is the user's choice in any session.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           && !Environment::value(QStringLiteral("ZOQ_SCREENSHOT_TOOL")).has_value();
}

QString ScreenCaptureService::capturePath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(folder);
    // The runtime folder is the user's own (0700); without one, a private folder of our own.
    if (folder.isEmpty() || !info.isDir() || !info.isWritable()) {
        // Made once and kept, so later captures reuse the folder; QTemporaryDir removes it when
        // the service is destroyed.
        if (!m_privateDir)
            m_privateDir = std::make_unique<QTemporaryDir>();
        folder = m_privateDir->path();
    }
    // The process id keeps two running instances apart, as in zoq-capture-4321.jpg. The ending
    // does not settle the format: decode() finds that from the bytes.
    return folder + QStringLiteral("/zoq-capture-") + QString::number(QCoreApplication::applicationPid())
           + QStringLiteral(".jpg");
}

QCoro::Task<std::optional<QByteArray>> ScreenCaptureService::captureScreen()
{
    // Captures share one path, so one runs at a time.
    QPointer<ScreenCaptureService> self(this);
    // A loop, since one signal can wake several waiters: the first to resume sets the flag again,
    // and the others must find it set and go back to waiting.
    while (m_busy) {
        co_await qCoro(this, &ScreenCaptureService::captureFinished);
        if (!self)
            co_return std::nullopt;
    }
    m_busy = true;
    std::optional<QByteArray> result = co_await captureOnce();
    if (!self)
        co_return result;
    // Cleared before the signal, because a waiter may resume inside the emit and would otherwise
    // see a busy service and wait for a signal that has already passed.
    m_busy = false;
    Q_EMIT captureFinished();
    co_return result;
}

namespace {
// What the worker hands back: bytes on success, else a reason. The reason is returned rather than
// logged there because logOnce() changes a member list that belongs to the service's thread.
struct Prepared
{
    std::optional<QByteArray> bytes;
    QString failure;
};

// The format travels beside the image because a QImage does not remember what it was decoded from.
// A null image means the bytes could not be decoded.
struct Decoded
{
    QImage image;
    QByteArray format;
};

Decoded decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A 4K or 8K screen is more than the reader's default limit.
    reader.setAllocationLimit(512);
    Decoded decoded;
    decoded.format = reader.format();
    decoded.image = reader.read();
    return decoded;
}

// A 3840x2160 picture gets the smaller of 800/3840 and 800/2160, about 0.208, and becomes 800x450.
// A 600x400 one gets 1.33 and keeps its size. If decoding, scaling or encoding fails, the input
// bytes are returned unchanged.
QByteArray forContext(const QByteArray &bytes, const Decoded &decoded)
{
    const QImage &image = decoded.image;
    if (image.isNull())
        return bytes;
    const double w = image.width();
    const double h = image.height();
    const double scale = (w > 0 && h > 0) ? std::min(ScreenCaptureService::maxSide / w, ScreenCaptureService::maxSide / h)
                                          : std::numeric_limits<double>::infinity();
    const bool jpeg = decoded.format == "jpeg";
    // A JPEG that is small enough is passed on byte for byte, which spares it a second lossy
    // encoding.
    if (!(scale < 1.0) && jpeg)
        return bytes;
    QImage out = image;
    if (scale < 1.0) {
        // The lower bound of 1 matters for very thin pictures: 4000x2 scales by 0.2, and a height
        // of 0.4 would round to 0. The aspect ratio is already in the target size, so scaled()
        // need not keep it.
        const QSize target(std::max(1, qRound(w * scale)), std::max(1, qRound(h * scale)));
        out = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (out.isNull())
            return bytes;
    }
    // The picture goes out labelled as JPEG: a portal's PNG is encoded even when small enough.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "JPEG", ScreenCaptureService::jpegQuality) || encoded.isEmpty())
        return bytes;
    return encoded;
}

// Read, delete, decode and scale: a screen-sized picture takes longer than a frame to decode.
Prepared prepare(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("the screen picture could not be read (%1)").arg(file.errorString())};
    const QByteArray bytes = file.readAll();
    // readAll() can return part of the file when a read fails, so the error state decides, not the
    // length.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("the screen picture could not be read (%1)").arg(file.errorString())};
    file.close();
    // Removed before decoding, so the picture leaves the disk even if it turns out to be blank or
    // undecodable.
    QFile::remove(path);
    const Decoded decoded = decode(bytes);
    if (!decoded.image.isNull() && ScreenCaptureService::isBlank(decoded.image))
        return {std::nullopt, QStringLiteral("the screen picture was blank (one colour throughout)")};
    return {forContext(bytes, decoded), {}};
}
} // namespace

QCoro::Task<std::optional<QByteArray>> ScreenCaptureService::captureOnce()
{
    // runCapture() and the coroutines behind it take this string by reference, so it must stay
    // alive in this frame until they finish.
    const QString path = capturePath();
    QPointer<ScreenCaptureService> self(this);
    const bool ok = co_await runCapture(path);
    if (!ok || !self)
        co_return std::nullopt;
    // A named future: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Prepared> work = QtConcurrent::run(prepare, path);
    // The worker uses nothing of the service, so its bytes are still good if the service goes away
    // meanwhile; only the logging needs it.
    const Prepared prepared = co_await work;
    if (self && !prepared.failure.isEmpty())
        logOnce(prepared.failure);
    co_return prepared.bytes;
}

QByteArray ScreenCaptureService::scaleForContext(const QByteArray &bytes)
{
    return forContext(bytes, decode(bytes));
}

// Compares each pixel with the first one, not with its neighbour, so a slow gradient does not pass
// as blank. With a first red value of 10, 7 to 13 are accepted and 14 ends the scan. An ordinary
// picture therefore returns early.
bool ScreenCaptureService::isBlank(const QImage &source)
{
    // A null image has no first pixel to read; it counts as undecodable, not blank.
    if (source.isNull())
        return false;
    // The scan below reads rows as QRgb values, which holds only for a 32-bit format such as this
    // one.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = image.pixel(0, 0);
    constexpr int tolerance = 3;
    auto near = [first](QRgb p) {
        return std::abs(qRed(p) - qRed(first)) <= tolerance && std::abs(qGreen(p) - qGreen(first)) <= tolerance
               && std::abs(qBlue(p) - qBlue(first)) <= tolerance && std::abs(qAlpha(p) - qAlpha(first)) <= tolerance;
    };
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (!near(line[x]))
                return false;
    }
    return true;
}

// The whole formatted text is the key, so exit statuses 1 and 2 of the same tool are logged once
// each.
void ScreenCaptureService::logOnce(const QString &reason)
{
    if (m_logged.contains(reason))
        return;
    m_logged.append(reason);
    elog(QStringLiteral("Screen capture: %1; the message goes without the screen").arg(reason));
}

// Not a coroutine itself: it hands on the chosen task. The choice is made afresh for each capture.
QCoro::Task<bool> ScreenCaptureService::runCapture(const QString &outputPath)
{
    if (usesPortal())
        return runPortal(outputPath);
    return runTool(outputPath);
}

QCoro::Task<bool> ScreenCaptureService::runPortal(const QString &outputPath)
{
    QPointer<ScreenCaptureService> self(this);
    // Created at the first portal capture and reused; as a child of the service it is deleted with
    // it.
    if (!m_portal)
        m_portal = new ScreenshotPortal(QDBusConnection::sessionBus(), this);
    const ScreenshotPortal::Result result = co_await m_portal->take(std::chrono::milliseconds(m_portalTimeoutMs));
    if (!self)
        co_return false;
    if (result.path.isEmpty()) {
        logOnce(result.failure);
        co_return false;
    }
    // The portal's picture takes the tool's place at the capture path; it is not left behind.
    QFuture<bool> move = QtConcurrent::run([from = result.path, to = outputPath] {
        // QFile::rename does not replace an existing file, so a leftover picture has to go first.
        // A move between file systems falls back to copying, which is why this runs off the
        // service's thread.
        QFile::remove(to);
        if (QFile::rename(from, to))
            return true;
        QFile::remove(from);
        return false;
    });
    const bool moved = co_await move;
    if (!self)
        co_return false;
    if (!moved)
        logOnce(QStringLiteral("the screenshot portal's picture could not be moved to %1").arg(outputPath));
    co_return moved;
}

QCoro::Task<bool> ScreenCaptureService::runTool(const QString &outputPath)
{
    QPointer<ScreenCaptureService> self(this);
    const QString program = tool();
    // Lives in the coroutine's frame, so it survives the suspensions below even if the service
    // does not.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProgram(program);
    process.setArguments({QStringLiteral("-o"), outputPath});
    process.start();
    // Whether exec worked is reported through the event loop, never waited for here.
    while (process.state() == QProcess::Starting) {
        // Each wait is limited to five seconds; running out of time leaves the state at Starting,
        // which is handled after the failed-start test.
        if (!co_await qCoro(&process, &QProcess::stateChanged, std::chrono::milliseconds(5000)))
            break;
    }
    if (process.error() == QProcess::FailedToStart) {
        if (self)
            logOnce(QStringLiteral("the screenshot tool %1 could not be started").arg(program));
        co_return false;
    }
    if (process.state() == QProcess::Starting) {
        process.kill();
        co_return false;
    }
    // A quick tool may have ended already, and then there is nothing left to wait for.
    if (process.state() != QProcess::NotRunning && !co_await qCoro(process).waitForFinished(toolTimeoutMs)) {
        // A tool that hangs must not hold the message back for ever.
        process.kill();
        // Gives the killed process up to a second to be reaped before the QProcess is destroyed.
        co_await qCoro(process).waitForFinished(1000);
        if (self)
            logOnce(QStringLiteral("the screenshot tool %1 did not finish within %2 s").arg(program).arg(toolTimeoutMs / 1000));
        co_return false;
    }
    if (!self)
        co_return false;
    // Tested before the exit code, which means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit) {
        logOnce(QStringLiteral("the screenshot tool %1 was stopped by a signal").arg(program));
        co_return false;
    }
    if (process.exitCode() != 0) {
        logOnce(QStringLiteral("the screenshot tool %1 ended with status %2").arg(program).arg(process.exitCode()));
        co_return false;
    }
    co_return true;
}
