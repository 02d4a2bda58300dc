#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QImage;
class QTemporaryDir;
class ScreenshotPortal;

// One picture of the whole screen as JPEG bytes, the longer side scaled down to at most 800.
// X11 sessions use the screenshot tool; Wayland sessions the desktop's screenshot portal. A blank
// picture (one colour throughout, what an X client gets on Wayland) counts as no picture.
class ScreenCaptureService : public QObject
{
    Q_OBJECT
public:
    explicit ScreenCaptureService(QObject *parent = nullptr);
    ~ScreenCaptureService() override;

    // Bytes of the current screen, or none when no picture could be taken or read.
    QCoro::Task<std::optional<QByteArray>> captureScreen();

    // The screenshot program, run as `<tool> -o <path>`: the ZOQ_SCREENSHOT_TOOL setting, else scrot.
    static QString tool();
    // Whether this session takes its pictures through the portal: WAYLAND_DISPLAY is set and no
    // tool is named in the settings.
    static bool usesPortal();
    // Where the picture is written: a private folder, never a shared fixed name.
    QString capturePath();

    // Scales a picture whose longer side exceeds 800 and encodes it as JPEG at quality 40; a
    // picture in another format than JPEG is encoded too; bytes that are no picture come back as
    // they are.
    static QByteArray scaleForContext(const QByteArray &bytes);
    // One colour throughout, within what JPEG's rounding leaves.
    static bool isBlank(const QImage &image);

    static constexpr int maxSide = 800;
    static constexpr int jpegQuality = 40;
    static constexpr int toolTimeoutMs = 15000;
    static constexpr int portalTimeoutMs = 15000;
    void setPortalTimeoutForTesting(int ms) { m_portalTimeoutMs = ms; }

Q_SIGNALS:
    void captureFinished();

private:
    QCoro::Task<bool> runCapture(const QString &outputPath);
    QCoro::Task<bool> runTool(const QString &outputPath);
    QCoro::Task<bool> runPortal(const QString &outputPath);
    QCoro::Task<std::optional<QByteArray>> captureOnce();
    // Each reason once per run: a session without pictures would otherwise log every message.
    void logOnce(const QString &reason);

    bool m_busy = false;
    std::unique_ptr<QTemporaryDir> m_privateDir;
    ScreenshotPortal *m_portal = nullptr;
    int m_portalTimeoutMs = portalTimeoutMs;
    QStringList m_logged;
};
