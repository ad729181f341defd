#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace quillary {

// The image helpers of the editor's upload. Pure functions of their bytes: they touch no view
// and may run on any thread.
namespace EditorImagePreparation {

inline constexpr qsizetype kMaxUploadBytes = 8 * 1024 * 1024;
inline constexpr int kMaxPixelSide = 2400;

// The image type written in the first bytes (GIF, WebP, PNG, JPEG); none for anything else
// and for fewer than 12 bytes.
[[nodiscard]] std::optional<QString> sniffImageMIMEType(const QByteArray &data);
// Bytes and type ready to upload: JPEG, PNG, WebP and GIF up to 8 MiB as they are; anything
// else that decodes (or a larger picture) as a JPEG of at most 2400 pixels a side, at quality
// 0.85, 0.65 or 0.45, the first that fits in 8 MiB. None when nothing fits or it is no picture.
[[nodiscard]] std::optional<std::pair<QByteArray, QString>> prepareImageForUpload(const QByteArray &data);

} // namespace EditorImagePreparation

} // namespace quillary
