/*
 * Tests how the store keeps documents, local drafts and edit bases in step. Saving a draft returns
 * a revision token, and a draft stays pending until that same token is marked sent; pending drafts
 * hold back several kinds of service write. Each edit base records the text and revision an edit
 * started from. The tests place rows with plain SQL, call one store method inside a read or write
 * job, and then look at the rows that result.
 */
#include "StoreTestSupport.h"

#include <QRegularExpression>

using namespace quillary;
using quillary::test::StoreTest;
using Doc = LibraryStore::Doc;
using quillary::test::note;

namespace {

// Wraps store methods that need a Database in a job of their own, so that a test can call them as
// plain functions. Each helper call is a separate job, and what it writes is finished before the
// next one starts.
class DocumentsTest : public StoreTest {
protected:
    // Reads the row with its own SQL, so a test sees the stored columns and not a store method's
    // view of them. The column order has to match the field order of Doc. No row gives nullopt,
    // while NULL in title, revision or base gives an empty optional inside the Doc.
    std::optional<Doc> doc(const QString &id)
    {
        return read([id](Database &db) -> std::optional<Doc> {
            Statement st = db.prepare("SELECT id, itemId, kind, title, body, revision, base FROM docs WHERE id = ?");
            st.bindAll(id);
            if (!st.step()) {
                return std::nullopt;
            }
            return Doc{st.text(0), st.text(1), st.text(2), st.optText(3), st.text(4), st.optInt64(5), st.optText(6)};
        });
    }
    // Returns the draft's revision token, which markSent() needs.
    QString saveDraft(const QString &id, const QString &text)
    {
        return write([=, this](Database &db) { return store().saveLocalDraft(db, id, text); });
    }
    std::optional<LibraryStore::LocalDraft> draft(const QString &id)
    {
        return read([=, this](Database &db) { return store().localDraft(db, id); });
    }
    void markSent(const QString &id, const QString &revision)
    {
        write([=, this](Database &db) { store().markDraftSent(db, id, revision); });
    }
    // Passes on the store's answer, which is false when a pending draft held the write back.
    bool guarded(const Doc &d)
    {
        return write([=, this](Database &db) { return store().saveGuardedDoc(db, d); });
    }
    std::optional<LibraryStore::EditBase> editBase(const QString &id)
    {
        return read([=, this](Database &db) { return store().editBase(db, id); });
    }
    // Fixes the store's clock. Seconds are turned into milliseconds before the cast, so a fraction
    // survives: 1767225600.5 becomes 1767225600500.
    void setNow(double secondsSince1970)
    {
        store().setNowForTesting([secondsSince1970] {
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970 * 1000), Qt::UTC);
        });
    }
};

Doc serverDoc(const QString &id, const QString &body, std::optional<qint64> revision)
{
    // The base is a marker that must not reach the table, because the store is expected to use the
    // body as the base.
    return Doc{id, "item", "summary", "T", body, revision, "ignored base"};
}

} // namespace

TEST_F(DocumentsTest, GuardedWriteKeepsNewerRevisionsAndPendingDrafts)
{
    struct Case {
        const char *name;
        std::optional<qint64> stored;
        bool pendingDraft;
        bool sentDraft;
        std::optional<qint64> incoming;
        // A write dropped for its older revision still answers true; false is kept for the pending
        // draft.
        bool answer;
        const char *body;
    };
    // With revision 5 stored, 4 is dropped while 5 and 6 are written. If either side has no
    // revision there is nothing to compare and the text is written. A pending draft beats even
    // revision 9, and once it is sent the usual comparison applies again.
    const Case cases[] = {
        {"older revision dropped", 5, false, false, 4, true, "stored"},
        {"equal revision written again", 5, false, false, 5, true, "incoming"},
        {"newer revision written", 5, false, false, 6, true, "incoming"},
        {"no incoming revision always written", 5, false, false, std::nullopt, true, "incoming"},
        {"stored without revision", std::nullopt, false, false, 1, true, "incoming"},
        {"pending draft holds it", std::nullopt, true, false, 9, false, "stored"},
        {"a sent draft does not", 5, false, true, 6, true, "incoming"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drafts are cleared as well as documents; a draft left by one case would hold back the
        // write of the next.
        write([](Database &db) { db.exec("DELETE FROM docs; DELETE FROM local_drafts"); });
        write([&](Database &db) {
            db.prepare("INSERT INTO docs (id, itemId, kind, body, revision) VALUES ('d', 'item', 'summary', 'stored', ?)")
                .bindAll(c.stored)
                .run();
        });
        // Both kinds start as a saved draft; marking its token as sent is the whole difference.
        if (c.pendingDraft || c.sentDraft) {
            const QString revision = saveDraft("d", "draft");
            if (c.sentDraft) {
                markSent("d", revision);
            }
        }
        EXPECT_EQ(guarded(serverDoc("d", "incoming", c.incoming)), c.answer);
        const std::optional<Doc> stored = doc("d");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->body, c.body);
        if (QString(c.body) == "incoming") {
            // The base is the text the service holds at that revision, not the incoming base.
            EXPECT_EQ(stored->base, "incoming");
            EXPECT_EQ(stored->revision, c.incoming);
        }
    }
}

TEST_F(DocumentsTest, ReplaceItemDocsPrunesUnlistedDocumentsButNotSourcesOrPendingDrafts)
{
    write([this](Database &db) {
        store().saveSourceDoc(db, "i", "source text");
        // Each row tests one fate: keep is rewritten, gone is pruned, drafted is unlisted but held
        // by its draft, listed-drafted keeps its old text, and empty-listed is pruned because its
        // entry has no text.
        for (const char *id : {"keep", "gone", "drafted", "listed-drafted", "empty-listed"}) {
            db.prepare("INSERT INTO docs (id, itemId, kind, body) VALUES (?, 'i', 'summary', 'old')").bindAll(id).run();
        }
        // A second item with its own documents shows that pruning stays within the given item.
        store().saveSourceDoc(db, "other", "x");
        db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('foreign', 'other', 'note', 'x')");
    });
    saveDraft("drafted", "my edit");
    saveDraft("listed-drafted", "my other edit");

    const QList<ItemNote> notes = {
        note("keep", "Kept", "new text", std::nullopt, 3),
        note("listed-drafted", std::nullopt, "server text", "summary", 2),
        note("empty-listed", std::nullopt, std::nullopt, "summary", 2),
        note("new", std::nullopt, "fresh", "summary", std::nullopt),
    };
    // False because a listed document was held back by its draft. The unlisted one does not cause
    // this: the call with an empty list below answers true while both drafts are still pending.
    EXPECT_FALSE(write([&](Database &db) { return store().replaceItemDocs(db, "i", notes); }));

    // An entry without a kind is stored as note, and its text becomes both body and base.
    EXPECT_EQ(doc("keep"), (Doc{"keep", "i", "note", "Kept", "new text", 3, "new text"}));
    EXPECT_EQ(doc("new")->body, "fresh");
    EXPECT_EQ(doc("listed-drafted")->body, "old");
    EXPECT_TRUE(doc("drafted"));
    EXPECT_FALSE(doc("gone"));
    EXPECT_FALSE(doc("empty-listed"));
    EXPECT_TRUE(doc("i:source"));
    EXPECT_TRUE(doc("foreign"));

    // An empty list removes every non-source document without a pending draft and answers true.
    EXPECT_TRUE(write([&](Database &db) { return store().replaceItemDocs(db, "i", {}); }));
    // The inner query sorts the ids so that the joined string has a fixed order.
    EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM docs WHERE itemId = 'i' ORDER BY id)"),
              "drafted,i:source,listed-drafted");
}

TEST_F(DocumentsTest, NoteDocTitleIsTheFirstNonBlankLineWithoutHeadingMarks)
{
    const QString longLine = QString(100, QChar('x'));
    // That is 162 code points, and 80 whole flags are expected back, so the limit of 80 counts
    // visible characters. A limit on code points would keep 40 flags.
    const QString flags = QString("\U0001F1E9\U0001F1EA").repeated(81); // 81 flags, two code points each
    struct Case {
        QString markdown;
        std::optional<QString> title;
    };
    // The first line that is not blank decides alone: ### holds nothing but marks, so the title is
    // empty and the second line is not tried. Blank includes the no-break space and the
    // ideographic space, and U+2028 and U+2029 end a line just as \n does.
    const Case cases[] = {
        {"\n\n## My plan ##\nmore", "My plan"},
        {" \t\n\r\n  \u2028 ", std::nullopt},
        {longLine, QString(80, QChar('x'))},
        {"###\nSecond line", std::nullopt},
        {"\u00a0# Title\u3000\nx", "Title"},
        {"\r\n\tA\u2029B", "A"},
        {flags, QString("\U0001F1E9\U0001F1EA").repeated(80)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.markdown.toStdString());
        // The cases share one id, so each save overwrites the last; a case without a title also
        // shows that the earlier title is cleared.
        test::runTask(store().saveNoteDoc("i", c.markdown, QString("n")));
        EXPECT_EQ(doc("n")->title, c.title);
        // The text is stored as given; taking the title from it removes nothing.
        EXPECT_EQ(doc("n")->body, c.markdown);
    }
}

TEST_F(DocumentsTest, NoteDocWithoutIdIsQueuedAndASaveClearsRevisionAndBase)
{
    test::runTask(store().saveNoteDoc("i", "# Hello", std::nullopt));
    // Without an id the document is filed under queued: and the item id, so a second save for the
    // same item hits the same row.
    EXPECT_EQ(doc("queued:i"), (Doc{"queued:i", "i", "note", "Hello", "# Hello", std::nullopt, std::nullopt}));

    // Gives the note a revision and a base first, so the next save has something to clear; the
    // changed text is no longer that revision's text.
    write([this](Database &db) { store().setDocRevision(db, false, 4, "base", "queued:i"); });
    test::runTask(store().saveNoteDoc("i", "changed", std::nullopt));
    EXPECT_EQ(doc("queued:i")->revision, std::nullopt);
    EXPECT_EQ(doc("queued:i")->base, std::nullopt);
}

TEST_F(DocumentsTest, LocalDraftRevisionsAndEditBases)
{
    // The half second checks that the edit time keeps its fraction.
    setNow(1767225600.5);
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, body, revision, base) VALUES ('d', 'i', 'note', 'v1', 7, 'v1')");
    });
    const QString first = saveDraft("d", "edit one");
    // The token is a UUID in capitals without braces.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(draft("d"), (LibraryStore::LocalDraft{"d", "edit one", first, true, 1767225600.5}));
    EXPECT_EQ(editBase("d"), (LibraryStore::EditBase{"v1", 7}));

    // The same text again: same revision, nothing written (the sent mark stays).
    markSent("d", first);
    // The clock moves on, so a needless rewrite would show as a later edit time below.
    setNow(1767225700.0);
    EXPECT_EQ(saveDraft("d", "edit one"), first);
    EXPECT_EQ(draft("d")->pending, false);
    EXPECT_EQ(read([this](Database &db) { return store().draftEditedAt(db, "d"); }), 1767225600.5);

    // A changed text: new revision, pending again, and the first edit base kept.
    write([](Database &db) { db.exec("UPDATE docs SET base = 'v2', revision = 8 WHERE id = 'd'"); });
    const QString second = saveDraft("d", "edit two");
    EXPECT_NE(second, first);
    EXPECT_EQ(draft("d")->pending, true);
    EXPECT_EQ(editBase("d"), (LibraryStore::EditBase{"v1", 7}));

    // Marking an older revision sent leaves the newer one pending.
    markSent("d", first);
    EXPECT_EQ(draft("d")->pending, true);
    markSent("d", second);
    EXPECT_EQ(draft("d")->pending, false);

    // The draft is already marked sent here, so the map covers sent drafts as well as pending
    // ones.
    EXPECT_EQ(read([this](Database &db) { return store().draftRevisions(db); }), (QHash<QString, QString>{{"d", second}}));
    EXPECT_TRUE(write([this](Database &db) { return store().deleteLocalDraft(db, "d"); }));
    // The second call finds no row and says so by answering false.
    EXPECT_FALSE(write([this](Database &db) { return store().deleteLocalDraft(db, "d"); }));
    EXPECT_EQ(read([this](Database &db) { return store().draftEditedAt(db, "d"); }), std::nullopt);
}

TEST_F(DocumentsTest, ServerDocIsWrittenOnlyWhenNoNewerLocalDraftExists)
{
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, title, body) VALUES ('d', 'i', 'summary', 'Title', 'old')");
    });
    // The item and kind passed here differ from those of the stored row, to show that an existing
    // row keeps its own.
    const auto save = [this](std::optional<QString> expected, const QString &markdown, qint64 revision) {
        return write([=, this](Database &db) {
            return store().saveServerDoc(db, "d", expected, markdown, revision, "other-item", "note");
        });
    };
    const QString revision = saveDraft("d", "typing");

    // With a draft present, the caller has to name its exact token. None or a wrong one is
    // refused, and both the document and the draft stay as they were.
    EXPECT_FALSE(save(std::nullopt, "server", 3));
    EXPECT_FALSE(save(QString("OTHER"), "server", 3));
    EXPECT_EQ(doc("d")->body, "old");
    EXPECT_TRUE(draft("d"));

    // The matching token means the service text already covers this draft, so the document is
    // written and the draft deleted in one call.
    EXPECT_TRUE(save(revision, "server", 3));
    EXPECT_FALSE(draft("d"));
    // Item, kind and title of an existing row are kept.
    EXPECT_EQ(doc("d"), (Doc{"d", "i", "summary", "Title", "server", 3, "server"}));
    // The edit base moves along, so the next edit starts from the server text at revision 3.
    EXPECT_EQ(editBase("d"), (LibraryStore::EditBase{"server", 3}));

    // Without a draft any expected revision writes; a missing row is created.
    EXPECT_TRUE(write([this](Database &db) {
        return store().saveServerDoc(db, "new", std::nullopt, "text", 1, "i", "note");
    }));
    EXPECT_EQ(doc("new"), (Doc{"new", "i", "note", std::nullopt, "text", 1, "text"}));
}

TEST_F(DocumentsTest, EditBaseCaptureAndFallback)
{
    write([](Database &db) {
        // Three rows that differ in what they lack: nothing, the revision, or the base.
        db.exec("INSERT INTO docs (id, itemId, kind, body, revision, base) VALUES "
                "('rev', 'i', 'note', 'b', 4, 'b'), ('norev', 'i', 'note', 'b', NULL, 'b'), "
                "('nobase', 'i', 'note', 'b', 4, NULL)");
    });
    // Fallback to the document only when it has a revision and a base.
    EXPECT_EQ(editBase("rev"), (LibraryStore::EditBase{"b", 4}));
    EXPECT_EQ(editBase("norev"), std::nullopt);
    EXPECT_EQ(editBase("nobase"), std::nullopt);
    EXPECT_EQ(editBase("missing"), std::nullopt);

    // Capturing the stored base keeps its revision; another text has none.
    write([this](Database &db) { store().captureEditBase(db, "rev", "b"); });
    EXPECT_EQ(editBase("rev"), (LibraryStore::EditBase{"b", 4}));
    write([this](Database &db) { store().captureEditBase(db, "rev", "typed elsewhere"); });
    EXPECT_EQ(editBase("rev"), (LibraryStore::EditBase{"typed elsewhere", std::nullopt}));

    // An unsent edit keeps its base.
    saveDraft("rev", "unsent");
    write([this](Database &db) { store().captureEditBase(db, "rev", "b"); });
    EXPECT_EQ(editBase("rev"), (LibraryStore::EditBase{"typed elsewhere", std::nullopt}));

    // Sets the base directly, so it works even for a document whose missing revision gave no
    // fallback above.
    write([this](Database &db) { store().setEditBase(db, "norev", "set", std::nullopt); });
    EXPECT_EQ(editBase("norev"), (LibraryStore::EditBase{"set", std::nullopt}));
}

TEST_F(DocumentsTest, DocRevisionOnlyIfUnsetAndBody)
{
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('n:source', 'n', 'source', 'b')");
    });
    // The second argument limits the write to a document that has no revision yet. Zero and an
    // empty base are real values, not absent ones, so the next call with 5 is ignored and only the
    // unrestricted one replaces them.
    write([this](Database &db) { store().setDocRevision(db, true, 0, "", "n:source"); });
    EXPECT_EQ(doc("n:source")->revision, 0);
    EXPECT_EQ(doc("n:source")->base, "");
    write([this](Database &db) { store().setDocRevision(db, true, 5, "x", "n:source"); });
    EXPECT_EQ(doc("n:source")->revision, 0);
    write([this](Database &db) { store().setDocRevision(db, false, 5, "x", "n:source"); });
    EXPECT_EQ(doc("n:source")->revision, 5);

    write([this](Database &db) { store().setDocBody(db, "new body", "n:source"); });
    // Setting a body changes existing rows and creates none.
    write([this](Database &db) { store().setDocBody(db, "nothing", "absent"); });
    // Takes the item id and reads that item's source document, here n:source.
    EXPECT_EQ(read([this](Database &db) { return store().docBody(db, "n"); }), "new body");
    EXPECT_EQ(read([this](Database &db) { return store().docBody(db, "absent"); }), std::nullopt);
    EXPECT_FALSE(doc("absent"));

    // A source save keeps title, revision and base and ignores drafts.
    saveDraft("n:source", "draft");
    write([this](Database &db) { store().saveSourceDoc(db, "n", "source again"); });
    EXPECT_EQ(doc("n:source"), (Doc{"n:source", "n", "source", std::nullopt, "source again", 5, "x"}));
}

TEST_F(DocumentsTest, DocBodyIfChangedByDraftState)
{
    // Only a draft exists, without a document row, so the text returned comes from the draft.
    const QString revision = saveDraft("d", "text");
    struct Case {
        const char *name;
        bool sent;
        std::optional<QString> given;
        std::optional<QString> answer;
    };
    // No text comes back only when the draft is sent and the caller already has its token. A
    // pending draft is returned even for the same token. The pending cases have to come first,
    // because all cases share one draft and marking it sent is not undone.
    const Case cases[] = {
        {"pending, same token", false, revision, "text"},
        {"pending, no token", false, std::nullopt, "text"},
        {"sent, same token", true, revision, std::nullopt},
        {"sent, other token", true, QString("X"), "text"},
        {"sent, no token", true, std::nullopt, "text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sent) {
            markSent("d", revision);
        }
        EXPECT_EQ(test::runTask(store().docBodyIfChanged("d", c.given)), c.answer);
    }
    // Nothing stored gives the same empty answer as nothing changed, so the caller cannot tell the
    // two apart from the result.
    EXPECT_EQ(test::runTask(store().docBodyIfChanged("none", std::nullopt)), std::nullopt);
}

TEST_F(DocumentsTest, PendingDraftQueries)
{
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('d1', 'i', 'summary', 'b'), ('i:source', 'i', "
                "'source', 'b'), ('j:source', 'j', 'source', 'b')");
    });
    // A mix of ordinary, title, blank and empty drafts, some with a document row and some without;
    // the last one is sent at once and so drops out of the results.
    saveDraft("d1", "text");
    saveDraft("title:i", "New title");
    saveDraft("orphan", "   ");
    saveDraft("j:source", "");
    saveDraft("lines", "\n\n");
    markSent("i:source", saveDraft("i:source", "sent"));

    // The count is 3 while the list below has five rows, blank and empty texts among them, so the
    // size of the list cannot stand in for the count.
    EXPECT_EQ(read([this](Database &db) { return store().pendingDraftCount(db); }), 3);
    const QList<LibraryStore::PendingDraft> rows = read([this](Database &db) { return store().pendingDrafts(db); });
    // Item and kind come from the document row. A draft without one has neither, even title:i,
    // whose id contains the item. The rows are in the order they were saved.
    EXPECT_EQ(rows, (QList<LibraryStore::PendingDraft>{{"d1", "text", "i", "summary"},
                                              {"title:i", "New title", std::nullopt, std::nullopt},
                                              {"orphan", "   ", std::nullopt, std::nullopt},
                                              {"j:source", "", "j", "source"},
                                              {"lines", "\n\n", std::nullopt, std::nullopt}}));

    EXPECT_TRUE(test::runTask(store().hasPendingLocalChanges("i")));
    // The pending draft of item j has empty text, and it still counts as a change.
    EXPECT_TRUE(test::runTask(store().hasPendingLocalChanges("j")));
    EXPECT_FALSE(test::runTask(store().hasPendingLocalChanges("k")));
    // A title draft is tied to its item by its id alone; k has no document at all.
    saveDraft("title:k", "Renamed offline");
    EXPECT_TRUE(test::runTask(store().hasPendingLocalChanges("k")));
}

TEST_F(DocumentsTest, CachedOutputsAreTheNonSourceDocuments)
{
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, title, body, revision) VALUES ('i:source', 'i', 'source', NULL, "
                "'s', 1), ('a', 'i', 'summary', 'Sum', 'one', 2), ('b', 'i', 'note', NULL, 'two', 3), ('c', 'x', "
                "'note', NULL, 'no', 1)");
    });
    // The source and the other item's note are left out. The revisions 2 and 3 are stored, but the
    // returned notes carry none.
    EXPECT_EQ(test::runTask(store().cachedOutputs("i")),
              (QList<ItemNote>{note("a", "Sum", "one", "summary", std::nullopt),
                               note("b", std::nullopt, "two", "note", std::nullopt)}));
}

// A server copy the store holds already, text and blocks alike, is not written again (a long
// transcript's page opened again); a changed one is.
TEST_F(DocumentsTest, AServerCopyHeldAlreadyIsNotWrittenAgain)
{
    const QString text = QStringLiteral("A long transcript. ").repeated(2000);
    const QJsonArray blocks{QJsonObject{{"start", 0}, {"text", "A long transcript."}}};
    const auto save = [this](const QString &body, const QJsonArray &b) {
        write([=, this](Database &db) { store().saveSourceAndTranscript(db, "item-9", body, 4, b); });
    };
    // Runs before the triggers exist, so the first write leaves no entry in the log.
    save(text, blocks);
    write([](Database &db) {
        // Temporary tables and triggers belong to one connection and vanish with it, so the log
        // leaves nothing in the file. They record updates, which is enough because both rows
        // already exist.
        db.exec("CREATE TEMP TABLE writes (what TEXT)");
        db.exec("CREATE TEMP TRIGGER doc_written AFTER UPDATE ON main.docs BEGIN INSERT INTO writes VALUES ('doc'); END");
        db.exec("CREATE TEMP TRIGGER blocks_written AFTER UPDATE ON main.transcript_blocks BEGIN INSERT INTO writes VALUES ('blocks'); END");
    });
    const auto writes = [this] {
        return read([](Database &db) {
            QStringList what;
            Statement st = db.prepare("SELECT what FROM writes ORDER BY rowid");
            while (st.step())
                what.append(st.text(0));
            return what;
        });
    };
    save(text, blocks);
    EXPECT_TRUE(writes().isEmpty());
    // Only the text differs, so the unchanged blocks must not be written along with it.
    save(text + QStringLiteral("More."), blocks);
    EXPECT_EQ(writes(), QStringList{"doc"});
    // Now only the blocks differ. The log is not emptied between saves, so the earlier doc entry
    // is still there and the new one is blocks; a second doc would mean the unchanged text was
    // written again.
    save(text + QStringLiteral("More."), QJsonArray{QJsonObject{{"start", 1}, {"text", "Other."}}});
    EXPECT_EQ(writes(), (QStringList{"doc", "blocks"}));
    EXPECT_EQ(doc("item-9:source")->body, text + QStringLiteral("More."));
}
