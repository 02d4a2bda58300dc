/*
 * Builds and inspects encoded pictures in memory, so that the tests need no image files of their
 * own.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace chatinputtest {

// A picture of the given size as PNG (or another format) bytes.
inline QByteArray pictureBytes(QSize size, const char *format = "png", QColor color = QColor(200, 40, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

inline QSize decodedSize(const QByteArray &bytes)
{
    // Bytes that do not decode give a null image of size 0 x 0, so a size comparison fails
    // cleanly.
    return QImage::fromData(bytes).size();
}

inline bool isJpeg(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xD8\xFF");
}

} // namespace chatinputtest
