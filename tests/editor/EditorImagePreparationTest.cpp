/*
 * Checks how picture bytes are recognised and what is made of them before an upload: kept as they
 * are, re-encoded as JPEG, or refused. Inputs are built in memory, some with nothing but a valid
 * beginning, which shows where the code looks at the first bytes only.
 */
#include "editor/EditorImagePreparation.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::EditorImagePreparation;

namespace {

// Zeros follow the given head up to size, which must be no smaller than the head.
QByteArray bytes(std::initializer_list<int> head, qsizetype size)
{
    QByteArray data(size, '\0');
    int i = 0;
    for (int b : head) {
        data[i++] = char(b);
    }
    return data;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

} // namespace

TEST(EditorImagePreparationTest, TypesAreReadFromTheFirstBytes)
{
    struct Case {
        QByteArray data;
        std::optional<QString> type;
    };
    // RIFF alone is not enough, as the WAVE case shows: the name at byte 8 decides. The two JPEG
    // heads differ only in length and put the minimum at 12 bytes.
    const std::vector<Case> cases = {
        {QByteArray("GIF89a......"), QStringLiteral("image/gif")},
        {QByteArray("RIFF....WEBPVP8 "), QStringLiteral("image/webp")},
        {QByteArray("RIFF....WAVEfmt "), std::nullopt},
        {bytes({0x89, 'P', 'N', 'G'}, 12), QStringLiteral("image/png")},
        {bytes({0xFF, 0xD8, 0xFF}, 12), QStringLiteral("image/jpeg")},
        {bytes({0xFF, 0xD8, 0xFF}, 11), std::nullopt},
        {QByteArray("%PDF-1.7 ...."), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sniffImageMIMEType(c.data), c.type) << c.data.left(12).toHex().toStdString();
    }
}

TEST(EditorImagePreparationTest, OnlyWhatCannotBeUploadedAsItIsIsReencoded)
{
    // A 3 MB JPEG goes as it is, without being decoded.
    const QByteArray jpeg = bytes({0xFF, 0xD8, 0xFF}, 3'000'000);
    const auto kept = prepareImageForUpload(jpeg);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->first, jpeg);
    EXPECT_EQ(kept->second, QStringLiteral("image/jpeg"));

    // A PNG over 8 MiB becomes a JPEG within the limit and at most 2400 pixels a side.
    QImage noise(3000, 1200, QImage::Format_RGB32);
    // Random pixels hardly compress: 3000 x 1200 x 3 bytes is about 10.8 million, so the PNG stays
    // above the limit.
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            line[x] = QRandomGenerator::global()->generate() | 0xFF000000u;
        }
    }
    const QByteArray png = encoded(noise, "PNG");
    ASSERT_GT(png.size(), kMaxUploadBytes);
    const auto small = prepareImageForUpload(png);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->second, QStringLiteral("image/jpeg"));
    EXPECT_LE(small->first.size(), kMaxUploadBytes);
    const QImage back = QImage::fromData(small->first);
    // The longer side shrinks from 3000 to 2400, a factor of 0.8, and 1200 x 0.8 = 960 keeps the
    // proportions.
    EXPECT_EQ(back.size(), QSize(2400, 960));

    // A BMP decodes and is re-encoded; text and an 11-byte file are no pictures.
    const auto bmp = prepareImageForUpload(encoded(QImage(40, 30, QImage::Format_RGB32), "BMP"));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->second, QStringLiteral("image/jpeg"));
    EXPECT_FALSE(prepareImageForUpload(QByteArray("just some text, not an image")));
    EXPECT_FALSE(prepareImageForUpload(bytes({0xFF, 0xD8, 0xFF}, 11)));
}
