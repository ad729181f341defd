#pragma once

#include "platform/QuillaryError.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillary {

class APIClient;

// The service calls of the save bar. The bar reaches the service only through these, so a
// run's order of completion can be driven by a test.
class SaveBarSender {
public:
    virtual ~SaveBarSender() = default;
    // The new item's id; none when the link was queued offline or the answer named none.
    virtual QCoro::Task<std::optional<QString>> analyzeURL(QString url, bool adapt) = 0;
    // Streams the file at path from disk; never queued.
    virtual QCoro::Task<std::optional<QString>> uploadFile(QString path, QString fileName, QString mime, bool adapt) = 0;
    virtual QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) = 0;
};

// The sender over the shared API client.
class APISaveBarSender : public SaveBarSender {
public:
    explicit APISaveBarSender(APIClient &api) : m_api(api) {}
    QCoro::Task<std::optional<QString>> analyzeURL(QString url, bool adapt) override;
    QCoro::Task<std::optional<QString>> uploadFile(QString path, QString fileName, QString mime, bool adapt) override;
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) override;

private:
    APIClient &m_api;
};

// The largest file the service takes; a larger one is refused before a byte of it is read.
inline constexpr qint64 kMaxUploadBytes = 50LL * 1024 * 1024;

// A file over kMaxUploadBytes.
class FileTooLargeError : public QuillaryError {
public:
    QString userText() const override { return QStringLiteral("That file is over the 50 MB limit."); }
    int diagnosticCode() const override { return 7302; }
};

// A picked file made ready for its upload: checked (present, readable, not empty, not over
// the limit) without reading it. Throws APIError::badURL for a missing, unreadable or empty
// file, FileTooLargeError for one over the limit.
struct PreparedUpload {
    QString path;
    QString fileName;
    QString mime;
    static PreparedUpload prepare(const std::optional<QString> &path);
};

} // namespace quillary
