#include "EndpointRoutes.h"

#include "DevService.h"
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
    object.insert(QStringLiteral("user_item_id"), item ? QJsonValue(item->userItemId) : QJsonValue(QJsonValue::Null));
    return object;
}

// The note was edited in Apple Notes after the item was last written: its status says
// "changed", and importing it again brings the new text over.
bool changedSince(const QJsonObject &note, const DevItem &item)
{
    const QDateTime modified = QDateTime::fromString(note.value(QStringLiteral("modified_at")).toString(), Qt::ISODate);
    return modified.isValid() && modified > item.activityOrCreated();
}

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
        if (item && item->isInTrash()) {
            status = QStringLiteral("deleted");
        } else if (item) {
            status = changedSince(note, *item) ? QStringLiteral("changed") : QStringLiteral("imported");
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
    for (const QJsonValue &value : *notes) {
        const QJsonObject note = value.toObject();
        const QString externalId = note.value(QStringLiteral("external_id")).toString();
        const QString markdown = note.value(QStringLiteral("markdown")).toString();
        const QString title = note.value(QStringLiteral("title")).toString(markdown.section(QLatin1Char('\n'), 0, 0).trimmed());
        DevItem *item = importedItem(call, externalId);
        if (markdown.trimmed().isEmpty()) {
            results.append(result(externalId, QStringLiteral("skipped_empty"), item));
        } else if (item && item->isInTrash()) {
            results.append(result(externalId, QStringLiteral("skipped_deleted"), item));
        } else if (item && !note.value(QStringLiteral("overwrite")).toBool() && !changedSince(note, *item)) {
            results.append(result(externalId, QStringLiteral("already_imported"), item));
        } else if (item) {
            item->title = title;
            item->sourceSnippet = markdown.left(200);
            item->activityAt = now;
            results.append(result(externalId, QStringLiteral("updated"), item));
        } else {
            DevItem created;
            created.accountId = call.account->id;
            created.userItemId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
            created.contentId = contentIdOf(externalId);
            created.createdAt = now;
            created.title = title;
            created.platform = QStringLiteral("note");
            created.ingestSource = QStringLiteral("apple_notes");
            created.sourceSnippet = markdown.left(200);
            call.state.items.push_back(created);
            results.append(result(externalId, QStringLiteral("created"), &call.state.items.back()));
        }
    }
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
