#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class AppState;
class QMimeData;

// Turning pictures from files, the clipboard and drops into the pending image of a message.
namespace imageintake {

// The longer side of a compressed picture, and its JPEG quality (0-100).
constexpr int maxSide = 800;
constexpr int jpegQuality = 70;
// Files larger than this are not read at all.
constexpr qint64 maxFileBytes = 50 * 1024 * 1024;

// Scales the picture down (never up) until its longer side is at most maxSide and re-encodes it
// as JPEG; bytes that do not decode or encode come back unchanged.
QByteArray compressImage(const QByteArray &data);

// The picture as JPEG at its own size; none when it cannot be encoded.
std::optional<QByteArray> encodeJpeg(const QImage &image);

// The whole content of a regular local file of at most maxFileBytes; none otherwise.
std::optional<QByteArray> readWholeFile(const QString &path);

// The clipboard's picture, compressed: PNG data first, then TIFF, then other picture data, then
// the first listed local picture file that reads. None when there is none.
std::optional<QByteArray> imageFromMimeData(const QMimeData *mime);

// What a drop offers, taken while the drop's data is still valid.
struct DropOffer
{
    std::optional<QImage> image; // a picture object
    std::optional<QUrl> firstUrl; // otherwise the first offered address
};
// Whether a drag carries a picture object or a local file.
bool acceptsDrag(const QMimeData *mime);
// None when the drag carries nothing accepted.
std::optional<DropOffer> takeDropOffer(const QMimeData *mime);
// The pending image a drop yields: the picture object as JPEG unscaled, or the first address's
// local file compressed. None when nothing comes of it.
std::optional<QByteArray> resolveDrop(const DropOffer &offer);

// Ctrl+V anywhere in the application with a picture on the clipboard sets the pending image of
// the state it was last installed for and pastes no text. Installed once; never removed.
class PasteMonitor : public QObject
{
    Q_OBJECT
public:
    static void install(AppState *appState);
    static bool isInstalled();
    static void uninstallForTesting();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    QPointer<AppState> m_appState;
    const QEvent *m_lastEvent = nullptr;
    quint64 m_lastTimestamp = 0;
};

} // namespace imageintake
