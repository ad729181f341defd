/*
 * Forwards each queued operation to the matching APIClient call and waits for it to end. Nothing
 * is caught here, so an error from the client leaves through the co_await and reaches whoever
 * awaits the sender. The sender holds only a reference to the client, which must therefore outlive
 * the sender and its unfinished tasks. Arguments are taken by value, so they live in the coroutine
 * while it is suspended.
 */
#include "APIOpSender.h"

#include "api/APIClient.h"

namespace quillary {

QCoro::Task<void> APIOpSender::setItemPinned(QString itemId, bool pinned)
{
    QCoro::Task<void> call = m_client.setItemPinned(itemId, pinned, true);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::deleteItem(QString itemId, bool permanent, std::optional<QString> operationId)
{
    // The caller's operationId is passed through unchanged, and none is made up here when it is
    // absent.
    QCoro::Task<void> call = m_client.deleteItem(itemId, permanent, true, operationId);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::addItemToFolders(QString itemId, QString folderId)
{
    QCoro::Task<void> call = m_client.addItemToFolders(itemId, folderId, true);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::analyzeURL(QString url, bool adapt)
{
    // The optional string in the answer is dropped; finishing without an exception is the only
    // sign of success.
    QCoro::Task<std::optional<QString>> call = m_client.analyzeURL(url, adapt, true);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::analyzeText(QString text, bool adapt)
{
    QCoro::Task<void> call = m_client.analyzeText(text, adapt);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::saveItemOutput(QString itemId, QString outputId, QString markdown, QDateTime editedAt)
{
    // The edit time comes from the caller, so a late replay still carries the time it was given,
    // not the time of sending.
    QCoro::Task<void> call = m_client.saveItemOutput(itemId, outputId, markdown, true, true, editedAt);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::saveNote(QString noteId, QString markdown, QDateTime editedAt)
{
    QCoro::Task<void> call = m_client.saveNote(noteId, markdown, true, true, editedAt);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::renameItem(QString itemId, QString title)
{
    QCoro::Task<void> call = m_client.renameItem(itemId, title, true);
    co_await std::move(call);
}

QCoro::Task<QString> APIOpSender::createItemNote(QString itemId, QString markdown, std::optional<QString> clientId)
{
    // The one call here whose answer is handed back: the caller gets the id that the client
    // returned.
    QCoro::Task<QString> call = m_client.createItemNote(itemId, markdown, clientId, true);
    QString id = co_await std::move(call);
    co_return id;
}

QCoro::Task<void> APIOpSender::createNote(std::optional<QString> folderId, std::optional<QString> noteId)
{
    // The returned id is dropped, so a caller that needs to know the note's id has to supply
    // noteId itself.
    QCoro::Task<QString> call = m_client.createNote(folderId, noteId);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::uploadVoiceNote(UploadBody body, std::optional<QString> title, bool adapt,
                                               std::optional<QString> localId)
{
    // The body is moved into the call and not kept, so another attempt needs a new one.
    QCoro::Task<std::optional<QString>> call = m_client.uploadVoiceNote(std::move(body), title, adapt, localId);
    co_await std::move(call);
}

QCoro::Task<void> APIOpSender::uploadFile(UploadBody body, QString fileName, QString mime, bool adapt,
                                          std::optional<QString> localId)
{
    QCoro::Task<std::optional<QString>> call = m_client.uploadFile(std::move(body), fileName, mime, adapt, localId);
    co_await std::move(call);
}

} // namespace quillary
