#pragma once

#include "api/LibraryItem.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One page of the library or Trash list. Only decoded.
struct LibraryPage {
    QList<LibraryItem> rows;
    // Passed back as the cursor of the next page's request.
    std::optional<QString> nextCursor;
    // The size of the whole list.
    std::optional<qint64> total;
    // The user's pinned items, kept apart from rows by the list model.
    std::optional<QList<LibraryItem>> pinned;

    // Strict: one malformed row (or pinned item) fails the whole page.
    static LibraryPage fromJson(const QJsonObject &object);
    // The same from the answer's bytes (a JSON object), read directly into the records; the
    // same page, or the same DecodeError, as fromJson of the parsed object.
    static LibraryPage fromJsonBytes(const QByteArray &bytes);
};

} // namespace quillary
