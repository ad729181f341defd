#pragma once

#include <QString>

#include <optional>

namespace quillary {

// Where a live recording waits on this device: the folder "LiveRecordings/<session id>" in the
// application's data folder, holding "recording.m4a" and, once its audio is stored by the
// service, the "upload-path" file that lets a failed save resume without a second upload.
// Session ids come from the service, so one that is not a single plain path component gets no
// folder at all rather than a path elsewhere.
namespace LiveRecordingFolder {

inline constexpr auto kRootName = "LiveRecordings";
inline constexpr auto kRecordingFileName = "recording.m4a";
inline constexpr auto kUploadPathFileName = "upload-path";

// The application's "LiveRecordings" folder (created when missing; empty when it cannot be).
QString defaultRoot();
// root + "/" + sessionId; empty when the id is not one plain path component. An empty root
// stands for defaultRoot(). Nothing is created.
QString sessionFolder(const QString &sessionId, const QString &root = {});
// The session folder's "recording.m4a"; empty as sessionFolder().
QString recordingFile(const QString &sessionId, const QString &root = {});
// The content of the folder's "upload-path"; none when the file is missing, cannot be read or
// is not UTF-8.
std::optional<QString> readUploadPath(const QString &folder);
// Replaces the folder's "upload-path" atomically with path as UTF-8; false when it failed.
bool writeUploadPath(const QString &folder, const QString &path);

} // namespace LiveRecordingFolder
} // namespace quillary
