// Kept items, kept media and media opt-outs of LibraryStore.
#include "LibraryStore.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillary {

// Tracks which items are kept on the device, where their media files lie and which items want no
// media. The database methods and the file methods don't call each other's side, except that both
// use the bare file name, so the caller has to pair them. itemsNeedingMedia finds candidates,
// moveIntoKeptMedia files a download and returns its size, and setKeptMedia records both on the
// row that keepItem made. When an item goes, its file name must be read before its row is deleted.
QCoro::Task<QList<LibraryItem>> LibraryStore::itemsNeedingMedia()
{
    return readOr<QList<LibraryItem>>({}, [](Database &db) {
        QList<LibraryItem> items;
        Statement st = db.prepare("SELECT * FROM synced_items\n"
                                  "WHERE id NOT IN (SELECT itemId FROM kept WHERE mediaFile IS NOT NULL)\n"
                                  "  AND id NOT IN (SELECT itemId FROM media_optouts)");
        while (st.step()) {
            // Column 1 is the payload; with SELECT * this holds only while it stays the second
            // column of synced_items.
            const std::optional<LibraryItem> item = decodeItem(st.blob(1));
            if (!item || !item->mediaKind || item->deletedAt
                || item->url.startsWith(QLatin1String("urn:local:pending"))) {
                continue;
            }
            items.append(*item);
        }
        return items;
    });
}

QCoro::Task<LibraryStore::PurgeResult> LibraryStore::purgeItem(QString itemId)
{
    return writeOr<PurgeResult>({}, [this, itemId = std::move(itemId)](Database &db) { return purgeItemIn(db, itemId); });
}

// Removes the item's rows but not its file: the name comes back in the result for the caller to
// delete. Unsent text is returned too, since its drafts are deleted here.
LibraryStore::PurgeResult LibraryStore::purgeItemIn(Database &db, const QString &itemId)
{
    // Collected up front because the query finds the drafts through docs rows that are deleted
    // below.
    QStringList draftIds;
    {
        Statement st = db.prepare(
            "SELECT id FROM docs WHERE itemId = ? AND id IN (SELECT id FROM local_drafts WHERE pending = 1)");
        st.bindAll(itemId);
        while (st.step()) {
            draftIds.append(st.text(0));
        }
    }
    QStringList texts;
    for (const QString &id : draftIds) {
        // QString::trimmed also strips line breaks, so a draft of nothing but those isn't
        // returned, though it is still deleted.
        if (const std::optional<LocalDraft> draft = localDraft(db, id); draft && !draft->body.trimmed().isEmpty()) {
            texts.append(draft->body);
        }
    }
    // Has to be read before the kept row is deleted.
    const std::optional<QString> mediaFile = keptMediaFile(db, itemId);

    db.prepare("DELETE FROM synced_items WHERE id = ?").bindAll(itemId).run();
    db.prepare("DELETE FROM docs WHERE itemId = ?").bindAll(itemId).run();
    // Rows marked as local stay in the library.
    db.prepare("DELETE FROM library_rows WHERE id = ? AND isLocal = 0").bindAll(itemId).run();
    db.prepare("DELETE FROM kept WHERE itemId = ?").bindAll(itemId).run();
    db.prepare("DELETE FROM transcript_blocks WHERE itemId = ?").bindAll(itemId).run();
    for (const QString &id : draftIds) {
        deleteLocalDraft(db, id);
    }
    PurgeResult result;
    if (!texts.isEmpty()) {
        // Two drafts "A" and "B" become one text with a "---" line between them; without any,
        // pendingText stays unset.
        result.pendingText = texts.join(QLatin1String("\n\n---\n\n"));
    }
    result.mediaFile = mediaFile;
    return result;
}

QString LibraryStore::keptMediaFolder()
{
    // The folder is set up on first use only, and safely if several threads ask at once.
    std::call_once(m_keptMediaOnce, [this] {
        m_keptMediaFolder = m_folder + QLatin1Char('/') + QLatin1String(kKeptMediaFolderName);
        PrivateFile::makeOwnDir(m_keptMediaFolder);
        AppPaths::markExcludedFromBackup(m_keptMediaFolder);
    });
    return m_keptMediaFolder;
}

QString LibraryStore::keptMediaPath(const QString &fileName)
{
    // Names come from the service or from the database: one plain component only.
    return AppPaths::childPath(keptMediaFolder(), fileName);
}

std::optional<qint64> LibraryStore::moveIntoKeptMedia(const QString &fileLocation, const QString &fileName)
{
    const QString destination = keptMediaPath(fileName);
    // An empty path means that the name was refused, so no file is touched.
    if (destination.isEmpty()) {
        return std::nullopt;
    }
    // QFile::rename doesn't overwrite, so an earlier file of that name has to go first.
    QFile::remove(destination);
    if (!QFile::rename(fileLocation, destination)) {
        return std::nullopt;
    }
    // The downloaded file keeps the mode it was made with: kept media are the user's alone.
    PrivateFile::restrictToOwner(destination);
    const QFileInfo info(destination);
    if (!info.exists()) {
        return std::nullopt;
    }
    return info.size();
}

// Leaves the kept row alone; a missing file is no error.
void LibraryStore::removeKeptMediaFile(const QString &fileName)
{
    const QString path = keptMediaPath(fileName);
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

void LibraryStore::resetKeptMediaFolder()
{
    const QString folder = keptMediaFolder();
    QDir(folder).removeRecursively();
    // Recreated here because the one-time setup in keptMediaFolder won't run again.
    PrivateFile::makeOwnDir(folder);
}

void LibraryStore::keepItem(Database &db, const LibraryItem &item, const std::optional<QString> &folderId)
{
    const QString &id = item.userItemId;
    // Keeping an item twice leaves its first time and folder in place.
    db.prepare("INSERT INTO kept (itemId, keptAt, viaFolder) VALUES (?, ?, ?) ON CONFLICT(itemId) DO NOTHING")
        .bindAll(id, isoNow(), folderId)
        .run();
    // An item already listed keeps its position and payload.
    if (fetchRow(db, id)) {
        return;
    }
    const QByteArray payload = encodeItem(item);
    std::optional<qint64> maxPosition;
    {
        Statement st = db.prepare("SELECT MAX(position) FROM library_rows WHERE section = 'items'");
        if (st.step()) {
            maxPosition = st.optInt64(0);
        }
    }
    // Goes to the end of the section: after position 7 comes 8, and an empty section, where MAX
    // yields NULL, starts at 1.
    saveRow(db, Row{id, payload, QStringLiteral("items"), maxPosition ? *maxPosition + 1 : 1, false});
}

// Only updates, so nothing is recorded unless keepItem ran before.
void LibraryStore::setKeptMedia(Database &db, const QString &fileName, qint64 bytes, const QString &itemId)
{
    db.prepare("UPDATE kept SET mediaFile = ?, mediaBytes = ? WHERE itemId = ?").bindAll(fileName, bytes, itemId).run();
}

// Empty both for an item that isn't kept and for one kept without media.
std::optional<QString> LibraryStore::keptMediaFile(Database &db, const QString &itemId)
{
    Statement st = db.prepare("SELECT mediaFile FROM kept WHERE itemId = ?");
    st.bindAll(itemId);
    return st.step() ? st.optText(0) : std::nullopt;
}

// The media file stays on disk and the library row stays listed.
void LibraryStore::forgetKept(Database &db, const QString &itemId)
{
    db.prepare("DELETE FROM kept WHERE itemId = ?").bindAll(itemId).run();
}

qint64 LibraryStore::keptMediaBytes(Database &db)
{
    // SUM over no values is NULL, which COALESCE turns into 0.
    Statement st = db.prepare("SELECT COALESCE(SUM(mediaBytes), 0) FROM kept");
    return st.step() ? st.int64(0) : 0;
}

QStringList LibraryStore::keptItemIdsWithMedia(Database &db)
{
    QStringList ids;
    Statement st = db.prepare("SELECT itemId FROM kept WHERE mediaFile IS NOT NULL");
    while (st.step()) {
        ids.append(st.text(0));
    }
    return ids;
}

// Opting out twice keeps the first time. It only stops itemsNeedingMedia from listing the item;
// media already kept stay.
void LibraryStore::setMediaOptOut(Database &db, bool optOut, const QString &itemId)
{
    if (optOut) {
        db.prepare("INSERT INTO media_optouts (itemId, removedAt) VALUES (?, ?) ON CONFLICT(itemId) DO NOTHING")
            .bindAll(itemId, isoNow())
            .run();
    } else {
        db.prepare("DELETE FROM media_optouts WHERE itemId = ?").bindAll(itemId).run();
    }
}

} // namespace quillary
