/*
 * Converts operation kinds to their stored names and back, and answers what a queue has to know
 * about one operation: which item it concerns, whether it leaves the queue while being sent,
 * whether its ids are present and whether a later write may replace it. The last four answers come
 * from the kind and payload alone; key and createdAt matter only when two operations are compared.
 */
#include "store/QueuedOp.h"

#include <QUuid>

#include <iterator>

namespace quillary {

namespace {

// Indexed by the numeric value of Kind, so entries must keep the enum's order: moveFolder is 2,
// and kKindNames[2] is "moveFolder". A new kind needs its name at the same position.
const char *const kKindNames[] = {
    "pin", "deleteItem", "moveFolder", "saveUrl", "saveText", "editOutput",
    "editNote", "editTitle", "createItemNote", "createNote", "uploadVoice", "uploadFile",
};

} // namespace

QString QueuedOp::kindName(Kind kind)
{
    return QLatin1String(kKindNames[static_cast<int>(kind)]);
}

std::optional<QueuedOp::Kind> QueuedOp::kindFromName(const QString &name)
{
    // The comparison is exact and case-sensitive: "saveUrl" matches at index 3 and gives
    // Kind::saveUrl, while "saveurl" runs off the end and gives nullopt.
    for (int i = 0; i < static_cast<int>(std::size(kKindNames)); ++i) {
        if (name == QLatin1String(kKindNames[i])) {
            return static_cast<Kind>(i);
        }
    }
    return std::nullopt;
}

QString QueuedOp::newStableId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool QueuedOp::sameOp(const QueuedOp &a, const QueuedOp &b)
{
    return a.key == b.key && a.createdAt == b.createdAt && a.payload == b.payload;
}

std::optional<QString> QueuedOp::targetItemId() const
{
    switch (kind) {
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return std::nullopt;
    case Kind::editNote:
    case Kind::createNote:
        // Tests presence, not content: an id stored as an empty string comes back as an empty
        // string, not as nullopt.
        if (payload.contains(QStringLiteral("noteId"))) {
            return payload.value(QStringLiteral("noteId"));
        }
        return std::nullopt;
    default:
        if (payload.contains(QStringLiteral("itemId"))) {
            return payload.value(QStringLiteral("itemId"));
        }
        return std::nullopt;
    }
}

bool QueuedOp::isTakenOutForSending() const
{
    switch (kind) {
    case Kind::pin:
    case Kind::moveFolder:
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return true;
    default:
        return false;
    }
}

bool QueuedOp::hasRequiredIds() const
{
    // value() gives an empty string for an absent key, so a missing, empty or blank id fails in
    // the same way.
    auto has = [this](const char *name) { return !payload.value(QLatin1String(name)).trimmed().isEmpty(); };
    switch (kind) {
    case Kind::pin:
    case Kind::deleteItem:
    case Kind::editTitle:
    case Kind::createItemNote:
        return has("itemId");
    case Kind::moveFolder:
        return has("itemId") && has("folderId");
    case Kind::editOutput:
        return has("itemId") && has("outputId");
    case Kind::editNote:
        return has("noteId");
    case Kind::createNote:
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return true;
    }
    return true;
}

bool QueuedOp::isReplaceable() const
{
    return kind != Kind::saveUrl && kind != Kind::saveText && kind != Kind::uploadVoice && kind != Kind::uploadFile;
}

} // namespace quillary
