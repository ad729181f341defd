/*
 * Answers two read-only listing requests from the in-memory state: one page of an account's items,
 * and its folders with item counts. libraryPage checks its parameters first, then filters, sorts
 * and slices pointers into the state's items, and wireRows turns the chosen ones into JSON.
 * Nothing is kept between requests: the cursor holds just an offset, so each page filters and
 * sorts again and depends on getting the same order every time.
 */
#include "LibraryRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"

#include <QJsonArray>

#include <algorithm>

namespace quillary::dev {

namespace {

constexpr int DefaultPageSize = 20;
// A larger limit is refused with an error rather than cut down to this value.
constexpr int MaxPageSize = 100;

// Cursors are opaque to the client: the offset of the next row, base64url-encoded.
QString encodeCursor(qsizetype offset)
{
    // Offset 20 becomes "o:20" and then "bzoyMA". The URL alphabet without padding lets the client
    // put it in a query string unescaped.
    return QString::fromLatin1(("o:" + QByteArray::number(offset)).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<qsizetype> decodeCursor(const QString &cursor)
{
    // Without the abort flag, stray characters would be skipped and a damaged cursor could still
    // decode to some offset.
    const auto decoded = QByteArray::fromBase64Encoding(cursor.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !decoded.decoded.startsWith("o:")) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong offset = decoded.decoded.mid(2).toLongLong(&ok);
    // "o:" with nothing after it fails the conversion. A negative offset would place the slice in
    // libraryPage before the start of the list.
    if (!ok || offset < 0) {
        return std::nullopt;
    }
    return static_cast<qsizetype>(offset);
}

// Looks in both titles, so a renamed item is still found under its original one.
bool titleMatches(const DevItem &item, const QString &query)
{
    return item.title.contains(query, Qt::CaseInsensitive)
        || (item.customTitle && item.customTitle->contains(query, Qt::CaseInsensitive));
}

QJsonArray wireRows(const DevState &state, const std::vector<const DevItem *> &items)
{
    QJsonArray rows;
    for (const DevItem *item : items) {
        rows.append(item->toWire(state.folderNameOf(*item)));
    }
    return rows;
}

HttpResponse libraryPage(DevCall &call)
{
    const HttpRequest &request = call.request;
    const QString accountId = call.account->id;

    int limit = DefaultPageSize;
    if (const auto text = request.query(QStringLiteral("limit"))) {
        bool ok = false;
        limit = text->toInt(&ok);
        // Zero has to be refused: the page would be empty and its next_cursor would point at the
        // same offset again.
        if (!ok || limit < 1 || limit > MaxPageSize) {
            return badRequest(QStringLiteral("limit must be a whole number from 1 to %1.").arg(MaxPageSize));
        }
    }
    qsizetype offset = 0;
    const auto cursor = request.query(QStringLiteral("cursor"));
    // An empty cursor counts as none and gives the first page.
    if (cursor && !cursor->isEmpty()) {
        const auto decoded = decodeCursor(*cursor);
        if (!decoded) {
            return badRequest(QStringLiteral("The cursor is not valid."));
        }
        offset = *decoded;
    }
    const bool firstPage = offset == 0;
    const bool trash = request.query(QStringLiteral("trash")) == QStringLiteral("1");
    const QString sort = request.query(QStringLiteral("sort")).value_or(QStringLiteral("activity"));
    const QStringList sorts{QStringLiteral("activity"), QStringLiteral("created"), QStringLiteral("title"), QStringLiteral("type")};
    if (!sorts.contains(sort)) {
        return badRequest(QStringLiteral("sort must be \"activity\", \"created\", \"title\" or \"type\"."));
    }
    const auto folderId = request.query(QStringLiteral("folder"));
    // Checked for Trash pages too, although the filter below ignores the folder there.
    if (folderId && !call.state.findFolder(accountId, *folderId)) {
        return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such folder."));
    }
    const QString query = request.query(QStringLiteral("q")).value_or(QString()).trimmed();

    // Pinned items stay out of listed, so cursor offsets count unpinned rows only. In the Trash
    // the pin is ignored and everything goes into listed.
    std::vector<const DevItem *> pinned;
    std::vector<const DevItem *> listed;
    for (const DevItem &item : call.state.items) {
        if (item.accountId != accountId || item.isInTrash() != trash) {
            continue;
        }
        if (!trash && folderId && !item.folderIds.contains(*folderId)) {
            continue;
        }
        if (!query.isEmpty() && !titleMatches(item, query)) {
            continue;
        }
        (!trash && item.pinned ? pinned : listed).push_back(&item);
    }

    // Titles and types sort A to Z, case-insensitively; dates newest first.
    const auto displayTitle = [](const DevItem *item) {
        // A custom title of blanks falls back to the original. Trimming serves the test only; the
        // sort uses the title as stored.
        return item->customTitle && !item->customTitle->trimmed().isEmpty() ? *item->customTitle : item->title;
    };
    // Orders by title or type as well as by date, and the Trash uses the deletion date whatever
    // sort says. Equal keys fall back to userItemId: std::sort is not stable, and a tie that
    // changed between requests would repeat or lose rows across pages.
    const auto newestFirst = [trash, &sort, &displayTitle](const DevItem *a, const DevItem *b) {
        if (!trash && (sort == QStringLiteral("title") || sort == QStringLiteral("type"))) {
            if (sort == QStringLiteral("type")) {
                if (const int byType = a->platform.compare(b->platform, Qt::CaseInsensitive); byType != 0) {
                    return byType < 0;
                }
            }
            if (const int byTitle = displayTitle(a).compare(displayTitle(b), Qt::CaseInsensitive); byTitle != 0) {
                return byTitle < 0;
            }
            return a->userItemId < b->userItemId;
        }
        // Relies on every item that isInTrash() accepts having a deletedAt.
        const QDateTime keyA = trash ? *a->deletedAt : sort == QStringLiteral("created") ? a->createdAt : a->activityOrCreated();
        const QDateTime keyB = trash ? *b->deletedAt : sort == QStringLiteral("created") ? b->createdAt : b->activityOrCreated();
        if (keyA != keyB) {
            return keyA > keyB;
        }
        return a->userItemId < b->userItemId;
    };
    std::sort(pinned.begin(), pinned.end(), newestFirst);
    std::sort(listed.begin(), listed.end(), newestFirst);

    // With 45 listed rows and a limit of 20, offset 40 gives rows 40 to 44 and no next_cursor. An
    // offset past the end gives an empty page, not an error.
    const auto begin = std::min<qsizetype>(offset, static_cast<qsizetype>(listed.size()));
    const auto end = std::min<qsizetype>(begin + limit, static_cast<qsizetype>(listed.size()));
    const std::vector<const DevItem *> page(listed.begin() + begin, listed.begin() + end);

    QJsonObject answer;
    answer.insert(QStringLiteral("rows"), wireRows(call.state, page));
    if (end < static_cast<qsizetype>(listed.size())) {
        answer.insert(QStringLiteral("next_cursor"), encodeCursor(end));
    }
    // Counts the whole filtered result, pinned items included, on every page.
    answer.insert(QStringLiteral("total"), static_cast<qint64>(listed.size() + pinned.size()));
    // Pinned items travel apart from the rows, with the first page of the library only.
    if (!trash && firstPage) {
        answer.insert(QStringLiteral("pinned"), wireRows(call.state, pinned));
    }
    return HttpResponse::json(200, answer);
}

HttpResponse folderList(DevCall &call)
{
    const QString accountId = call.account->id;
    QJsonArray folders;
    for (const DevFolder &folder : call.state.folders) {
        if (folder.accountId != accountId) {
            continue;
        }
        QJsonObject object{
            {QStringLiteral("id"), folder.id},
            {QStringLiteral("name"), folder.name},
            {QStringLiteral("item_count"), call.state.itemCountOf(folder)},
        };
        // A folder without a parent has no parent_id key at all, rather than a null.
        if (folder.parentId) {
            object.insert(QStringLiteral("parent_id"), *folder.parentId);
        }
        folders.append(object);
    }
    // total_items is counted separately because item_count values need not add up to it: an item
    // can be in several folders or in none.
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("folders"), folders},
        {QStringLiteral("total_items"), call.state.libraryItemCount(accountId)},
    });
}

} // namespace

void registerLibraryRoutes(DevService &service)
{
    using Access = DevService::Access;
    // Both handlers dereference call.account without a test, so they depend on Session access.
    service.addRoute("GET", QStringLiteral("/api/library/items"), Access::Session, libraryPage);
    service.addRoute("GET", QStringLiteral("/api/folders"), Access::Session, folderList);
}

} // namespace quillary::dev
