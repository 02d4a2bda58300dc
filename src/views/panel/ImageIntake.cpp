/*
 * Reduces pictures from several sources to encoded bytes. A paste runs from the key filter through
 * the clipboard's formats to compression and into the application state in one go. A drop takes
 * two steps: the offer is first copied out of the drag's data, and reading files and encoding
 * happen later from that copy alone. Compression falls back to its input when decoding or encoding
 * fails, so its result is not necessarily JPEG.
 */
#include "views/panel/ImageIntake.h"

#include "models/AppState.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QClipboard>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <cmath>

namespace imageintake {

namespace {

// JPEG has no alpha: transparent parts go onto white rather than whatever the colour channels hold.
QImage flattened(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.setDevicePixelRatio(1.0);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    return opaque;
}

QSize scaledSize(const QSize &size)
{
    // A 4000x3000 picture gets the factor 0.2 and becomes 800x600. The lower bound of 1 matters
    // for extreme shapes: 5000x1 would otherwise round to a height of 0, which is no valid image.
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxSide)
        return size;
    const double s = static_cast<double>(maxSide) / longer;
    return QSize(std::max(1, static_cast<int>(std::lround(size.width() * s))),
                 std::max(1, static_cast<int>(std::lround(size.height() * s))));
}

std::optional<QByteArray> scaleAndEncode(QImage image)
{
    if (image.isNull())
        return std::nullopt;
    // Does the scaling for pictures that were not already decoded at the smaller size. The target
    // already keeps the proportions, so the aspect ratio need not be enforced again.
    const QSize target = scaledSize(image.size());
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return encodeJpeg(image);
}

const QStringList &pictureExtensions()
{
    static const QStringList list{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                  QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic")};
    return list;
}

// Looks only at the advertised types. A true answer does not promise that the data will decode.
bool hasPictureData(const QMimeData *mime)
{
    if (mime->hasImage())
        return true;
    for (const QString &format : mime->formats())
        if (format.startsWith(QLatin1String("image/")))
            return true;
    return false;
}

// Returns a reference to the pointer itself, so that installing and uninstalling can both assign
// to the one shared slot.
PasteMonitor *&monitorInstance()
{
    static PasteMonitor *instance = nullptr;
    return instance;
}

} // namespace

std::optional<QByteArray> encodeJpeg(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // An encoder that reports success but leaves no bytes counts as a failure too, so callers
    // never receive an empty picture.
    if (!writer.write(flattened(image)) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QByteArray compressImage(const QByteArray &data)
{
    QBuffer buffer;
    // The data must be set before opening, because an open QBuffer refuses to have its data
    // replaced.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Photos carry their orientation in metadata; the picture is sent the way it is seen.
    reader.setAutoTransform(true);
    // This is the size before any rotation from the metadata. The limit concerns only the longer
    // side, so it holds either way: 4000x3000 is decoded at 800x600 and may then be turned to
    // 600x800. Formats that do not report a size are decoded in full and scaled afterwards.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const QSize target = scaledSize(stored);
        // Decoding straight to the smaller size keeps large photos within the reader's memory limit.
        if (target != stored)
            reader.setScaledSize(target);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return data;
    // Small pictures are re-encoded as well, just not resized.
    return scaleAndEncode(image).value_or(data);
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    const QFileInfo info(path);
    // Only regular files: a pipe or device would block or never end.
    if (!info.isFile() || info.size() > maxFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than allowed, to notice a file that grew after the size check:
    // 52428800 bytes pass, 52428801 are refused.
    QByteArray bytes = file.read(maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxFileBytes)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> imageFromMimeData(const QMimeData *mime)
{
    if (!mime)
        return std::nullopt;
    // When PNG data is offered its result is final, since compression hands back bytes in every
    // case; the sources below are not consulted. The same goes for TIFF.
    if (mime->hasFormat(QStringLiteral("image/png")))
        return compressImage(mime->data(QStringLiteral("image/png")));
    if (mime->hasFormat(QStringLiteral("image/tiff")))
        return compressImage(mime->data(QStringLiteral("image/tiff")));
    // Other desktops' picture types (the pasteboard turns every picture into TIFF; X11 does not).
    for (const QString &format : mime->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray bytes = mime->data(format);
        // Decoding once as a test is needed because compressImage would return undecodable bytes
        // unchanged, and the next format would never get its turn.
        if (!QImage::fromData(bytes).isNull())
            return compressImage(bytes);
    }
    // Reached when no raw picture format decoded. A null image yields nothing here, and the search
    // goes on to the file addresses.
    if (mime->hasImage()) {
        if (auto jpeg = scaleAndEncode(qvariant_cast<QImage>(mime->imageData())))
            return jpeg;
    }
    if (!mime->hasUrls())
        return std::nullopt;
    for (const QUrl &url : mime->urls()) {
        // Local files only: a web address would be fetched inside the key press.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!pictureExtensions().contains(QFileInfo(path).suffix().toLower()))
            continue;
        // A file that is too large or cannot be opened does not end the search; the next address
        // is tried.
        if (auto bytes = readWholeFile(path))
            return compressImage(*bytes);
    }
    return std::nullopt;
}

bool acceptsDrag(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (hasPictureData(mime))
        return true;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

std::optional<DropOffer> takeDropOffer(const QMimeData *mime)
{
    if (!mime)
        return std::nullopt;
    DropOffer offer;
    if (hasPictureData(mime)) {
        QImage image;
        // The ready-made picture object is preferred; the raw formats are decoded in turn only
        // while the image is still null.
        if (mime->hasImage())
            image = qvariant_cast<QImage>(mime->imageData());
        for (const QString &format : mime->formats()) {
            if (!image.isNull())
                break;
            if (format.startsWith(QLatin1String("image/")))
                image = QImage::fromData(mime->data(format));
        }
        // A picture object that yields nothing ends the drop, as the address is not tried then.
        offer.image = image;
        return offer;
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty())
        return std::nullopt;
    // Kept even if it is a web address; resolveDrop is what turns non-local ones away.
    offer.firstUrl = urls.first();
    return offer;
}

std::optional<QByteArray> resolveDrop(const DropOffer &offer)
{
    // Tests whether an image was offered, not whether it is valid: a null one enters here too, and
    // encodeJpeg then gives none.
    if (offer.image)
        return encodeJpeg(*offer.image);
    if (!offer.firstUrl || !offer.firstUrl->isLocalFile())
        return std::nullopt;
    // Any file offered: its type is not looked at.
    auto bytes = readWholeFile(offer.firstUrl->toLocalFile());
    if (!bytes)
        return std::nullopt;
    return compressImage(*bytes);
}

// Later calls only redirect the existing filter to another state, so a key press is never filtered
// twice. The application object must exist already, as it becomes the monitor's parent.
void PasteMonitor::install(AppState *appState)
{
    PasteMonitor *&instance = monitorInstance();
    if (!instance) {
        instance = new PasteMonitor(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(instance);
    }
    instance->m_appState = appState;
}

bool PasteMonitor::isInstalled()
{
    return monitorInstance() != nullptr;
}

void PasteMonitor::uninstallForTesting()
{
    PasteMonitor *&instance = monitorInstance();
    // Destroying the monitor also takes it off the application's list of event filters.
    delete instance;
    instance = nullptr;
}

bool PasteMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // A key press passes the filter for its window object before it reaches a widget; only the
    // widget's delivery is handled.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Shift+Ctrl+V is another key; Alt and the rest are not looked at.
    if (key->key() != Qt::Key_V || !(key->modifiers() & Qt::ControlModifier) || (key->modifiers() & Qt::ShiftModifier))
        return false;
    // The same press travels up to the parents when a widget ignores it: read the clipboard once.
    if (event == m_lastEvent && key->timestamp() == m_lastTimestamp)
        return false;
    // The stored pointer is only compared, never dereferenced, since the event is gone after
    // delivery. The timestamp tells apart a later event that happens to reuse the address. Both
    // are stored before the clipboard is read, so a press without a picture is not looked up again
    // either.
    m_lastEvent = event;
    m_lastTimestamp = key->timestamp();
    std::optional<QByteArray> image = imageFromMimeData(QGuiApplication::clipboard()->mimeData());
    if (!image)
        return false;
    if (m_appState)
        m_appState->setPendingImageData(std::move(image));
    // Returning true swallows the press, which keeps the focused widget from pasting text. This
    // happens even if the state has been destroyed meanwhile; the picture is then dropped.
    return true;
}

} // namespace imageintake
