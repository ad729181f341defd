#pragma once

#include "api/UploadRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillary {

// The endpoint calls a replay run makes, one per queued kind. Each throws the endpoint's error
// (APIError, TransportError, ...) instead of queueing the write itself: the operation that is
// already queued is the one the run settles. The API client's endpoints implement it; tests
// substitute their own.
class OpSender {
public:
    virtual ~OpSender() = default;

    virtual QCoro::Task<void> setItemPinned(QString itemId, bool pinned) = 0;
    virtual QCoro::Task<void> deleteItem(QString itemId, bool permanent, std::optional<QString> operationId) = 0;
    virtual QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) = 0;
    virtual QCoro::Task<void> analyzeURL(QString url, bool adapt) = 0;
    virtual QCoro::Task<void> analyzeText(QString text, bool adapt) = 0;
    // Always sent as final.
    virtual QCoro::Task<void> saveItemOutput(QString itemId, QString outputId, QString markdown, QDateTime editedAt) = 0;
    virtual QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime editedAt) = 0;
    virtual QCoro::Task<void> renameItem(QString itemId, QString title) = 0;
    // The id of the new child document.
    virtual QCoro::Task<QString> createItemNote(QString itemId, QString markdown, std::optional<QString> clientId) = 0;
    virtual QCoro::Task<void> createNote(std::optional<QString> folderId, std::optional<QString> noteId) = 0;
    // Staged uploads come as a file body, read in pieces while they are sent.
    virtual QCoro::Task<void> uploadVoiceNote(UploadBody body, std::optional<QString> title, bool adapt,
                                              std::optional<QString> localId) = 0;
    virtual QCoro::Task<void> uploadFile(UploadBody body, QString fileName, QString mime, bool adapt,
                                         std::optional<QString> localId) = 0;
};

} // namespace quillary
