#pragma once

#include "sync/OpSender.h"

namespace quillary {

class APIClient;

// The replay's sender over the API client's endpoints. Every write that could queue itself is
// sent as a replay (fromQueue set), and the others never queue: each one throws its error, and
// the run that took the operation out of the queue decides what becomes of it.
class APIOpSender : public OpSender {
public:
    explicit APIOpSender(APIClient &client) : m_client(client) {}

    QCoro::Task<void> setItemPinned(QString itemId, bool pinned) override;
    QCoro::Task<void> deleteItem(QString itemId, bool permanent, std::optional<QString> operationId) override;
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) override;
    QCoro::Task<void> analyzeURL(QString url, bool adapt) override;
    QCoro::Task<void> analyzeText(QString text, bool adapt) override;
    QCoro::Task<void> saveItemOutput(QString itemId, QString outputId, QString markdown, QDateTime editedAt) override;
    QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime editedAt) override;
    QCoro::Task<void> renameItem(QString itemId, QString title) override;
    QCoro::Task<QString> createItemNote(QString itemId, QString markdown, std::optional<QString> clientId) override;
    QCoro::Task<void> createNote(std::optional<QString> folderId, std::optional<QString> noteId) override;
    QCoro::Task<void> uploadVoiceNote(UploadBody body, std::optional<QString> title, bool adapt,
                                      std::optional<QString> localId) override;
    QCoro::Task<void> uploadFile(UploadBody body, QString fileName, QString mime, bool adapt,
                                 std::optional<QString> localId) override;

private:
    APIClient &m_client;
};

} // namespace quillary
