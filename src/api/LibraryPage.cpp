#include "LibraryPage.h"

#include "platform/JsonReader.h"

namespace quillary {

LibraryPage LibraryPage::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    LibraryPage page;
    page.rows = LibraryItem::listFromJson(r.requireArray(QStringLiteral("rows")), QStringLiteral("rows"));
    page.nextCursor = r.optString(QStringLiteral("nextCursor"));
    page.total = r.optInt(QStringLiteral("total"));
    if (const auto pinned = r.optArray(QStringLiteral("pinned"))) {
        page.pinned = LibraryItem::listFromJson(*pinned, QStringLiteral("pinned"));
    }
    return page;
}

} // namespace quillary
