/*
 * Defines the library database's schema as an ordered list of named steps, each a function that
 * runs its SQL on the given connection. Later steps alter or drop what earlier ones made: v4
 * extends the kept table of v3, v6 and v8 the docs of v2, v9 the drafts of v5, and v12 drops the
 * table of v11. libraryMigrations() builds the list on its first call and returns the same one
 * after that.
 */
#include "LibrarySchema.h"

#include "Database.h"

namespace quillary {

namespace {

void v1(Database &db)
{
    db.exec("CREATE TABLE library_rows (id TEXT PRIMARY KEY, payload BLOB NOT NULL, section TEXT NOT NULL, "
            "position INTEGER NOT NULL, isLocal BOOLEAN NOT NULL DEFAULT 0)");
}

void v2Docs(Database &db)
{
    db.exec("CREATE TABLE docs (id TEXT PRIMARY KEY, itemId TEXT NOT NULL, kind TEXT NOT NULL, title TEXT, "
            "body TEXT NOT NULL)");
    db.exec("CREATE INDEX docs_on_itemId ON docs(itemId)");
    // docs has a TEXT primary key, so the full-text index follows its implicit rowid.
    db.exec("CREATE VIRTUAL TABLE docs_fts USING fts5(title, body, content='docs', content_rowid='rowid')");
    // With external content the index keeps no copy of the text and does not watch docs, so these
    // triggers must carry over each change under the same rowid.
    db.exec("CREATE TRIGGER docs_fts_after_insert AFTER INSERT ON docs BEGIN "
            "INSERT INTO docs_fts(rowid, title, body) VALUES (new.rowid, new.title, new.body); END");
    // The old row is gone by now, so FTS5 is handed its values to find the terms to remove. They
    // must equal what was indexed, or stale entries remain.
    db.exec("CREATE TRIGGER docs_fts_after_delete AFTER DELETE ON docs BEGIN "
            "INSERT INTO docs_fts(docs_fts, rowid, title, body) VALUES ('delete', old.rowid, old.title, old.body); END");
    // The old terms go before the new ones are added, since both use the row's one rowid.
    db.exec("CREATE TRIGGER docs_fts_after_update AFTER UPDATE ON docs BEGIN "
            "INSERT INTO docs_fts(docs_fts, rowid, title, body) VALUES ('delete', old.rowid, old.title, old.body); "
            "INSERT INTO docs_fts(rowid, title, body) VALUES (new.rowid, new.title, new.body); END");
    // Indexes docs from scratch. The same command is needed again after anything that renumbers
    // implicit rowids, as VACUUM may.
    db.exec("INSERT INTO docs_fts(docs_fts) VALUES ('rebuild')");
}

void v3Kept(Database &db)
{
    db.exec("CREATE TABLE kept (itemId TEXT PRIMARY KEY, keptAt TEXT NOT NULL, mediaFile TEXT, mediaBytes INTEGER)");
}

void v4KeptFolders(Database &db)
{
    db.exec("CREATE TABLE kept_folders (folderId TEXT PRIMARY KEY, name TEXT NOT NULL, keptAt TEXT NOT NULL)");
    // Rows kept before this step get NULL here, as with the other columns added later without a
    // default.
    db.exec("ALTER TABLE kept ADD COLUMN viaFolder TEXT");
}

void v5LocalDrafts(Database &db)
{
    db.exec("CREATE TABLE local_drafts (id TEXT PRIMARY KEY, body TEXT NOT NULL, revision TEXT NOT NULL, "
            "pending BOOLEAN NOT NULL)");
}

void v6Sync(Database &db)
{
    db.exec("ALTER TABLE docs ADD COLUMN revision INTEGER");
    db.exec("CREATE TABLE synced_items (id TEXT PRIMARY KEY, payload BLOB NOT NULL, fingerprint TEXT)");
}

void v8DocBase(Database &db)
{
    db.exec("ALTER TABLE docs ADD COLUMN base TEXT");
}

void v9DraftEditedAt(Database &db)
{
    db.exec("ALTER TABLE local_drafts ADD COLUMN editedAt DOUBLE");
}

void v10EditBases(Database &db)
{
    db.exec("CREATE TABLE edit_bases (id TEXT PRIMARY KEY, base TEXT NOT NULL, revision INTEGER)");
}

void v7MediaOptouts(Database &db)
{
    db.exec("CREATE TABLE media_optouts (itemId TEXT PRIMARY KEY, removedAt TEXT NOT NULL)");
}

void v11SpeakerTurns(Database &db)
{
    db.exec("CREATE TABLE speaker_turns (itemId TEXT PRIMARY KEY, json BLOB NOT NULL)");
}

void v12TranscriptBlocks(Database &db)
{
    // The old rows are discarded, not converted. Without IF EXISTS this fails when the table is
    // absent, so v11 has to stay in the list even though its table does not last.
    db.exec("DROP TABLE speaker_turns");
    db.exec("CREATE TABLE transcript_blocks (itemId TEXT PRIMARY KEY, json BLOB NOT NULL)");
}

} // namespace

const std::vector<Migration> &libraryMigrations()
{
    // The position in the list sets the order, not the number in the name: v7 stands after v10. No
    // other step touches its table, so the steps around it do not depend on it.
    static const std::vector<Migration> migrations = {
        {QStringLiteral("v1"), v1},
        {QStringLiteral("v2-docs"), v2Docs},
        {QStringLiteral("v3-kept"), v3Kept},
        {QStringLiteral("v4-kept-folders"), v4KeptFolders},
        {QStringLiteral("v5-local-drafts"), v5LocalDrafts},
        {QStringLiteral("v6-sync"), v6Sync},
        {QStringLiteral("v8-doc-base"), v8DocBase},
        {QStringLiteral("v9-draft-edited-at"), v9DraftEditedAt},
        {QStringLiteral("v10-edit-bases"), v10EditBases},
        {QStringLiteral("v7-media-optouts"), v7MediaOptouts},
        {QStringLiteral("v11-speaker-turns"), v11SpeakerTurns},
        {QStringLiteral("v12-transcript-blocks"), v12TranscriptBlocks},
    };
    return migrations;
}

} // namespace quillary
