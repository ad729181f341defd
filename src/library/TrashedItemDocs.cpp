/*
 * Builds the text sections shown for an item in Trash and loads them in two passes.
 * loadTrashedItemDocs first reads documents and source text from the local store and applies the
 * sections made of them, then asks the service for both and applies a second list if the answers
 * call for one. trashedItemDocs turns an item, its documents and a source into ordered sections,
 * and trashedItemDocsAfterFetch decides what a partial answer changes. Both are plain functions
 * without state, so the coroutine alone deals with waiting, failures and a page that has gone.
 */
#include "library/TrashedItemDocs.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "endpoints/SourceState.h"
#include "store/LibraryStore.h"

#include <algorithm>

namespace quillary {

namespace {

// Absent and empty count the same here; text of blanks alone still counts as text.
bool trashedDocHasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool isSummaryDocument(const ItemNote &note)
{
    return note.kind == QStringLiteral("summary");
}

// Parameters are taken by value because a coroutine's frame outlives the caller's expression, and
// a reference could dangle across the await. A null store gives no text, without suspending.
QCoro::Task<std::optional<QString>> trashedItemCachedSource(LibraryStore *store, QString itemId)
{
    std::optional<QString> body;
    if (!store) {
        co_return body;
    }
    try {
        QCoro::Task<std::optional<QString>> reading =
            store->read([store, itemId](Database &db) { return store->docBody(db, itemId); });
        body = co_await std::move(reading);
    } catch (...) {
        // An unreadable cache counts as no cached text; the service's answer may still come.
        body.reset();
    }
    co_return body;
}

QCoro::Task<QList<ItemNote>> trashedItemCachedDocuments(LibraryStore *store, QString itemId)
{
    QList<ItemNote> documents;
    if (!store) {
        co_return documents;
    }
    try {
        QCoro::Task<QList<ItemNote>> reading = store->cachedOutputs(itemId);
        documents = co_await std::move(reading);
    } catch (...) {
        // As above: nothing cached to show yet.
        documents.clear();
    }
    co_return documents;
}

} // namespace

// The order of the appends is the order on the page. The source always gets the id "source", and
// only its title tells a note's own text from a transcript.
QList<TrashedItemDoc> trashedItemDocs(const LibraryItem &item, const QList<ItemNote> &documents,
                                      const std::optional<QString> &source)
{
    QList<TrashedItemDoc> docs;
    if (item.url.startsWith(QLatin1String("urn:manual:note")) || item.url.startsWith(QLatin1String("urn:manual:apple_notes"))) {
        if (trashedDocHasText(source)) {
            docs.append({QStringLiteral("source"), QStringLiteral("Note"), *source});
        }
        return docs;
    }

    // The item's own summary steps in only when there is no summary document or the first one has
    // no contentMd at all. A contentMd that is present but empty still wins, and the test below
    // then leaves the section out.
    const auto summaryDoc = std::find_if(documents.begin(), documents.end(), isSummaryDocument);
    const std::optional<QString> summary = summaryDoc != documents.end() && summaryDoc->contentMd
        ? summaryDoc->contentMd
        : item.defaultOutputMd;
    if (trashedDocHasText(summary)) {
        docs.append({QStringLiteral("summary"), QStringLiteral("Summary"), *summary});
    }

    // Every summary document is left out here, not just the first, so a second one is not shown at
    // all. The stable sort keeps documents that newestFirst ranks equal in the order they were
    // given.
    QList<ItemNote> others;
    std::copy_if(documents.begin(), documents.end(), std::back_inserter(others),
                 [](const ItemNote &note) { return !isSummaryDocument(note); });
    std::stable_sort(others.begin(), others.end(), newestFirst);
    for (const ItemNote &note : others) {
        if (trashedDocHasText(note.contentMd)) {
            docs.append({note.id, trashedDocHasText(note.title) ? *note.title : QStringLiteral("Note"), *note.contentMd});
        }
    }

    if (trashedDocHasText(source)) {
        docs.append({QStringLiteral("source"), QStringLiteral("Source"), *source});
    }
    return docs;
}

// The id alone is not enough: a note's section has the id "source" too, but is titled "Note" and
// is Markdown. Changing either title in trashedItemDocs means changing this test.
bool trashedDocIsPlainText(const TrashedItemDoc &doc)
{
    return doc.id == QLatin1String("source") && doc.title == QLatin1String("Source");
}

// With "ab\ncd\nef" and a limit of 5, the search back from index 5 finds the break there, giving
// "ab\ncd" and then "ef". An empty text gives no pieces.
QList<QString> trashedPlainTextPieces(const QString &text, qsizetype limit)
{
    QList<QString> pieces;
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        if (size - start <= limit) {
            pieces.append(text.mid(start));
            return pieces;
        }
        // The search begins at start + limit, not one before, so that a piece of exactly limit
        // units can end at the break right after it. It can also run back past start, and a break
        // found there belongs to an earlier piece, hence the test against start.
        qsizetype cut = text.lastIndexOf(QLatin1Char('\n'), start + limit);
        if (cut < start) {
            // One line longer than the limit: it stays whole.
            cut = text.indexOf(QLatin1Char('\n'), start + limit);
            if (cut < 0) {
                pieces.append(text.mid(start));
                return pieces;
            }
        }
        pieces.append(text.mid(start, cut - start));
        start = cut + 1;
    }
    if (text.endsWith(QLatin1Char('\n'))) {
        // The text's last line break ends an empty last line.
        pieces.append(QString());
    }
    return pieces;
}

std::optional<QList<TrashedItemDoc>>
trashedItemDocsAfterFetch(const LibraryItem &item, const TrashedItemFetch &fetch,
                          const std::function<std::optional<QString>()> &cachedSource)
{
    // A transcript that was fetched but is empty still counts as an answer: the cached text is not
    // asked for, and no source section appears.
    if (fetch.documents) {
        const std::optional<QString> source =
            fetch.transcript && *fetch.transcript ? *fetch.transcript : cachedSource();
        return trashedItemDocs(item, *fetch.documents, source);
    }
    if (fetch.transcript && *fetch.transcript) {
        return trashedItemDocs(item, {}, *fetch.transcript);
    }
    return std::nullopt;
}

// Every wait is followed by a stillWanted test before anything is applied or another request is
// sent. The item and both callbacks are held by value for the whole run; store and api are plain
// pointers that must outlive it.
QCoro::Task<void> loadTrashedItemDocs(LibraryItem item, LibraryStore *store, APIClient *api,
                                      std::function<bool()> stillWanted,
                                      std::function<void(QList<TrashedItemDoc>)> apply)
{
    const QString id = item.userItemId;
    QCoro::Task<QList<ItemNote>> readingDocuments = trashedItemCachedDocuments(store, id);
    const QList<ItemNote> cachedDocuments = co_await std::move(readingDocuments);
    QCoro::Task<std::optional<QString>> readingSource = trashedItemCachedSource(store, id);
    const std::optional<QString> cachedSource = co_await std::move(readingSource);
    if (!stillWanted()) {
        co_return;
    }
    apply(trashedItemDocs(item, cachedDocuments, cachedSource));
    if (!api) {
        co_return;
    }

    // Both members start absent, so a request that throws simply leaves its own absent. Each has
    // its own try, so that one failing does not stop the other.
    TrashedItemFetch fetch;
    try {
        QCoro::Task<QList<ItemNote>> fetching = api->fetchItemOutputs(id, true);
        fetch.documents = co_await std::move(fetching);
    } catch (...) {
        // Not fetched: the rules below keep the cached documents.
    }
    if (!stillWanted()) {
        // The page went away during the first fetch: no second request for it.
        co_return;
    }
    try {
        QCoro::Task<SourceState> fetching = api->fetchSourceState(id);
        const SourceState source = co_await std::move(fetching);
        fetch.transcript = source.transcript;
    } catch (...) {
        // Not fetched, as above.
    }
    if (!stillWanted()) {
        co_return;
    }
    // The rules ask for the cached source again only when the documents came without a transcript.
    std::optional<QString> sourceAgain;
    // The callback passed below cannot await, so the text is read beforehand. This condition has
    // to match the one in trashedItemDocsAfterFetch, or the callback would hand over an empty
    // value where the cached text was needed.
    if (fetch.documents && !(fetch.transcript && *fetch.transcript)) {
        QCoro::Task<std::optional<QString>> reading = trashedItemCachedSource(store, id);
        sourceAgain = co_await std::move(reading);
        if (!stillWanted()) {
            co_return;
        }
    }
    if (std::optional<QList<TrashedItemDoc>> docs = trashedItemDocsAfterFetch(item, fetch, [&sourceAgain] { return sourceAgain; })) {
        apply(std::move(*docs));
    }
}

} // namespace quillary
