#pragma once

#include <QIODevice>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace quillary {

class APIClient;
class OpQueue;

// What became of one local file handed to uploadLocalFile.
struct LocalUploadResult {
    enum class Kind { uploaded, queued, failed };

    Kind kind = Kind::failed;
    // uploaded: the new item's user item id (empty when the service named none).
    QString userItemId;
    // queued: the staged file's name, the text after "urn:local:pending:" of the placeholder.
    QString pendingReference;
    // failed: why, in a few words for the user.
    QString failure;

    static LocalUploadResult uploaded(QString userItemId) { return {Kind::uploaded, std::move(userItemId), {}, {}}; }
    static LocalUploadResult queued(QString reference) { return {Kind::queued, {}, std::move(reference), {}}; }
    static LocalUploadResult failed(QString text) { return {Kind::failed, {}, {}, std::move(text)}; }

    bool operator==(const LocalUploadResult &) const = default;
};

// Where uploadLocalFile sends and stages a file.
struct LocalUploadServices {
    APIClient *api = nullptr;
    // Main-thread state: only touched from the thread that awaits the upload.
    OpQueue *queue = nullptr;
    // Opens the file for the upload's body; a QFile unless set (tests watch the reads).
    std::function<std::unique_ptr<QIODevice>(const QString &path)> openFile;
};

// The MIME type for a file name: by its extension, "application/octet-stream" when the
// extension has no known type (or there is none).
QString mimeTypeForFileName(const QString &fileName);

// Uploads one local file: checked off the main thread, streamed from disk by the API
// client's three-step upload, and staged in the offline queue (copied, also off the main
// thread) when the service cannot be reached. Throws APIError only for the two quota
// refusals (cap, minutesExhausted); every other failure is a failed result.
QCoro::Task<LocalUploadResult> uploadLocalFile(LocalUploadServices services, QUrl fileURL, bool autoTransform);

} // namespace quillary
