#pragma once

#include "app/model/LocalFileUpload.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>

namespace quillary {

class AppModel;

// Uploads one dropped file; the drop task's only way to the service, so tests put a fake here.
class LocalFileUploader {
public:
    virtual ~LocalFileUploader() = default;
    // As uploadLocalFile: throws APIError only for the two quota refusals.
    virtual QCoro::Task<LocalUploadResult> upload(QUrl fileURL, bool autoTransform) = 0;
};

// uploadLocalFile over the model's API client and offline queue.
class ServiceFileUploader : public LocalFileUploader {
public:
    explicit ServiceFileUploader(LocalUploadServices services) : m_services(std::move(services)) {}
    QCoro::Task<LocalUploadResult> upload(QUrl fileURL, bool autoTransform) override;

private:
    LocalUploadServices m_services;
};

// What one drop did, for the caller's tests and diagnostics; the user sees it through the
// model's notices.
struct FileDropReport {
    // Files handed to the uploader, in order.
    QStringList attempted;
    // Names of the dropped files that were neither stored nor queued.
    QStringList notSaved;
    bool stoppedAtCap = false;
    bool operator==(const FileDropReport &) const = default;
};

// The upload of a window drop: the files one after another, then a reload of the list and a
// refresh of the usage. A minutes refusal shows its message on the home page and goes on; a
// quota cap ends the batch. When files were not saved (refused, failed or never sent after a
// cap), the model's refusal notice says so and names them.
class FileDropTask {
public:
    // "Not saved: a.pdf, b.png"
    static QString notSavedText(const QStringList &names);

    // Runs to its end even when the user navigates; stops before the next file when the
    // model is gone or its session changed (the files would land in another account).
    static QCoro::Task<FileDropReport> run(QPointer<AppModel> model, QList<QUrl> fileURLs,
                                           std::shared_ptr<LocalFileUploader> uploader);
};

} // namespace quillary
