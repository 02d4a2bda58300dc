#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;

// One picture of the whole screen as JPEG bytes, the longer side scaled down to at most 800.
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
    // Where the picture is written: a private folder, never a shared fixed name.
    QString capturePath();

    // Scales a picture whose longer side exceeds 800 and encodes it as JPEG at quality 40; any
    // other bytes come back as they are.
    static QByteArray scaleForContext(const QByteArray &bytes);

    static constexpr int maxSide = 800;
    static constexpr int jpegQuality = 40;
    static constexpr int toolTimeoutMs = 15000;

Q_SIGNALS:
    void captureFinished();

private:
    QCoro::Task<bool> runCapture(const QString &outputPath);
    QCoro::Task<std::optional<QByteArray>> captureOnce();

    bool m_busy = false;
    std::unique_ptr<QTemporaryDir> m_privateDir;
};
