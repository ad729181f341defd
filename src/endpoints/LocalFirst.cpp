/*
 * Wraps the store's reads and writes so that a failure becomes a plain return value plus one
 * diagnostic, and the caller's request can go on. Each step starts the store task, awaits it
 * inside a try block and, on any exception, returns its own failure value: -1, false or none. A
 * caller reads the generation first and passes it to sameGeneration() later to learn whether the
 * store was wiped in between.
 */
#include "LocalFirst.h"

#include "platform/Diagnostics.h"
#include "platform/Graphemes.h"


namespace quillary::endpoints {

QCoro::Task<qint64> readGeneration(LibraryStore *store)
{
    if (!store) {
        co_return 0;
    }
    qint64 generation = -1;
    try {
        QCoro::Task<qint64> reading = store->read([store](Database &db) { return store->readGeneration(db); });
        generation = co_await std::move(reading);
    } catch (...) {
        // -1 matches no generation the store hands out: the guarded steps after it are skipped.
        generation = -1;
        reportStoreFailure("read generation", std::current_exception());
    }
    co_return generation;
}

QCoro::Task<bool> sameGeneration(LibraryStore *store, qint64 start)
{
    if (!store) {
        co_return true;
    }
    QCoro::Task<qint64> reading = readGeneration(store);
    const qint64 now = co_await std::move(reading);
    co_return now == start;
}

QCoro::Task<std::optional<QString>> saveDraft(LibraryStore *store, QString id, QString text)
{
    std::optional<QString> token;
    try {
        // The closure has its own copies of id and text but only the raw store pointer, so the
        // store must outlive the write. There is no null check here or in the steps below, unlike
        // the generation reads.
        QCoro::Task<QString> writing = store->write([store, id, text](Database &db) { return store->saveLocalDraft(db, id, text); });
        token = co_await std::move(writing);
    } catch (...) {
        token.reset();
        reportStoreFailure("save draft", std::current_exception());
    }
    co_return token;
}

QCoro::Task<bool> writeQuietly(LibraryStore *store, std::function<void(Database &)> fn)
{
    bool written = true;
    try {
        QCoro::Task<void> writing = store->write(std::move(fn));
        co_await std::move(writing);
    } catch (...) {
        written = false;
        reportStoreFailure("write", std::current_exception());
    }
    co_return written;
}

// Three outcomes: fn's true, fn's false, and none for a failed write. Testing the optional itself
// only tells whether the write succeeded, not what fn returned.
QCoro::Task<std::optional<bool>> writeFlag(LibraryStore *store, std::function<bool(Database &)> fn)
{
    std::optional<bool> result;
    try {
        QCoro::Task<bool> writing = store->write(std::move(fn));
        result = co_await std::move(writing);
    } catch (...) {
        result.reset();
        reportStoreFailure("write", std::current_exception());
    }
    co_return result;
}

QCoro::Task<std::optional<LibraryStore::LocalDraft>> readDraft(LibraryStore *store, QString id)
{
    std::optional<LibraryStore::LocalDraft> draft;
    try {
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> reading =
            store->read([store, id](Database &db) { return store->localDraft(db, id); });
        draft = co_await std::move(reading);
    } catch (...) {
        draft.reset();
        reportStoreFailure("read draft", std::current_exception());
    }
    co_return draft;
}

// Call it from within the catch block: std::current_exception() is null once the handler has
// ended.
void reportStoreFailure(const char *step, std::exception_ptr error)
{
    captureDiagnostic(QString::fromLatin1(kStoreStepFailed), {{QStringLiteral("step"), QString::fromLatin1(step)}}, std::move(error));
}

qsizetype graphemeCount(const QString &text)
{
    return Graphemes::count(text);
}

// Cutting by QString's UTF-16 units could split an emoji or part a letter from its combining
// accent.
QString graphemePrefix(const QString &text, qsizetype count)
{
    return Graphemes::left(text, count);
}

} // namespace quillary::endpoints
