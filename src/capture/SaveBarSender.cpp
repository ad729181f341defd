/*
 * Forwards the save bar's service calls to the shared API client and checks a picked file ahead of
 * its upload. Each forwarding coroutine hands its arguments over and awaits the client's task, so
 * an error from the client reaches the caller unchanged. The check looks only at file metadata and
 * yields the path, name and MIME type that uploadFile takes.
 */
#include "SaveBarSender.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/UploadRecords.h"
#include "app/model/LocalFileUpload.h"

#include <QFileInfo>

namespace quillary {

QCoro::Task<std::optional<QString>> APISaveBarSender::analyzeURL(QString url, bool adapt)
{
    QCoro::Task<std::optional<QString>> sending = m_api.analyzeURL(std::move(url), adapt);
    co_return co_await std::move(sending);
}

QCoro::Task<std::optional<QString>> APISaveBarSender::uploadFile(QString path, QString fileName, QString mime, bool adapt)
{
    QCoro::Task<std::optional<QString>> sending =
        m_api.uploadFile(UploadBody::fromFile(std::move(path)), std::move(fileName), std::move(mime), adapt, std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<void> APISaveBarSender::addItemToFolders(QString itemId, QString folderId)
{
    QCoro::Task<void> sending = m_api.addItemToFolders(std::move(itemId), std::move(folderId));
    co_await std::move(sending);
}

PreparedUpload PreparedUpload::prepare(const std::optional<QString> &path)
{
    if (!path || path->isEmpty()) {
        throw APIError::badURL();
    }
    const QFileInfo info(*path);
    if (!info.isFile() || !info.isReadable() || info.size() == 0) {
        throw APIError::badURL();
    }
    // The limit itself passes: 52,428,800 bytes are accepted, 52,428,801 throw.
    if (info.size() > kMaxUploadBytes) {
        throw FileTooLargeError();
    }
    return {*path, info.fileName(), mimeTypeForFileName(info.fileName())};
}

} // namespace quillary
