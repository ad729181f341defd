// Documents, local drafts and edit bases of LibraryStore.
#include "LibraryStore.h"

#include "platform/Graphemes.h"

#include <QUuid>

namespace quillary {

namespace {

// Stores documents, the user's unsent text and the base each edit started from, in the tables
// docs, local_drafts and edit_bases, which share the document id as key. saveLocalDraft writes
// text as pending under a fresh revision; markDraftSent and saveServerDoc later take that revision
// back, so an answer to an earlier save can't settle newer typing. Server copies arrive through
// saveGuardedDoc, which gives way to a pending draft. Methods that take a Database run inside a
// closure or transaction of their caller, while the coroutine methods queue such a closure
// themselves.
constexpr qsizetype kNoteTitleLength = 80;

// A CR LF pair counts as two breaks; the empty line this makes between them is skipped by
// noteTitle as blank.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Tab is tested by itself because Unicode files it under control characters, not under space
// separators.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Spaces and hashes may alternate at both ends: with alsoHashes, "## Plan #2 #" becomes "Plan #2",
// as the inner hash is never reached. Text made only of such characters gives an empty string.
QString trimmed(const QString &text, bool alsoHashes)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto trims = [alsoHashes](QChar c) { return isHorizontalSpace(c) || (alsoHashes && c == QLatin1Char('#')); };
    while (start < end && trims(text.at(start))) {
        ++start;
    }
    while (end > start && trims(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// The title of a note: its first non-blank line without the heading marks around it.
std::optional<QString> noteTitle(const QString &markdown)
{
    qsizetype lineStart = 0;
    // Runs one step past the last character so that a final line without a line break is looked at
    // too; the size test must come first to keep at(i) in range.
    for (qsizetype i = 0; i <= markdown.size(); ++i) {
        if (i < markdown.size() && !isLineBreak(markdown.at(i))) {
            continue;
        }
        const QString line = markdown.mid(lineStart, i - lineStart);
        lineStart = i + 1;
        if (trimmed(line, false).isEmpty()) {
            continue;
        }
        const QString title = trimmed(line, true);
        // Only the first non-blank line is considered: "###" followed by "Plan" gives no title
        // rather than "Plan".
        if (title.isEmpty()) {
            return std::nullopt;
        }
        // Cut after trimming, so heading marks don't use up any of the length.
        return Graphemes::left(title, kNoteTitleLength);
    }
    return std::nullopt;
}

// Revisions are random, so they can be compared for equality only and say nothing about which
// draft is newer.
QString newDraftRevision()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Looks at local_drafts alone, so it also works for keys without a docs row, such as the "title:"
// ones.
qint64 pendingDraftsWithId(Database &db, const QString &id)
{
    Statement st = db.prepare("SELECT COUNT(*) FROM local_drafts WHERE id = ? AND pending = 1");
    st.bindAll(id);
    return st.step() ? st.int64(0) : 0;
}

// Item "a1" has its source text under "a1:source". writeSyncedItem builds the same id by hand, so
// the suffix has to change in both places.
QString sourceDocId(const QString &itemId)
{
    return itemId + QLatin1String(":source");
}

} // namespace

// --- Record operations -----------------------------------------------------------------------

void LibraryStore::saveDoc(Database &db, const Doc &doc)
{
    db.prepare("UPDATE docs SET itemId = ?, kind = ?, title = ?, body = ?, revision = ?, base = ? WHERE id = ?")
        .bindAll(doc.itemId, doc.kind, doc.title, doc.body, doc.revision, doc.base, doc.id)
        .run();
    // SQLite counts matched rows even if their values stay the same, so zero means that the id is
    // new. The count belongs to the latest statement: nothing may run in between.
    if (db.changes() == 0) {
        db.prepare("INSERT INTO docs (id, itemId, kind, title, body, revision, base) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bindAll(doc.id, doc.itemId, doc.kind, doc.title, doc.body, doc.revision, doc.base)
            .run();
    }
}

// Updates first and inserts if no row matched, as saveDoc does, so newer text replaces the earlier
// draft of the same id.
void LibraryStore::saveDraft(Database &db, const LocalDraft &draft)
{
    db.prepare("UPDATE local_drafts SET body = ?, revision = ?, pending = ?, editedAt = ? WHERE id = ?")
        .bindAll(draft.body, draft.revision, draft.pending, draft.editedAt, draft.id)
        .run();
    if (db.changes() == 0) {
        db.prepare("INSERT INTO local_drafts (id, body, revision, pending, editedAt) VALUES (?, ?, ?, ?, ?)")
            .bindAll(draft.id, draft.body, draft.revision, draft.pending, draft.editedAt)
            .run();
    }
}

// --- Methods ---------------------------------------------------------------------------------

QCoro::Task<QList<ItemNote>> LibraryStore::cachedOutputs(QString itemId)
{
    return readOr<QList<ItemNote>>({}, [itemId = std::move(itemId)](Database &db) {
        QList<ItemNote> notes;
        Statement st = db.prepare("SELECT id, title, body, kind FROM docs WHERE itemId = ? AND kind != 'source'");
        st.bindAll(itemId);
        while (st.step()) {
            ItemNote note;
            note.id = st.text(0);
            note.title = st.optText(1);
            note.contentMd = st.text(2);
            note.kind = st.text(3);
            notes.append(note);
        }
        return notes;
    });
}

QCoro::Task<void> LibraryStore::saveNoteDoc(QString itemId, QString markdown, std::optional<QString> noteId)
{
    return writeOr<void>({}, [this, itemId = std::move(itemId), markdown = std::move(markdown),
                              noteId = std::move(noteId)](Database &db) {
        // Without a note id the item has a single queued slot: saving a second such note replaces
        // the first. The row gets no revision, so editBase won't fall back to it until
        // setDocRevision has set one.
        const QString id = noteId ? *noteId : QLatin1String("queued:") + itemId;
        saveDoc(db, Doc{id, itemId, QStringLiteral("note"), noteTitle(markdown), markdown, std::nullopt, std::nullopt});
    });
}

// Answers from the draft, not from the docs table. An empty result means either that there is no
// draft or that the caller already has its text.
QCoro::Task<std::optional<QString>> LibraryStore::docBodyIfChanged(QString docId, std::optional<QString> draftRevision)
{
    return readOr<std::optional<QString>>(std::nullopt, [this, docId = std::move(docId),
                                                         draftRevision = std::move(draftRevision)](Database &db) {
        const std::optional<LocalDraft> draft = localDraft(db, docId);
        if (!draft) {
            return std::optional<QString>();
        }
        // A pending draft is handed out even when the caller's revision matches; a sent one only
        // when the revision is missing or differs.
        if (draft->pending || !draftRevision || *draftRevision != draft->revision) {
            return std::optional<QString>(draft->body);
        }
        return std::optional<QString>();
    });
}

QCoro::Task<qint64> LibraryStore::localRowCount(QString itemId)
{
    return read([this, itemId = std::move(itemId)](Database &db) { return localRowCount(db, itemId); });
}

QCoro::Task<bool> LibraryStore::hasPendingLocalChanges(QString itemId)
{
    return readOr<bool>(false, [itemId = std::move(itemId)](Database &db) {
        Statement docs = db.prepare(
            "SELECT COUNT(*) FROM docs WHERE itemId = ? AND id IN (SELECT id FROM local_drafts WHERE pending = 1)");
        docs.bindAll(itemId);
        const qint64 documents = docs.step() ? docs.int64(0) : 0;
        // A changed title is a draft without a docs row, so the query above can't find it and it
        // is counted separately.
        return documents + pendingDraftsWithId(db, QLatin1String("title:") + itemId) > 0;
    });
}

// --- Closures --------------------------------------------------------------------------------

bool LibraryStore::saveGuardedDoc(Database &db, const Doc &doc)
{
    if (pendingDraftsWithId(db, doc.id) > 0) {
        return false;
    }
    // With revision 7 stored, an incoming 5 is dropped, while 7 or 8 goes on. If either side has
    // no revision there is nothing to compare and the copy goes on as well.
    if (doc.revision) {
        Statement st = db.prepare("SELECT revision FROM docs WHERE id = ?");
        st.bindAll(doc.id);
        if (st.step()) {
            const std::optional<qint64> stored = st.optInt64(0);
            if (stored && *stored > *doc.revision) {
                // An older server copy than the one stored: dropped.
                return true;
            }
        }
    }
    // The incoming text becomes the base of later edits, whatever base the caller passed.
    Doc written = doc;
    written.base = doc.body;
    // The copy the store already holds as it is (the page of a synced item opened again) is
    // not written again: for a long transcript that would be megabytes on every visit.
    Statement same = db.prepare("SELECT 1 FROM docs WHERE id = ? AND itemId IS ? AND kind IS ? AND title IS ? "
                                "AND revision IS ? AND body IS ? AND base IS ?");
    // The query compares with IS because title, revision and base may be NULL, which "=" would
    // never match. The values follow the order of the query, which differs from the one in
    // saveDoc.
    same.bindAll(written.id, written.itemId, written.kind, written.title, written.revision, written.body, written.base);
    if (same.step()) {
        return true;
    }
    saveDoc(db, written);
    return true;
}

// Makes the item's outputs match the list: first deletes those no longer in it, then writes the
// rest through the guard. Source text and documents with a pending draft survive the deletion.
bool LibraryStore::replaceItemDocs(Database &db, const QString &itemId, const QList<ItemNote> &notes)
{
    QStringList keep;
    for (const ItemNote &note : notes) {
        // A note that comes without a body isn't kept, so its stored document is deleted unless a
        // draft is pending.
        if (note.contentMd) {
            keep.append(note.id);
        }
    }
    QString sql = QStringLiteral("DELETE FROM docs WHERE itemId = ? AND kind != 'source' AND NOT (id IN (SELECT id "
                                 "FROM local_drafts WHERE pending = 1))");
    if (!keep.isEmpty()) {
        sql += QStringLiteral(" AND id NOT IN (");
        for (qsizetype i = 0; i < keep.size(); ++i) {
            sql += i == 0 ? QLatin1String("?") : QLatin1String(",?");
        }
        sql += QLatin1Char(')');
    }
    // The text grows with the number of notes, so only the fixed form without placeholders goes
    // through prepare.
    Statement prune = keep.isEmpty() ? db.prepare(sql) : db.prepareUncached(sql);
    prune.bind(1, itemId);
    for (qsizetype i = 0; i < keep.size(); ++i) {
        // Parameter 1 is the item id, so the note ids start at 2: three notes fill parameters 2 to
        // 4.
        prune.bind(static_cast<int>(i + 2), keep.at(i));
    }
    prune.run();

    bool allWritten = true;
    for (const ItemNote &note : notes) {
        if (!note.contentMd) {
            continue;
        }
        const Doc doc{note.id,         itemId,       note.kind.value_or(QStringLiteral("note")), note.title,
                      *note.contentMd, note.revision, std::nullopt};
        // The call stands left of && so that the remaining notes are still written after one was
        // held back.
        allWritten = saveGuardedDoc(db, doc) && allWritten;
    }
    return allWritten;
}

// On an existing row only the body changes; its revision and base stay as they were.
void LibraryStore::saveSourceDoc(Database &db, const QString &itemId, const QString &markdown)
{
    db.prepare("INSERT INTO docs (id, itemId, kind, title, body) VALUES (?, ?, 'source', NULL, ?)\n"
               "ON CONFLICT(id) DO UPDATE SET body = excluded.body")
        .bindAll(sourceDocId(itemId), itemId, markdown)
        .run();
}

void LibraryStore::saveSourceAndTranscript(Database &db, const QString &itemId, const QString &markdown,
                                           std::optional<qint64> revision, const std::optional<QJsonArray> &blocks)
{
    // The result isn't used: the blocks are replaced even when a pending draft keeps the text from
    // being written.
    saveGuardedDoc(db, Doc{sourceDocId(itemId), itemId, QStringLiteral("source"), std::nullopt, markdown, revision,
                           std::nullopt});
    replaceTranscriptBlocks(db, itemId, blocks);
}

// Takes over the server's answer to a save. If the draft was sent as revision A and is now B, it
// returns false and changes nothing; without an expected revision any draft has this effect. With
// no draft the answer is always written.
bool LibraryStore::saveServerDoc(Database &db, const QString &docId, const std::optional<QString> &expectedRevision,
                                 const QString &markdown, qint64 revision, const QString &itemId, const QString &kind)
{
    const std::optional<LocalDraft> draft = localDraft(db, docId);
    if (draft && (!expectedRevision || draft->revision != *expectedRevision)) {
        // The user typed again after this save was sent.
        return false;
    }
    deleteLocalDraft(db, docId);
    // The edit base and the docs row get the same text and revision, so the next edit starts from
    // what the server holds.
    setEditBase(db, docId, markdown, revision);
    db.prepare("INSERT INTO docs (id, itemId, kind, title, body, revision, base) VALUES (?, ?, ?, NULL, ?, ?, ?)\n"
               "ON CONFLICT(id) DO UPDATE SET body = excluded.body, revision = excluded.revision, base = excluded.base")
        .bindAll(docId, itemId, kind, markdown, revision, markdown)
        .run();
    return true;
}

// With onlyIfUnset, a revision that is already stored wins and the row stays untouched. The body
// isn't changed in either case.
void LibraryStore::setDocRevision(Database &db, bool onlyIfUnset, qint64 revision, const QString &base,
                                  const QString &docId)
{
    Statement st = onlyIfUnset ? db.prepare("UPDATE docs SET revision = ?, base = ? WHERE id = ? AND revision IS NULL")
                               : db.prepare("UPDATE docs SET revision = ?, base = ? WHERE id = ?");
    st.bindAll(revision, base, docId).run();
}

// Leaves base and revision alone, so they still describe the copy the text came from.
void LibraryStore::setDocBody(Database &db, const QString &markdown, const QString &docId)
{
    db.prepare("UPDATE docs SET body = ? WHERE id = ?").bindAll(markdown, docId).run();
}

// Takes an item id, not a document id, and reads the item's source text.
std::optional<QString> LibraryStore::docBody(Database &db, const QString &itemId)
{
    Statement st = db.prepare("SELECT body FROM docs WHERE id = ?");
    st.bindAll(sourceDocId(itemId));
    return st.step() ? std::optional<QString>(st.text(0)) : std::nullopt;
}

QString LibraryStore::saveLocalDraft(Database &db, const QString &draftId, const QString &text)
{
    // Saving the same text again keeps revision and pending flag, so a draft already sent doesn't
    // become pending once more.
    if (const std::optional<LocalDraft> existing = localDraft(db, draftId); existing && existing->body == text) {
        return existing->revision;
    }
    // IGNORE keeps a base that is already there, so further typing doesn't move the starting point
    // of the edit.
    db.prepare("INSERT OR IGNORE INTO edit_bases (id, base, revision)\n"
               "SELECT id, base, revision FROM docs WHERE id = ? AND base IS NOT NULL")
        .bindAll(draftId)
        .run();
    const QString revision = newDraftRevision();
    // Seconds with the milliseconds as fraction: 1500 ms is stored as 1.5.
    const double editedAt = static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0;
    saveDraft(db, LocalDraft{draftId, text, revision, true, editedAt});
    return revision;
}

// If the text changed after sending, the revision no longer matches and the newer draft stays
// pending. The sent row itself remains.
void LibraryStore::markDraftSent(Database &db, const QString &draftId, const QString &revision)
{
    db.prepare("UPDATE local_drafts SET pending = 0 WHERE id = ? AND revision = ?").bindAll(draftId, revision).run();
}

std::optional<LibraryStore::LocalDraft> LibraryStore::localDraft(Database &db, const QString &draftId)
{
    Statement st = db.prepare("SELECT id, body, revision, pending, editedAt FROM local_drafts WHERE id = ?");
    st.bindAll(draftId);
    if (!st.step()) {
        return std::nullopt;
    }
    return LocalDraft{st.text(0), st.text(1), st.text(2), st.boolean(3), st.optReal(4)};
}

// Tells whether there was a draft. The edit base stays in place.
bool LibraryStore::deleteLocalDraft(Database &db, const QString &draftId)
{
    return db.prepare("DELETE FROM local_drafts WHERE id = ?").bindAll(draftId).run() > 0;
}

std::optional<double> LibraryStore::draftEditedAt(Database &db, const QString &draftId)
{
    Statement st = db.prepare("SELECT editedAt FROM local_drafts WHERE id = ?");
    st.bindAll(draftId);
    return st.step() ? st.optReal(0) : std::nullopt;
}

// Covers sent drafts as well as pending ones.
QHash<QString, QString> LibraryStore::draftRevisions(Database &db)
{
    QHash<QString, QString> revisions;
    Statement st = db.prepare("SELECT id, revision FROM local_drafts");
    while (st.step()) {
        revisions.insert(st.text(0), st.text(1));
    }
    return revisions;
}

// Blank drafts are left out here but not in pendingDrafts, so this number can be lower than the
// length of that list.
qint64 LibraryStore::pendingDraftCount(Database &db)
{
    // SQLite's TRIM removes spaces only, so a body of line breaks still counts.
    Statement st = db.prepare("SELECT COUNT(*) FROM local_drafts WHERE pending = 1 AND TRIM(body) != ''");
    return st.step() ? st.int64(0) : 0;
}

// The LEFT JOIN keeps drafts without a docs row; their item id and kind are empty.
QList<LibraryStore::PendingDraft> LibraryStore::pendingDrafts(Database &db)
{
    QList<PendingDraft> rows;
    Statement st = db.prepare("SELECT d.id AS id, d.body AS body, docs.itemId AS itemId, docs.kind AS kind\n"
                              "FROM local_drafts d LEFT JOIN docs ON docs.id = d.id\n"
                              "WHERE d.pending = 1");
    while (st.step()) {
        rows.append(PendingDraft{st.text(0), st.text(1), st.optText(2), st.optText(3)});
    }
    return rows;
}

void LibraryStore::captureEditBase(Database &db, const QString &docId, const QString &text)
{
    if (pendingDraftsWithId(db, docId) > 0) {
        // The unsent edit keeps the base it started from.
        return;
    }
    std::optional<qint64> revision;
    Statement st = db.prepare("SELECT base, revision FROM docs WHERE id = ?");
    st.bindAll(docId);
    if (st.step()) {
        const EditBase stored{st.optText(0), st.optInt64(1)};
        // The revision is taken over only if the text is exactly the stored base: with base "A" at
        // revision 7, opening "A" records 7, and opening "B" records no revision.
        if (stored.base && *stored.base == text) {
            revision = stored.revision;
        }
    }
    setEditBase(db, docId, text, revision);
}

// Replaces the whole row, so passing no revision clears the earlier one.
void LibraryStore::setEditBase(Database &db, const QString &docId, const QString &base, std::optional<qint64> revision)
{
    db.prepare("INSERT OR REPLACE INTO edit_bases (id, base, revision) VALUES (?, ?, ?)")
        .bindAll(docId, base, revision)
        .run();
}

// Prefers the base recorded for the edit, which may lack a revision, and falls back to the docs
// row only if that has both a base and a revision.
std::optional<LibraryStore::EditBase> LibraryStore::editBase(Database &db, const QString &docId)
{
    {
        Statement st = db.prepare("SELECT base, revision FROM edit_bases WHERE id = ?");
        st.bindAll(docId);
        if (st.step() && !st.isNull(0)) {
            return EditBase{st.optText(0), st.optInt64(1)};
        }
    }
    Statement st = db.prepare("SELECT base, revision FROM docs WHERE id = ? AND revision IS NOT NULL");
    st.bindAll(docId);
    if (st.step() && !st.isNull(0)) {
        return EditBase{st.optText(0), st.optInt64(1)};
    }
    return std::nullopt;
}

} // namespace quillary
