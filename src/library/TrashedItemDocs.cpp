#include "library/TrashedItemDocs.h"

#include "api/LibraryItemDisplay.h"

#include <algorithm>

namespace quillary {

namespace {

bool trashedDocHasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool isSummaryDocument(const ItemNote &note)
{
    return note.kind == QStringLiteral("summary");
}

} // namespace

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

    const auto summaryDoc = std::find_if(documents.begin(), documents.end(), isSummaryDocument);
    const std::optional<QString> summary = summaryDoc != documents.end() && summaryDoc->contentMd
        ? summaryDoc->contentMd
        : item.defaultOutputMd;
    if (trashedDocHasText(summary)) {
        docs.append({QStringLiteral("summary"), QStringLiteral("Summary"), *summary});
    }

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

std::optional<QList<TrashedItemDoc>>
trashedItemDocsAfterFetch(const LibraryItem &item, const TrashedItemFetch &fetch,
                          const std::function<std::optional<QString>()> &cachedSource)
{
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

} // namespace quillary
