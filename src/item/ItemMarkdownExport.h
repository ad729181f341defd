#pragma once

#include "api/LibraryItem.h"

#include <QString>

#include <optional>

class QWidget;

namespace quillary {

// What an export writes: the body, and the file name and text made from the item.
struct ItemMarkdownExport {
    QString title;
    QString body;

    // Empty when there is nothing to export (the page then only beeps).
    static std::optional<ItemMarkdownExport> of(const LibraryItem &item, const std::optional<QString> &noteMarkdown);

    // The display title with "/" replaced by "-", then ".md".
    QString proposedFileName() const;
    // "# <title>", a blank line, the body.
    QString fileText() const;

    // Writes the whole file at once (nothing half-written is left behind); the user text of the
    // failure, or none on success.
    std::optional<QString> writeTo(const QString &path) const;
};

// The export action of the page: beeps when there is nothing to export, asks for a place with a
// save dialog over `parent`, writes there and says so when the write fails.
void exportItemMarkdown(QWidget *parent, const LibraryItem &item, const std::optional<QString> &noteMarkdown);

} // namespace quillary
