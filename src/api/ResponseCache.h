#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillary {

// Raw bodies of successful GET answers kept on disk so the library can be read offline and
// painted before the network answers. One file per key, no index, no expiry.
namespace ResponseCache {

// "QuillaryCache" in the application data folder, created (and marked as cache) on first use.
QString diskCacheDirectory();
// The folder, then the lower-case hex SHA-256 of the key's UTF-8 bytes, then ".json".
QString diskCacheFileURL(const QString &key);
QString sha256Hex(const QByteArray &bytes);

// The pipeline's key of a GET: "GET " followed by the absolute URL.
QString keyForGet(const QString &absoluteURL);

// False for the sign-up and onboarding answers ("/api/auth/*", "/api/me/onboarding*"): they carry
// one-time tokens and personal answers, so they are neither written nor served from the cache.
bool keepsAnswersOf(const QString &path);

// Atomic whole-file write; false when it could not be written (callers ignore it).
bool write(const QString &key, const QByteArray &body);
// The whole entry, or none when there is no readable entry.
std::optional<QByteArray> read(const QString &key);
// Deletes every entry and leaves the folder empty.
void resetDiskCache();

} // namespace ResponseCache
} // namespace quillary
