/*
 * Serves a client that keeps its own copy of an account's library. The client first pages through
 * a manifest of item ids and fingerprints, then asks for the full records of the ids whose
 * fingerprints differ from its copy. Both steps read the shared service state, leave out items in
 * the trash, and build on the same helper that collects an item's documents. A separate control
 * route fills the library with generated items and marks the state as changed.
 */
#include "EndpointRoutes.h"

#include "DevService.h"

#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillary::dev {

namespace {

constexpr int MaxManifestPage = 1000;
// Items beyond this many in one request are deferred to a later one.
constexpr int MaxItemsPerRequest = 50;
// The most items a seed request adds at once.
constexpr int MaxSeededItems = 100000;

// Both ids have to match because item ids repeat between accounts: seeding two accounts gives each
// its own "seed-000001". The order is that of the state's document list, and the fingerprint
// depends on it.
QJsonArray documentsOf(const DevState &state, const DevItem &item)
{
    QJsonArray outputs;
    for (const DevDocument &document : state.endpoints.documents) {
        if (document.accountId == item.accountId && document.itemId == item.userItemId) {
            outputs.append(document.toWire());
        }
    }
    return outputs;
}

// Changes whenever the item's record or any of its documents changes.
QString fingerprintOf(const DevState &state, const DevItem &item)
{
    // Hashes the same two values that the items route sends as "row" and "outputs", so a field
    // added to either wire form also changes the fingerprints. The source text is not hashed on
    // its own. QJsonObject keeps its keys sorted, so equal records serialize to equal bytes. The
    // 32 hex digits kept are the first 128 bits of the hash.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QJsonDocument(item.toWire(state.folderNameOf(item))).toJson(QJsonDocument::Compact));
    hash.addData(QJsonDocument(documentsOf(state, item)).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(hash.result().toHex().left(32));
}

HttpResponse manifest(DevCall &call)
{
    int limit = MaxManifestPage;
    if (const auto text = call.request.query(QStringLiteral("limit"))) {
        bool ok = false;
        limit = text->toInt(&ok);
        if (!ok || limit < 1 || limit > MaxManifestPage) {
            return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("limit must be from 1 to 1000."));
        }
    }
    const QString after = call.request.query(QStringLiteral("after")).value_or(QString());
    QJsonArray entries;
    std::optional<QString> last;
    bool more = false;
    // Walks the id index from the cursor on, so a page costs its own entries, not the library.
    call.state.items.visitInIdOrder(call.account->id, after, [&](const DevItem &item) {
        // Returning true goes on with the walk. Trashed items do not count towards the limit, so a
        // page can visit more items than it lists.
        if (item.isInTrash()) {
            return true;
        }
        // Tested before appending, so "more" is set when a further live item really exists. With
        // limit 2 and live items a, b, c, the page holds a and b, the visit to c stops the walk,
        // and next_after is "b". With just a and b, next_after is null and the client is done.
        if (entries.size() == limit) {
            more = true;
            return false;
        }
        entries.append(QJsonObject{{QStringLiteral("id"), item.userItemId}, {QStringLiteral("fingerprint"), fingerprintOf(call.state, item)}});
        last = item.userItemId;
        return true;
    });
    QJsonObject answer{{QStringLiteral("items"), entries}};
    answer.insert(QStringLiteral("next_after"), more && last ? QJsonValue(*last) : QJsonValue(QJsonValue::Null));
    return HttpResponse::json(200, answer);
}

HttpResponse syncItems(DevCall &call)
{
    const QString joined = call.request.query(QStringLiteral("ids")).value_or(QString());
    // Splitting an empty string would give one empty id, which would then be answered as missing.
    const QStringList ids = joined.isEmpty() ? QStringList() : joined.split(QLatin1Char(','));
    QJsonArray items;
    QJsonArray deferred;
    QJsonArray missing;
    for (const QString &id : ids) {
        const DevItem *item = call.state.findItem(call.account->id, id);
        // Comes before the page limit, so an unknown or trashed id is reported as missing even
        // when the answer is already full. For 60 ids of which 2 are unknown, the answer has 50
        // items, 8 deferred and 2 missing.
        if (!item || item->isInTrash()) {
            missing.append(id);
            continue;
        }
        if (items.size() == MaxItemsPerRequest) {
            deferred.append(id);
            continue;
        }
        QJsonObject entry{{QStringLiteral("id"), id},
                          {QStringLiteral("row"), item->toWire(call.state.folderNameOf(*item))},
                          {QStringLiteral("outputs"), documentsOf(call.state, *item)}};
        // Items without a source text get no "source" key at all, rather than an empty one.
        if (item->sourceSnippet) {
            entry.insert(QStringLiteral("source"), QJsonObject{{QStringLiteral("transcript"), *item->sourceSnippet}, {QStringLiteral("revision"), 1}});
        }
        items.append(entry);
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("deferred"), deferred}, {QStringLiteral("missing"), missing}});
}

// Adds {"count"} items to the signed-in account's library, ids "seed-000001" on (after the
// seeded ones already there), each with a source text: a large library for sync runs.
HttpResponse seedItems(DevCall &call)
{
    const auto body = call.jsonBody();
    // A missing body, a missing count and a count that is not a whole number all become -1, which
    // the range check below rejects. Zero is accepted and adds nothing.
    const int count = body ? body->value(QStringLiteral("count")).toInt(-1) : -1;
    if (count < 0 || count > MaxSeededItems) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("count must be from 0 to 100000."));
    }
    // Numbering continues after the items counted here. With 3 seeded items present and a count of
    // 2, the new ids are seed-000004 and seed-000005.
    int seeded = 0;
    for (const DevItem &item : call.state.items) {
        if (item.accountId == call.account->id && item.userItemId.startsWith(QLatin1String("seed-"))) {
            ++seeded;
        }
    }
    const QDateTime now = call.service.clock().now().toUTC();
    call.state.items.reserve(call.state.items.size() + static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const QString number = QStringLiteral("%1").arg(seeded + i, 6, 10, QLatin1Char('0'));
        DevItem item;
        item.accountId = call.account->id;
        item.userItemId = QStringLiteral("seed-") + number;
        item.contentId = QStringLiteral("seed-content-") + number;
        // Each item is one second older than the one before it, so the items of one run have
        // distinct creation times, with the highest number the oldest.
        item.createdAt = now.addSecs(-(seeded + i));
        item.title = QStringLiteral("Seeded item ") + number;
        item.url = QStringLiteral("https://example.com/seed/") + number;
        item.platform = QStringLiteral("web");
        item.transcriptionStatus = QStringLiteral("done");
        item.sourceSnippet = QStringLiteral("Seeded source text of item %1. ").arg(number).repeated(8);
        call.state.items.push_back(std::move(item));
    }
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("seeded"), count}});
}

} // namespace

void registerSyncRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/api/library/sync/manifest"), Access::Session, manifest);
    service.addRoute("GET", QStringLiteral("/api/library/sync/items"), Access::Session, syncItems);
    if (service.options().devControls) {
        service.addRoute("POST", QStringLiteral("/__dev/sync/seed"), Access::Session, seedItems);
    }
}

} // namespace quillary::dev
