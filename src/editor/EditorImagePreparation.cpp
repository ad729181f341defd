/*
 * Makes picture bytes fit for upload. The type is read from the leading bytes; a recognised
 * picture within the size limit is returned untouched, and anything else is decoded, shrunk if too
 * large and written as JPEG. A failed decode, or a result still too big at the lowest quality,
 * yields an empty optional.
 */
#include "editor/EditorImagePreparation.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace quillary::EditorImagePreparation {

std::optional<QString> sniffImageMIMEType(const QByteArray &data)
{
    // The longest signature, WebP's, ends at byte 12, so the reads below stay inside the data.
    if (data.size() < 12) {
        return std::nullopt;
    }
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    if (data.startsWith("GIF8")) {
        return QStringLiteral("image/gif");
    }
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
        return QStringLiteral("image/webp");
    }
    if (at(0) == 0x89 && data.mid(1, 3) == "PNG") {
        return QStringLiteral("image/png");
    }
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
        return QStringLiteral("image/jpeg");
    }
    return std::nullopt;
}

std::optional<std::pair<QByteArray, QString>> prepareImageForUpload(const QByteArray &data)
{
    const auto type = sniffImageMIMEType(data);
    if (type && data.size() <= kMaxUploadBytes) {
        return std::pair{data, *type};
    }
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // Turns the pixels as the picture's stored orientation says, since the JPEG is written from
    // the pixels alone.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Decoded straight to the smaller size, so a large photo never lies in memory whole.
    if (size.isValid() && std::max(size.width(), size.height()) > kMaxPixelSide) {
        // A picture of 4800 x 3600 is read as 2400 x 1800.
        reader.setScaledSize(size.scaled(kMaxPixelSide, kMaxPixelSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    // Catches pictures whose size the reader could not tell before decoding.
    if (std::max(image.width(), image.height()) > kMaxPixelSide) {
        image = image.scaled(kMaxPixelSide, kMaxPixelSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Each pass encodes the same decoded image anew, so losses do not add up.
    for (const int quality : {85, 65, 45}) {
        QByteArray encoded;
        QBuffer target(&encoded);
        target.open(QIODevice::WriteOnly);
        QImageWriter writer(&target, "jpeg");
        writer.setQuality(quality);
        if (writer.write(image) && encoded.size() <= kMaxUploadBytes) {
            return std::pair{encoded, QStringLiteral("image/jpeg")};
        }
    }
    return std::nullopt;
}

} // namespace quillary::EditorImagePreparation
