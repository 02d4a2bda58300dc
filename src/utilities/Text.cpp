/*
 * Decodes a whole byte array as UTF-8 and gives none instead of a repaired string.
 */
#include "utilities/Text.h"

#include <QStringDecoder>

std::optional<QString> text::decodeUtf8Strict(const QByteArray &bytes)
{
    // Stateless makes a sequence cut short at the end an error, instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}
