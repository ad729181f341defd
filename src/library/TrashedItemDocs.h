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

// The item's own source section ("Source": a transcript or the text of a file or page) is
// plain text: its line breaks are its lines, as the item's Source tab shows them. The note's
// section and the documents are Markdown.
[[nodiscard]] bool trashedDocIsPlainText(const TrashedItemDoc &doc);
// Cuts a plain text at its own line breaks (which the pieces leave out, so the pieces joined
// with line breaks give the text back) into pieces of whole lines of up to limit units; a single
// longer line is a piece of its own. A long text is thus shown by several views, not one.
[[nodiscard]] QList<QString> trashedPlainTextPieces(const QString &text, qsizetype limit);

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
