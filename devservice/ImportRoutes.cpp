/*
 * Takes lists of notes and turns them into library items, and reports how each note compares with
 * what was imported before. Both routes read the same "notes" list and find a note's item through
 * a content id built from its external id. An import writes the item, its source document, its
 * folder and the note's edit date into the shared state. The status route later compares against
 * that stored date, so the two must agree on how it is keyed and formatted.
 */
#include "EndpointRoutes.h"

#include "DevService.h"
#include "RouteSupport.h"
#include "markdown/NotePlainText.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QUuid>

namespace quillary::dev {

namespace {

// An imported note is an item whose content id names the note it came from.
QString contentIdOf(const QString &externalId)
{
    return QStringLiteral("apple-note:") + externalId;
}

// Searches the account's items by content id and returns a pointer into the list, or null. Items
// in Trash are found too, so callers must test isInTrash() themselves. Adding to the list can move
// its elements, so the pointer must not be kept across a push_back.
DevItem *importedItem(DevCall &call, const QString &externalId)
{
    for (DevItem &item : call.state.items) {
        if (item.accountId == call.account->id && item.contentId == contentIdOf(externalId)) {
            return &item;
        }
    }
    return nullptr;
}

QJsonObject result(const QString &externalId, const QString &status, const DevItem *item)
{
    QJsonObject object{{QStringLiteral("external_id"), externalId}, {QStringLiteral("status"), status}};
    // The key is present even without an item, with a JSON null as its value.
    object.insert(QStringLiteral("user_item_id"), item ? QJsonValue(item->userItemId) : QJsonValue(QJsonValue::Null));
    return object;
}

// The stored dates of all accounts share one map, so the account id is part of the key: account
// "a1" and note "n7" give "a1 n7".
QString noteKey(const DevCall &call, const QString &externalId)
{
    return call.account->id + QLatin1Char(' ') + externalId;
}

// A missing or unreadable date gives an invalid QDateTime, which callers test with isValid().
QDateTime modifiedAtOf(const QJsonObject &note)
{
    return QDateTime::fromString(note.value(QStringLiteral("modified_at")).toString(), Qt::ISODate);
}

// The note was edited in Apple Notes after the version that was imported: its status says
// "changed", and importing it again brings the new text over. The note's own date is compared
// with the date the imported version had; an import that sent no date falls back on when the
// item was last written.
bool changedSince(DevCall &call, const QJsonObject &note, const DevItem &item)
{
    const QDateTime modified = modifiedAtOf(note);
    // Without a usable date there is nothing to compare, so the note counts as unchanged and only
    // "overwrite" brings its text over.
    if (!modified.isValid())
        return false;
    const auto &dates = call.state.endpoints.importedNoteDates;
    const auto imported = dates.find(noteKey(call, note.value(QStringLiteral("external_id")).toString()));
    // Strictly later is required: sending the imported version again with the same date gives
    // false, one second later gives true.
    if (imported != dates.end())
        return modified > QDateTime::fromString(imported->second, Qt::ISODateWithMs);
    return modified > item.activityOrCreated();
}

// Keeps what was imported: the whole note as the item's source, and the note's own date.
void keepImported(DevCall &call, const DevItem &item, const QJsonObject &note, const QString &markdown)
{
    // The source document's id is derived from the item's, so "ab" gives "ab:source".
    // itemOutputs() builds the same id to leave this document out of its list; the two must stay
    // alike.
    const QString id = item.userItemId + QStringLiteral(":source");
    const QString now = call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
    DevDocument *document = call.state.endpoints.findDocument(item.accountId, id);
    // A repeated import rewrites the one source document and raises its revision instead of adding
    // a second.
    if (document) {
        document->markdown = markdown;
        ++document->revision;
        document->editedAt = now;
    } else {
        DevDocument made;
        made.id = id;
        made.accountId = item.accountId;
        made.itemId = item.userItemId;
        made.kind = QStringLiteral("source");
        made.markdown = markdown;
        made.createdAt = made.editedAt = now;
        call.state.endpoints.documents.push_back(made);
    }
    const QDateTime modified = modifiedAtOf(note);
    const QString key = noteKey(call, note.value(QStringLiteral("external_id")).toString());
    // Stored in UTC with milliseconds, the format changedSince() parses. When the new import has
    // no date the old entry is erased, as it would describe a version that has been replaced.
    if (modified.isValid())
        call.state.endpoints.importedNoteDates[key] = modified.toUTC().toString(Qt::ISODateWithMs);
    else
        call.state.endpoints.importedNoteDates.erase(key);
}

QDateTime createdAtOf(const QJsonObject &note)
{
    return QDateTime::fromString(note.value(QStringLiteral("created_at")).toString(), Qt::ISODate);
}

// The Apple Notes folder a note was filed in becomes a top-level folder of the same name,
// made the first time a note needs it.
void fileInFolder(DevCall &call, DevItem &item, const QJsonObject &note)
{
    const QString name = note.value(QStringLiteral("folder")).toString().trimmed();
    if (name.isEmpty())
        return;
    const DevFolder *folder = nullptr;
    for (const DevFolder &candidate : call.state.folders) {
        // Only a folder without a parent matches, so a sub-folder of the same name does not stop a
        // new top-level one from being made.
        if (candidate.accountId == item.accountId && !candidate.parentId && candidate.name == name) {
            folder = &candidate;
            break;
        }
    }
    if (!folder) {
        call.state.folders.push_back(
            DevFolder{newId(), item.accountId, name, std::nullopt, call.service.clock().now().toUTC()});
        folder = &call.state.folders.back();
    }
    // Adds to the item's folders and removes none: a note moved from "Work" to "Home" and imported
    // again is filed in both.
    if (!item.folderIds.contains(folder->id))
        item.folderIds.append(folder->id);
}

// With match_dates the item keeps the note's own creation and edit dates, so that it sits in
// the library where the note sat in Apple Notes.
void keepDates(DevItem &item, const QJsonObject &note, bool matchDates, bool created)
{
    if (!matchDates)
        return;
    const QDateTime createdAt = createdAtOf(note);
    const QDateTime modifiedAt = modifiedAtOf(note);
    // The creation date is set only for a new item; an update leaves the one it has.
    if (created && createdAt.isValid())
        item.createdAt = createdAt.toUTC();
    if (modifiedAt.isValid())
        item.activityAt = modifiedAt.toUTC();
}

// Gives nullopt when the body is unreadable or "notes" is not a list. An empty list passes and
// leads to empty results.
std::optional<QJsonArray> notesOf(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("notes")).isArray()) {
        return std::nullopt;
    }
    return body->value(QStringLiteral("notes")).toArray();
}

HttpResponse noteStates(DevCall &call)
{
    const auto notes = notesOf(call);
    if (!notes) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("notes must be a list."));
    }
    QJsonArray results;
    for (const QJsonValue &value : *notes) {
        const QJsonObject note = value.toObject();
        const QString externalId = note.value(QStringLiteral("external_id")).toString();
        const DevItem *item = importedItem(call, externalId);
        QString status = QStringLiteral("new");
        // Trash is tested before the dates, so a trashed item reports "deleted" even if the note
        // was edited since.
        if (item && item->isInTrash()) {
            status = QStringLiteral("deleted");
        } else if (item) {
            status = changedSince(call, note, *item) ? QStringLiteral("changed") : QStringLiteral("imported");
        }
        results.append(result(externalId, status, item));
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("results"), results}});
}

HttpResponse importNotes(DevCall &call)
{
    const auto notes = notesOf(call);
    if (!notes) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("notes must be a list."));
    }
    QJsonArray results;
    const QDateTime now = call.service.clock().now().toUTC();
    // notesOf() has succeeded, so the body is known to parse and can be dereferenced. A missing
    // "match_dates" counts as false.
    const bool matchDates = call.jsonBody()->value(QStringLiteral("match_dates")).toBool();
    for (const QJsonValue &value : *notes) {
        const QJsonObject note = value.toObject();
        const QString externalId = note.value(QStringLiteral("external_id")).toString();
        const QString markdown = note.value(QStringLiteral("markdown")).toString();
        // The title taken from the markdown is used only when "title" is missing or not a string;
        // an empty string is kept as the title.
        const QString title = note.value(QStringLiteral("title")).toString(notePlainTitle(markdown).value_or(QString()));
        // Looked up afresh for each note, so a note listed twice in one request is created once
        // and its second entry meets the item just made.
        DevItem *item = importedItem(call, externalId);
        // The order of these cases decides the outcome. An empty note is skipped whatever its
        // item's state, and Trash comes before "overwrite", so overwriting does not bring back a
        // trashed item.
        if (markdown.trimmed().isEmpty()) {
            results.append(result(externalId, QStringLiteral("skipped_empty"), item));
        } else if (item && item->isInTrash()) {
            results.append(result(externalId, QStringLiteral("skipped_deleted"), item));
        } else if (item && !note.value(QStringLiteral("overwrite")).toBool() && !changedSince(call, note, *item)) {
            results.append(result(externalId, QStringLiteral("already_imported"), item));
        } else if (item) {
            item->title = title;
            item->sourceSnippet = markdown.left(200);
            // Must come before keepDates(), which replaces it with the note's own edit date when
            // dates are to be matched.
            item->activityAt = now;
            keepDates(*item, note, matchDates, false);
            fileInFolder(call, *item, note);
            keepImported(call, *item, note, markdown);
            results.append(result(externalId, QStringLiteral("updated"), item));
        } else {
            DevItem created;
            created.accountId = call.account->id;
            created.userItemId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
            created.contentId = contentIdOf(externalId);
            created.createdAt = now;
            created.title = title;
            // A note like one written in the app (its body is its source document), marked as
            // imported.
            created.url = QStringLiteral("urn:manual:apple_notes");
            created.platform = QStringLiteral("manual");
            created.ingestSource = QStringLiteral("apple_notes_import");
            created.sourceSnippet = markdown.left(200);
            keepDates(created, note, matchDates, true);
            fileInFolder(call, created, note);
            // The list receives a copy, so dates and folders are set on the local item beforehand,
            // and the later steps use the element in the list.
            call.state.items.push_back(created);
            keepImported(call, call.state.items.back(), note, markdown);
            results.append(result(externalId, QStringLiteral("created"), &call.state.items.back()));
        }
    }
    // Marked once after the whole list instead of once for each note.
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("results"), results}});
}

} // namespace

void registerImportRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("POST", QStringLiteral("/api/import/apple-notes/status"), Access::Session, noteStates);
    service.addRoute("POST", QStringLiteral("/api/import/apple-notes"), Access::Session, importNotes);
}

} // namespace quillary::dev
