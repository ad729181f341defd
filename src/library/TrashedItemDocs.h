#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// The read-only sections of the page of an item in Trash, and how a load's answers change them.
namespace quillary {

class APIClient;
class LibraryStore;

struct TrashedItemDoc {
    // "summary", a document id, or "source".
    QString id;
    QString title;
    QString body;

    bool operator==(const TrashedItemDoc &) const = default;
};

// A note written here or imported shows only its source text, as "Note". Any other item shows
// its summary (the first summary document's text, else the item's own summary when that
// document has no text at all), its other documents newest first (those without text left
// out, untitled ones headed "Note"), then its source. Empty texts make no section.
[[nodiscard]] QList<TrashedItemDoc> trashedItemDocs(const LibraryItem &item, const QList<ItemNote> &documents,
                                                    const std::optional<QString> &source);

// What arrived from the service after the cached sections were shown.
struct TrashedItemFetch {
    // Absent: the documents could not be fetched.
    std::optional<QList<ItemNote>> documents;
    // Absent: the source could not be fetched; present with no text: fetched without a transcript.
    std::optional<std::optional<QString>> transcript;
};

// The sections to show after the fetches, or none to keep those shown. cachedSource reads the
// local source text again; it is called only when the answers need it.
[[nodiscard]] std::optional<QList<TrashedItemDoc>>
trashedItemDocsAfterFetch(const LibraryItem &item, const TrashedItemFetch &fetch,
                          const std::function<std::optional<QString>()> &cachedSource);

// Loads the page's sections: at once those of the local store (store may be absent), then
// those the service's answers give, as trashedItemDocsAfterFetch decides. Nothing is applied
// once stillWanted answers false (the page moved to another item or went away). Never throws:
// a failed read or fetch leaves what is shown.
QCoro::Task<void> loadTrashedItemDocs(LibraryItem item, LibraryStore *store, APIClient *api,
                                      std::function<bool()> stillWanted,
                                      std::function<void(QList<TrashedItemDoc>)> apply);

} // namespace quillary
