/*
 * Exercises the plain functions behind the library list on rows built in memory, so no service,
 * model or event loop takes part. The merging, paging, touching, replacing and removing functions
 * change the list they are given, and the tests therefore call them and then read that same list.
 * Order is compared through the row ids alone, while fields are read only where they show which
 * source a row came from. Tests with several inputs keep them in a table whose case name is
 * printed when a check fails.
 */
#include "app/model/LibraryListLogic.h"

#include <QSet>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using namespace libraryList;

// The content id differs from the row id on purpose, so code that looks up a row by the wrong one
// finds nothing. activityAt is not set here, and the touch test relies on that to tell stamped
// rows from the others.
LibraryItem row(const QString &id, const QString &createdAt = QStringLiteral("2026-01-01T00:00:00Z"))
{
    LibraryItem item;
    item.userItemId = id;
    item.contentId = QStringLiteral("c-") + id;
    item.createdAt = createdAt;
    item.title = QStringLiteral("Title ") + id;
    item.url = QStringLiteral("https://example.com/") + id;
    item.platform = QStringLiteral("web");
    return item;
}

QStringList ids(const QList<LibraryItem> &rows)
{
    QStringList result;
    for (const LibraryItem &r : rows) {
        result << r.userItemId;
    }
    return result;
}

QList<LibraryItem> rows(const QStringList &list)
{
    QList<LibraryItem> result;
    for (const QString &id : list) {
        result << row(id);
    }
    return result;
}

TEST(LibraryListLogicTest, LocalNoteRowHasTheFieldsOfANoteMadeHere)
{
    // The 250 milliseconds must disappear: 12:00:00.250 is written as 12:00:00Z in both time
    // fields.
    const LibraryItem note = localNoteRow("n1", QString("Work"), QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(note.userItemId, "n1");
    // A note made here uses one id for the row and its content, unlike the rows built by row().
    EXPECT_EQ(note.contentId, "n1");
    EXPECT_EQ(note.createdAt, "2026-03-05T12:00:00Z");
    EXPECT_EQ(note.activityAt, QString("2026-03-05T12:00:00Z"));
    EXPECT_TRUE(note.title.isEmpty());
    EXPECT_EQ(note.customTitle, std::nullopt);
    EXPECT_EQ(note.url, "urn:manual:note");
    EXPECT_EQ(note.platform, "manual");
    EXPECT_EQ(note.transcriptionStatus, QString("done"));
    EXPECT_EQ(note.autoTransform, false);
    EXPECT_EQ(note.ingestSource, QString("note"));
    EXPECT_EQ(note.folderName, QString("Work"));
    EXPECT_EQ(note.thumbnailUrl, std::nullopt);
    EXPECT_EQ(note.sourceSnippet, std::nullopt);
}

TEST(LibraryListLogicTest, PendingNotesGoOnTopLastQueuedFirstAndOnlyInTheirFolder)
{
    // Stands in for the builder that mergePendingNotes calls for a pending note with no stored
    // row. The "name-" prefix proves that the row went through it with its folder id: "G" comes
    // out as "name-G".
    const auto make = [](const QString &id, const std::optional<QString> &folder) {
        return localNoteRow(id, folder ? std::optional<QString>(QStringLiteral("name-") + *folder) : std::nullopt,
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    };
    LibraryItem storedB = row("B");
    storedB.title = QStringLiteral("stored first");
    LibraryItem storedB2 = row("B");
    storedB2.title = QStringLiteral("stored later");
    // Each new note goes on top of the ones before it: A gives A, listed; B gives B, A, listed; C
    // gives C, B, A, listed. "listed" and "pinnedNote" add nothing because a list already shows
    // them, and the second A neither repeats the row nor moves it up.
    const QList<PendingNoteCreation> pending{{"A", std::nullopt}, {"B", QString("F")}, {"listed", std::nullopt},
                                             {"pinnedNote", std::nullopt}, {"C", QString("G")}, {"A", std::nullopt}};
    struct Case {
        const char *name;
        std::optional<QString> folder;
        QStringList expected;
    };
    // The folder narrows only the pending notes. "listed" stays in every case because it was in
    // the list before the merge.
    const std::vector<Case> cases{
        {"no folder: every pending note", std::nullopt, {"C", "B", "A", "listed"}},
        {"folder F: only its notes", QString("F"), {"B", "listed"}},
        {"another folder", QString("H"), {"listed"}},
    };
    for (const Case &c : cases) {
        QList<LibraryItem> items = rows({"listed"});
        mergePendingNotes(items, rows({"pinnedNote"}), {storedB, storedB2}, pending, c.folder, make);
        EXPECT_EQ(ids(items), c.expected) << c.name;
        // B is missing from the last case and C from the last two, so their fields are read only
        // when the row was found.
        const qsizetype b = indexOfRow(items, "B");
        if (b >= 0) {
            EXPECT_EQ(items[b].title, "stored later") << "the stored row wins, the later of two";
        }
        const qsizetype cIndex = indexOfRow(items, "C");
        if (cIndex >= 0) {
            EXPECT_EQ(items[cIndex].folderName, QString("name-G")) << "built rows carry the folder's name";
            EXPECT_EQ(items[cIndex].url, "urn:manual:note");
        }
    }
}

TEST(LibraryListLogicTest, NextPageAppendsOnlyRowsNotYetListed)
{
    QList<LibraryItem> items = rows({"a", "b"});
    // Rows are compared with the list as it was before the page: b is dropped, while neither c was
    // listed then, so both stay.
    appendPage(items, rows({"b", "c", "c", "d"}));
    EXPECT_EQ(ids(items), (QStringList{"a", "b", "c", "c", "d"})) << "rows repeated within one page are all kept";
}

TEST(LibraryListLogicTest, FirstRowAndLookupFollowTheirOrder)
{
    // The unpinned list goes first even when pinned rows exist; the pinned one counts only when
    // the other is empty.
    EXPECT_EQ(firstRowId(rows({"i"}), rows({"p"})), QString("i"));
    EXPECT_EQ(firstRowId({}, rows({"p", "q"})), QString("p"));
    EXPECT_EQ(firstRowId({}, {}), std::nullopt);

    // Three rows share the id "x" and differ only in title, so the title found tells which source
    // answered.
    LibraryItem inItems = row("x");
    inItems.title = QStringLiteral("from items");
    LibraryItem inPinned = row("x");
    inPinned.title = QStringLiteral("from pinned");
    LibraryItem cached = row("x");
    cached.title = QStringLiteral("from cache");
    struct Case {
        const char *name;
        std::optional<QString> selected;
        QList<LibraryItem> items;
        QList<LibraryItem> pinned;
        std::optional<LibraryItem> cache;
        std::optional<QString> expectedTitle;
    };
    const std::vector<Case> cases{
        {"nothing selected", std::nullopt, {inItems}, {inPinned}, cached, std::nullopt},
        {"items first", QString("x"), {row("a"), inItems}, {inPinned}, cached, QString("from items")},
        {"then pinned", QString("x"), {row("a")}, {inPinned}, cached, QString("from pinned")},
        {"then the cache", QString("x"), {}, {}, cached, QString("from cache")},
        {"a cache of another id", QString("y"), {}, {}, cached, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = lookupRow(c.selected, c.items, c.pinned, c.cache);
        EXPECT_EQ(found ? std::optional<QString>(found->title) : std::nullopt, c.expectedTitle) << c.name;
    }
}

TEST(LibraryListLogicTest, TouchStampsAndMovesOnlyUnpinnedRowsUnderActivity)
{
    const QString now = QStringLiteral("2026-05-01T00:00:00Z");
    struct Case {
        const char *name;
        QString id;
        QString sort;
        TouchResult result;
        QStringList pinnedOrder;
        QStringList itemsOrder;
    };
    // The result separates a stamp from a move. Touching c under "activity" turns a, b, c into c,
    // a, b, whereas a is on top already and reports only a stamp. Under "created" the time changes
    // but the order does not.
    const std::vector<Case> cases{
        {"pinned row stays", "p2", "activity", TouchResult::pinnedRow, {"p1", "p2"}, {"a", "b", "c"}},
        {"first row is not moved", "a", "activity", TouchResult::stamped, {"p1", "p2"}, {"a", "b", "c"}},
        {"later row moves to the top", "c", "activity", TouchResult::movedToTop, {"p1", "p2"}, {"c", "a", "b"}},
        {"other sorts keep the place", "c", "created", TouchResult::stamped, {"p1", "p2"}, {"a", "b", "c"}},
        {"unknown id", "zz", "activity", TouchResult::none, {"p1", "p2"}, {"a", "b", "c"}},
    };
    for (const Case &c : cases) {
        QList<LibraryItem> pinned = rows({"p1", "p2"});
        QList<LibraryItem> items = rows({"a", "b", "c"});
        EXPECT_EQ(touchActivity(pinned, items, c.id, now, c.sort), c.result) << c.name;
        EXPECT_EQ(ids(pinned), c.pinnedOrder) << c.name;
        EXPECT_EQ(ids(items), c.itemsOrder) << c.name;
        for (const auto *list : {&pinned, &items}) {
            for (const LibraryItem &r : *list) {
                // Comparing two booleans checks both directions: the touched row carries the new
                // time and no other row does. For "zz" no row may carry it.
                EXPECT_EQ(r.activityAt == now, r.userItemId == c.id) << c.name << " " << r.userItemId.toStdString();
            }
        }
    }
}

TEST(LibraryListLogicTest, NoteTextGivesTitleAndSnippetInCharacters)
{
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString longLine = QString(130, QLatin1Char('x'));
    QString emojiLine;
    // 121 copies are one more than a title holds but fewer than the snippet's 200, so the title
    // loses one copy and the snippet keeps them all. Counting code units would cut both far
    // earlier.
    for (int i = 0; i < 121; ++i) {
        emojiLine += family;
    }
    struct Case {
        const char *name;
        QString markdown;
        QString title;
        std::optional<QString> snippet;
    };
    // A text with only white space gives a placeholder title and no snippet, not an empty one.
    // Lines are joined by one space, which counts towards the limit: "a", the space and 198 of the
    // 250 letters make 200.
    const std::vector<Case> cases{
        {"empty", "  \n\n ", "Untitled", std::nullopt},
        {"markup removed, blank lines dropped", "# Hello **there**\n\n- one\n", "Hello there", QString("Hello there one")},
        {"long first line", longLine, QString(120, QLatin1Char('x')), QString(130, QLatin1Char('x'))},
        {"characters, not code units", emojiLine, family.repeated(120), family.repeated(121)},
        {"snippet cut at 200", "a\n" + QString(250, QLatin1Char('b')), "a", "a " + QString(198, QLatin1Char('b'))},
    };
    for (const Case &c : cases) {
        const NoteRowText text = noteRowText(c.markdown);
        EXPECT_EQ(text.title, c.title) << c.name;
        EXPECT_EQ(text.snippet, c.snippet) << c.name;
    }
}

TEST(LibraryListLogicTest, BlankNoteNeedsEmptyBodyTitleAndNoChildren)
{
    // White space counts as empty in the body and in the title, and a missing title is the same as
    // a blank one. A single child is enough to keep an otherwise empty note.
    EXPECT_TRUE(isBlankNote(" \n", std::nullopt, 0));
    EXPECT_TRUE(isBlankNote("", QString(" \t"), 0));
    EXPECT_FALSE(isBlankNote("x", std::nullopt, 0));
    EXPECT_FALSE(isBlankNote("", QString("T"), 0));
    EXPECT_FALSE(isBlankNote("", std::nullopt, 1));
}

TEST(LibraryListLogicTest, RemoveAndReplaceTouchEveryRowWithTheId)
{
    // The id "a" appears twice, so stopping at the first match would leave an old title at index 2
    // or a leftover row.
    QList<LibraryItem> list = rows({"a", "b", "a", "c"});
    LibraryItem fresh = row("a");
    fresh.title = QStringLiteral("fresh");
    EXPECT_TRUE(replaceRows(list, fresh));
    EXPECT_EQ(list[0].title, "fresh");
    EXPECT_EQ(list[2].title, "fresh");
    EXPECT_TRUE(removeRows(list, QStringLiteral("a")));
    EXPECT_EQ(ids(list), (QStringList{"b", "c"}));
    EXPECT_FALSE(removeRows(list, QStringLiteral("zz")));
    // With a set, one matching id is enough for true; "zz" matches nothing and does no harm.
    EXPECT_TRUE(removeRows(list, QSet<QString>{"c", "zz"}));
    EXPECT_EQ(ids(list), QStringList{"b"});
}

} // namespace
} // namespace quillary

