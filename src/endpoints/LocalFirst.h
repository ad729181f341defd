#pragma once

#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// The store steps of the local-first writes: each one swallows its own failure, because a
// write the store could not take must never stop the request that carries the same text.
namespace quillary::endpoints {

// The store's wipe count, or -1 when it cannot be read. Without a store: 0.
QCoro::Task<qint64> readGeneration(LibraryStore *store);
// Whether the store was not wiped since start was read; always true without a store.
QCoro::Task<bool> sameGeneration(LibraryStore *store, qint64 start);

// The new draft's token; none when the write failed.
QCoro::Task<std::optional<QString>> saveDraft(LibraryStore *store, QString id, QString text);
// Runs fn in one write transaction; false when it failed.
QCoro::Task<bool> writeQuietly(LibraryStore *store, std::function<void(Database &)> fn);
// Runs fn in one write transaction; none when it failed.
QCoro::Task<std::optional<bool>> writeFlag(LibraryStore *store, std::function<bool(Database &)> fn);
// The local draft of id; none when there is none or the read failed.
QCoro::Task<std::optional<LibraryStore::LocalDraft>> readDraft(LibraryStore *store, QString id);

// Diagnostic event of a store step whose failure the endpoint went on without.
inline constexpr auto kStoreStepFailed = "endpoints.store_step.failed";
// Reports a store step's failure that the caller swallows; step names it ("read draft").
void reportStoreFailure(const char *step, std::exception_ptr error);

// Text length as the user sees it: one emoji or accented letter is one character.
qsizetype graphemeCount(const QString &text);
// The first count user-perceived characters of text.
QString graphemePrefix(const QString &text, qsizetype count);

// Store work a client's call waits for. The store answers on its own time, maybe after the
// client is gone (its owner went meanwhile): the call then ends as cancelled instead of going
// on in a freed client, so nothing is sent for it. Every store step before the first one so
// wrapped must be wrapped too: the client is watched from when the step is started.
template <typename T>
QCoro::Task<T> whileClientLives(QPointer<const QObject> client, QCoro::Task<T> work)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        if (!client) {
            throw CancelledError();
        }
    } else {
        T value = co_await std::move(work);
        if (!client) {
            throw CancelledError();
        }
        co_return value;
    }
}

} // namespace quillary::endpoints
