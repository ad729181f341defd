#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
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
// The same write made later on the cache's own writer thread, so that a large answer's disk
// write (and its sync) never holds up the thread that received it. Writes land in the order
// they were made; of several queued for one key only the latest is written. read() answers
// with a queued body at once.
void writeLater(const QString &key, const QByteArray &body);
// The whole entry (a queued one included), or none when there is no readable entry.
std::optional<QByteArray> read(const QString &key);
// Removes the entry and any queued write of it.
void remove(const QString &key);
// Deletes every entry, drops the queued writes and leaves the folder empty.
void resetDiskCache();
// Waits, at most bound, until the queued writes are on disk; false on time-out.
bool finishWrites(std::chrono::milliseconds bound);

} // namespace ResponseCache
} // namespace quillary
