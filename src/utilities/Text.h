#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace text {
// UTF-8 that fails on any invalid sequence (QString::fromUtf8 silently replaces bad bytes).
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);
} // namespace text
