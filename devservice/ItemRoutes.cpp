/*
 * Serves the routes for single items, folders, share links, conversation titles and media files. A
 * handler looks up its target within the calling account, checks the body, changes the shared
 * state, calls markChanged() and then answers; the reading routes skip the change. The two
 * deletions of items and folders also go through the idempotency store, so that a client repeating
 * one gets its first answer. Folder membership lives in each item's folderIds, which is why
 * deleting a folder has to touch the items as well.
 */
#include "EndpointRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"
#include "IdempotentAnswers.h"
#include "MediaRoutes.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QUuid>

namespace quillary::dev {

namespace {

HttpResponse notFound(const QString &message)
{
    return HttpResponse::error(404, QStringLiteral("not_found"), message);
}

HttpResponse ok()
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// The service refuses a second folder of the same name beside another (same parent).
bool folderNameTaken(const DevState &state, const QString &accountId, const std::optional<QString> &parentId,
                     const QString &name, const QString &exceptId)
{
    // No parent is turned into an empty string on both sides, so top-level folders are compared
    // with each other like siblings under one parent.
    const QString parent = parentId.value_or(QString());
    for (const DevFolder &folder : state.folders) {
        // The comparison is exact, so "Work" and "work" can stand side by side. exceptId leaves
        // out the folder being renamed, which would otherwise clash with itself.
        if (folder.accountId == accountId && folder.id != exceptId && folder.parentId.value_or(QString()) == parent
            && folder.name == name) {
            return true;
        }
    }
    return false;
}

HttpResponse folderExists()
{
    return HttpResponse::error(409, QStringLiteral("folder_exists"), QStringLiteral("A folder with that name already exists."));
}

HttpResponse singleItem(DevCall &call)
{
    const DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    return HttpResponse::json(200, item->toWire(call.state.folderNameOf(*item)));
}

// With all=1 every document made for the item (summaries, notes, generated documents); without it
// only its notes (the notes panel). The item's own text, its source document, is never listed:
// it comes from the source route and the sync, not again with every list of documents.
HttpResponse itemOutputs(DevCall &call)
{
    const DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    // Just the value 1 switches to the full list; a missing parameter or another value gives notes
    // only.
    const bool all = call.request.query(QStringLiteral("all")) == QStringLiteral("1");
    // The same id that the import gives an item's source document.
    const QString sourceId = item->userItemId + QStringLiteral(":source");
    QJsonArray outputs;
    for (const DevDocument &document : call.state.endpoints.documents) {
        if (document.accountId == call.account->id && document.itemId == item->userItemId && document.id != sourceId
            && (all || document.kind == QStringLiteral("note"))) {
            outputs.append(document.toWire());
        }
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("outputs"), outputs}});
}

HttpResponse createFolder(DevCall &call)
{
    const auto body = call.jsonBody();
    // A missing body, a name that is not a string and a name of blanks all become an empty name,
    // so one test below refuses them all.
    const QString name = body ? body->value(QStringLiteral("name")).toString().trimmed() : QString();
    if (name.isEmpty()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("A folder needs a name."));
    }
    DevFolder folder;
    folder.id = newId();
    folder.accountId = call.account->id;
    folder.name = name;
    folder.createdAt = call.service.clock().now();
    // The body can be dereferenced here because a non-empty name can only have come from it. A
    // parent_id that is absent, null or empty makes a top-level folder.
    const QJsonValue parent = body->value(QStringLiteral("parent_id"));
    if (parent.isString() && !parent.toString().isEmpty()) {
        // The parent is looked up within the account, so a folder cannot be hung under one that
        // belongs to another account.
        if (!call.state.findFolder(call.account->id, parent.toString())) {
            return notFound(QStringLiteral("No such parent folder."));
        }
        folder.parentId = parent.toString();
    }
    // Checked once the parent is settled, because names need to be unique only among siblings:
    // "Notes" under "Work" does not clash with "Notes" at the top.
    if (folderNameTaken(call.state, call.account->id, folder.parentId, name, QString())) {
        return folderExists();
    }
    call.state.folders.push_back(folder);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("id"), folder.id}, {QStringLiteral("name"), folder.name}});
}

HttpResponse renameFolder(DevCall &call)
{
    DevFolder *folder = call.state.findFolder(call.account->id, call.request.param(QStringLiteral("folderId")));
    if (!folder) {
        return notFound(QStringLiteral("No such folder."));
    }
    const auto body = call.jsonBody();
    const QString name = body ? body->value(QStringLiteral("name")).toString().trimmed() : QString();
    if (name.isEmpty()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("A folder needs a name."));
    }
    // The folder's own id is passed as the exception, so renaming "Work" to "Work" succeeds
    // instead of answering 409.
    if (folderNameTaken(call.state, call.account->id, folder->parentId, name, folder->id)) {
        return folderExists();
    }
    folder->name = name;
    call.state.markChanged();
    return ok();
}

HttpResponse deleteFolder(DevCall &call)
{
    QString storeKey;
    // Has to come before the folder is looked up. After a successful deletion the folder is gone,
    // and a repeated request would get 404 instead of its first answer.
    if (auto answer = replayedAnswer(call, &storeKey)) {
        return *answer;
    }
    const QString folderId = call.request.param(QStringLiteral("folderId"));
    if (!call.state.findFolder(call.account->id, folderId)) {
        return notFound(QStringLiteral("No such folder."));
    }
    // Sub-folders go with their parent, and the items filed in any of them go to Trash.
    QStringList doomed{folderId};
    // Passes repeat until one adds nothing, since a folder may be listed before its parent. With C
    // (in B) listed before B (in A), deleting A adds B in the first pass and C in the second, and
    // the third ends the loop. Ids already collected are skipped, so even a circle of parents
    // comes to an end.
    for (bool grew = true; grew;) {
        grew = false;
        for (const DevFolder &folder : call.state.folders) {
            if (folder.accountId == call.account->id && folder.parentId && doomed.contains(*folder.parentId) && !doomed.contains(folder.id)) {
                doomed.append(folder.id);
                grew = true;
            }
        }
    }
    // Runs after the collection is complete, because the search for sub-folders needs the parents
    // still in the list.
    std::erase_if(call.state.folders, [&](const DevFolder &folder) { return folder.accountId == call.account->id && doomed.contains(folder.id); });
    const QDateTime now = call.service.clock().now().toUTC();
    for (DevItem &item : call.state.items) {
        if (item.accountId == call.account->id) {
            bool inside = false;
            for (const QString &id : doomed) {
                // removeAll() stands on the left of || so that it runs for each id. The other way
                // round, an item filed in both A and B would lose A and keep B, a folder that no
                // longer exists.
                inside = item.folderIds.removeAll(id) > 0 || inside;
            }
            // An item already in Trash loses the deleted folders' ids but keeps its earlier
            // deletion date. An item also filed in a surviving folder goes to Trash too and keeps
            // that folder's id.
            if (inside && !item.deletedAt) {
                item.deletedAt = now;
                item.pinned = false;
            }
        }
    }
    const QJsonObject body{{QStringLiteral("ok"), true}};
    // Called for storing alone; the answer is built again below. Only success is remembered, so a
    // request that got 404 is judged afresh when repeated.
    rememberedAnswer(call, storeKey, 200, body);
    // rememberedAnswer() marks the state only when the request has a key, so the deletion needs
    // its own call.
    call.state.markChanged();
    return HttpResponse::json(200, body);
}

HttpResponse pinItem(DevCall &call)
{
    DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    const auto body = call.jsonBody();
    // Only a JSON boolean is accepted: the string "true", the number 1 or a missing field gets 400
    // and leaves the pin as it is.
    if (!body || !body->value(QStringLiteral("pinned")).isBool()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("pinned must be true or false."));
    }
    item->pinned = body->value(QStringLiteral("pinned")).toBool();
    call.state.markChanged();
    return ok();
}

// Without permanent=1 the item goes to Trash (purged for good 30 days later); with it the item
// and its documents are gone at once.
HttpResponse deleteItem(DevCall &call)
{
    QString storeKey;
    // Looked up before the item for the same reason as in deleteFolder(): after a permanent
    // deletion, findItem() could no longer find it.
    if (auto answer = replayedAnswer(call, &storeKey)) {
        return *answer;
    }
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    DevItem *item = call.state.findItem(call.account->id, itemId);
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    // The account id and itemId are held as local values, so the two removals below do not depend
    // on the item they delete.
    const QString accountId = call.account->id;
    QJsonObject body{{QStringLiteral("ok"), true}};
    if (call.request.query(QStringLiteral("permanent")) == QStringLiteral("1")) {
        // This removes the element that item points to, so item must not be used after this line
        // in this branch.
        call.state.items.removeIf([&](const DevItem &i) { return i.accountId == accountId && i.userItemId == itemId; });
        std::erase_if(call.state.endpoints.documents, [&](const DevDocument &d) { return d.accountId == accountId && d.itemId == itemId; });
    } else {
        // Deleting an item that is already in Trash keeps its first date. Deleted on day 1 and
        // again on day 10, it still reports day 31 as purge_at.
        if (!item->deletedAt) {
            item->deletedAt = call.service.clock().now().toUTC();
            // Trashing also unpins, as deleteFolder() does, so the two ways into Trash leave an
            // item in the same state.
            item->pinned = false;
        }
        body.insert(QStringLiteral("purge_at"), item->deletedAt->addDays(30).toString(Qt::ISODateWithMs));
    }
    rememberedAnswer(call, storeKey, 200, body);
    call.state.markChanged();
    return HttpResponse::json(200, body);
}

QJsonObject shareEnvelope(const DevShare *share)
{
    // Having no link is a normal answer with "link" set to null, not an error, so clients can ask
    // without handling a 404.
    if (!share) {
        return QJsonObject{{QStringLiteral("link"), QJsonValue::Null}};
    }
    return QJsonObject{{QStringLiteral("link"), QJsonObject{{QStringLiteral("id"), share->id}, {QStringLiteral("slug"), share->slug}}}};
}

// A link is identified by account, item and output together, so an item and each of its documents
// can have links of their own. An empty outputId stands for the item itself. The result points
// into the stored list and should be used before that list changes.
DevShare *findShare(DevCall &call, const QString &itemId, const QString &outputId)
{
    for (DevShare &share : call.state.endpoints.shares) {
        if (share.accountId == call.account->id && share.itemId == itemId && share.outputId == outputId) {
            return &share;
        }
    }
    return nullptr;
}

HttpResponse shareLink(DevCall &call)
{
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    if (!call.state.findItem(call.account->id, itemId)) {
        return notFound(QStringLiteral("No such item."));
    }
    // A missing output_id becomes an empty string, the same value createShareLink() stores for a
    // link to the item itself.
    return HttpResponse::json(200, shareEnvelope(findShare(call, itemId, call.request.query(QStringLiteral("output_id")).value_or(QString()))));
}

// Making a link that exists gives the existing one.
HttpResponse createShareLink(DevCall &call)
{
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    if (!call.state.findItem(call.account->id, itemId)) {
        return notFound(QStringLiteral("No such item."));
    }
    const auto body = call.jsonBody();
    if (!body) {
        return HttpResponse::error(400, QStringLiteral("bad_request"));
    }
    // A missing output_id, or one that is not a string, gives an empty id and so a link to the
    // item itself, which needs no document lookup.
    const QString outputId = body->value(QStringLiteral("output_id")).toString();
    if (!outputId.isEmpty() && !call.state.endpoints.findDocument(call.account->id, outputId)) {
        return notFound(QStringLiteral("No such document."));
    }
    // Returns before anything is stored, so asking twice leaves one link and its id and slug stay
    // the same.
    if (DevShare *existing = findShare(call, itemId, outputId)) {
        return HttpResponse::json(200, shareEnvelope(existing));
    }
    const QString id = newId();
    // The second value is the first eight characters of the new id: "1a2b3c4d5e6f" gives
    // "1a2b3c4d".
    call.state.endpoints.shares.push_back(DevShare{id, id.left(8), call.account->id, itemId, outputId});
    call.state.markChanged();
    return HttpResponse::json(200, shareEnvelope(&call.state.endpoints.shares.back()));
}

HttpResponse deleteShareLink(DevCall &call)
{
    const QString shareId = call.request.param(QStringLiteral("shareId"));
    // erase_if() returns how many links it removed. Zero means that the id is unknown, was deleted
    // before or belongs to another account, and all three get the same 404.
    const auto removed = std::erase_if(call.state.endpoints.shares, [&](const DevShare &share) {
        return share.accountId == call.account->id && share.id == shareId;
    });
    if (removed == 0) {
        return notFound(QStringLiteral("No such link."));
    }
    call.state.markChanged();
    return ok();
}

HttpResponse renameConversation(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("title")).isString()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("title must be a text."));
    }
    // The key joins account and conversation id, as one map holds the titles of all accounts.
    // Assigning through [] adds the entry or overwrites it, so the last title sent is the one
    // kept.
    call.state.endpoints.conversationTitles[call.account->id + QLatin1Char(' ') + call.request.param(QStringLiteral("conversationId"))] =
        body->value(QStringLiteral("title")).toString();
    call.state.markChanged();
    return ok();
}

// The file lives in storage, not in the API: the answer is a redirect to it.
HttpResponse mediaFile(DevCall &call)
{
    const DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    // An item without media and an item in Trash get the same 404 as an unknown one, so no
    // location is signed for them.
    if (!item || !item->mediaKind || item->isInTrash()) {
        return notFound(QStringLiteral("No media file."));
    }
    // The player and the download read the location without the session: it is signed for them.
    return HttpResponse{302, {}, {}}.addHeader("Location", signedMediaLocation(call, *item).toUtf8());
}

HttpResponse itemFolders(DevCall &call)
{
    const DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("folder_ids"), QJsonArray::fromStringList(item->folderIds)}});
}

HttpResponse addItemToFolders(DevCall &call)
{
    DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    const auto body = call.jsonBody();
    // A missing body becomes a null value, which is not an array, so the one test below covers
    // both a bad body and a bad field.
    const QJsonValue ids = body ? body->value(QStringLiteral("folder_ids")) : QJsonValue();
    if (!ids.isArray()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("folder_ids must be a list."));
    }
    // The ids are all checked before the first is added. If the second of three is unknown, the
    // answer is 404 and the item's folders are unchanged.
    QStringList wanted;
    for (const QJsonValue &id : ids.toArray()) {
        if (!id.isString() || !call.state.findFolder(call.account->id, id.toString())) {
            return notFound(QStringLiteral("No such folder."));
        }
        wanted.append(id.toString());
    }
    for (const QString &id : wanted) {
        // Skips folders the item is already in as well as repeats in the request: folders [A] with
        // wanted [A, B, B] become [A, B].
        if (!item->folderIds.contains(id)) {
            item->folderIds.append(id);
        }
    }
    call.state.markChanged();
    return ok();
}

HttpResponse removeItemFromFolder(DevCall &call)
{
    DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    // The folder is not looked up first. Removing an item from a folder it is not in changes
    // nothing and still answers ok, so the request can be repeated.
    item->folderIds.removeAll(call.request.param(QStringLiteral("folderId")));
    call.state.markChanged();
    return ok();
}

} // namespace

// The names in braces are the ones the handlers pass to request.param(), so a rename has to be
// made in both places. The handlers use call.account without testing it and so rely on the Session
// access given here.
void registerItemRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}"), Access::Session, singleItem);
    service.addRoute("DELETE", QStringLiteral("/api/items/{itemId}"), Access::Session, deleteItem);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/pin"), Access::Session, pinItem);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/file"), Access::Session, mediaFile);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/share"), Access::Session, shareLink);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/share"), Access::Session, createShareLink);
    service.addRoute("DELETE", QStringLiteral("/api/shares/{shareId}"), Access::Session, deleteShareLink);
    service.addRoute("PATCH", QStringLiteral("/api/kb/conversations/{conversationId}"), Access::Session, renameConversation);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/outputs"), Access::Session, itemOutputs);
    service.addRoute("POST", QStringLiteral("/api/folders"), Access::Session, createFolder);
    service.addRoute("PATCH", QStringLiteral("/api/folders/{folderId}"), Access::Session, renameFolder);
    service.addRoute("DELETE", QStringLiteral("/api/folders/{folderId}"), Access::Session, deleteFolder);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/folders"), Access::Session, itemFolders);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/folders"), Access::Session, addItemToFolders);
    service.addRoute("DELETE", QStringLiteral("/api/items/{itemId}/folders/{folderId}"), Access::Session, removeItemFromFolder);
}

} // namespace quillary::dev
