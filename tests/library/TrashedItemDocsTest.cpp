/*
 * Checks how an item, its documents and its source text become an ordered list of sections, and
 * how long plain text is cut into pieces. trashedItemDocs builds the list from data at hand,
 * trashedItemDocsAfterFetch decides whether fetched data calls for a new one, and
 * trashedPlainTextPieces does the cutting. Each test runs a table of named cases; sections are
 * flattened to strings, so one comparison covers their order, ids, titles and bodies.
 */
#include "library/TrashedItemDocs.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillary::test {
namespace {

using Text = std::optional<QString>;

// The url picks the behaviour under test: the urn:manual: values used below count as notes, a web
// address does not.
LibraryItem trashedItem(const QString &url, Text defaultOutput = std::nullopt)
{
    LibraryItem item;
    item.userItemId = QStringLiteral("t1");
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    item.title = QStringLiteral("Trashed");
    item.url = url;
    item.platform = QStringLiteral("webpage");
    item.defaultOutputMd = std::move(defaultOutput);
    return item;
}

// createdAt is the same for all documents, so their order in a result cannot come from it;
// editedAt steers it. A null text and an empty one are different inputs.
ItemNote document(const QString &id, Text kind, Text text, Text title = std::nullopt, Text editedAt = std::nullopt)
{
    ItemNote note;
    note.id = id;
    note.kind = std::move(kind);
    note.contentMd = std::move(text);
    note.title = std::move(title);
    note.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    note.editedAt = std::move(editedAt);
    return note;
}

// "id|title|body" per section.
QStringList describeDocs(const QList<TrashedItemDoc> &docs)
{
    QStringList out;
    for (const TrashedItemDoc &doc : docs) {
        out.append(doc.id + QLatin1Char('|') + doc.title + QLatin1Char('|') + doc.body);
    }
    return out;
}

TEST(TrashedItemDocs, SectionsFromTheItemItsDocumentsAndItsSource)
{
    const QString web = QStringLiteral("https://example.com/a");
    // For a web item three of these five survive. s1 is the first summary and displaces s2, and
    // new precedes old by its later editedAt. blank has the latest edit but no text, so it is
    // dropped. new also shows that a missing kind counts as a note and that an empty title becomes
    // Note.
    const QList<ItemNote> mixed{
        document("old", QString("note"), QString("old text"), QString("Old"), QString("2026-01-02T00:00:00Z")),
        document("s1", QString("summary"), QString("first summary")),
        document("new", std::nullopt, QString("new text"), QString(""), QString("2026-01-05T00:00:00Z")),
        document("s2", QString("summary"), QString("second summary")),
        document("blank", QString("note"), QString(""), QString("Blank"), QString("2026-01-09T00:00:00Z")),
    };
    struct Case {
        const char *name;
        LibraryItem item;
        QList<ItemNote> documents;
        Text source;
        QStringList expected;
    };
    // An empty summary document still counts as the summary and yields no section, while one with
    // a null text is passed over for the item's own.
    const std::vector<Case> cases{
        {"a note shows only its source as Note", trashedItem("urn:manual:note", QString("sum")), mixed, QString("body"),
         {"source|Note|body"}},
        {"an imported note likewise", trashedItem("urn:manual:apple_notes:42"), mixed, QString("body"), {"source|Note|body"}},
        {"a note without source text shows nothing", trashedItem("urn:manual:note"), mixed, QString(""), {}},
        {"summary, documents newest first, then source", trashedItem(web, QString("item summary")), mixed,
         QString("src"),
         {"summary|Summary|first summary", "new|Note|new text", "old|Old|old text", "source|Source|src"}},
        {"an empty summary document hides the item's summary", trashedItem(web, QString("item summary")),
         {document("s", QString("summary"), QString(""))}, std::nullopt, {}},
        {"a summary document without text falls back to the item's",
         trashedItem(web, QString("item summary")), {document("s", QString("summary"), std::nullopt)}, std::nullopt,
         {"summary|Summary|item summary"}},
        {"no documents: the item's summary alone", trashedItem(web, QString("item summary")), {}, std::nullopt,
         {"summary|Summary|item summary"}},
        {"white space counts as text", trashedItem(web), {}, QString(" "), {"source|Source| "}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describeDocs(trashedItemDocs(c.item, c.documents, c.source)), c.expected) << c.name;
    }
}

TEST(TrashedItemDocs, WhatTheFetchesChange)
{
    const LibraryItem item = trashedItem("https://example.com/a", QString("item summary"));
    const QList<ItemNote> fetchedDocs{document("d", QString("note"), QString("fetched"), QString("Doc"))};
    struct Case {
        const char *name;
        // There are two kinds of absence: std::nullopt means that this fetch brought nothing,
        // Text() that the source was fetched but has no transcript.
        TrashedItemFetch fetch;
        std::optional<QStringList> expected;
        bool readsCache;
    };
    // The cache is read only when documents arrived without a transcript: the list must then be
    // rebuilt and needs a source. A transcript makes the read needless, and with neither there is
    // nothing to rebuild.
    const std::vector<Case> cases{
        {"both fetched: the transcript is the source", {fetchedDocs, Text(QString("transcript"))},
         QStringList{"summary|Summary|item summary", "d|Doc|fetched", "source|Source|transcript"}, false},
        {"both fetched without a transcript: the cached source", {fetchedDocs, Text()},
         QStringList{"summary|Summary|item summary", "d|Doc|fetched", "source|Source|cached"}, true},
        {"documents only: the cached source", {fetchedDocs, std::nullopt},
         QStringList{"summary|Summary|item summary", "d|Doc|fetched", "source|Source|cached"}, true},
        {"source only, with a transcript: no documents", {std::nullopt, Text(QString("transcript"))},
         QStringList{"summary|Summary|item summary", "source|Source|transcript"}, false},
        {"source only, without a transcript: unchanged", {std::nullopt, Text()}, std::nullopt, false},
        {"neither: unchanged", {std::nullopt, std::nullopt}, std::nullopt, false},
    };
    for (const Case &c : cases) {
        int cacheReads = 0;
        const auto cached = [&cacheReads]() -> Text {
            ++cacheReads;
            return QStringLiteral("cached");
        };
        const std::optional<QList<TrashedItemDoc>> docs = trashedItemDocsAfterFetch(item, c.fetch, cached);
        EXPECT_EQ(docs ? std::optional(describeDocs(*docs)) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(cacheReads > 0, c.readsCache) << c.name;
    }
}

// The item's source is plain text and keeps its lines; the note's text and documents are Markdown.
TEST(TrashedItemDocs, TheSourceIsPlainTextCutOnlyAtItsOwnLineBreaks)
{
    const QList<TrashedItemDoc> item = trashedItemDocs(trashedItem("https://example.com/a"), {}, QString("a\nb"));
    ASSERT_EQ(item.size(), 1);
    EXPECT_TRUE(trashedDocIsPlainText(item.first()));
    const QList<TrashedItemDoc> note = trashedItemDocs(trashedItem("urn:manual:note"), {}, QString("a\nb"));
    ASSERT_EQ(note.size(), 1);
    EXPECT_FALSE(trashedDocIsPlainText(note.first()));

    struct Case {
        const char *name;
        QString text;
        QStringList pieces;
    };
    // With a limit of 8, the lines aaa and bbb and their break take 7 characters; another break
    // and ccc would make 11, so a new piece begins. The break at a cut belongs to neither piece:
    // of the three after aaaa, two stay in the first piece and the third is the cut.
    const std::vector<Case> cases{
        {"short: one piece", "one\ntwo", {"one\ntwo"}},
        {"whole lines up to the limit", "aaa\nbbb\nccc\nddd", {"aaa\nbbb", "ccc\nddd"}},
        {"a line longer than the limit stays whole", "aaaaaaaaaaaa\nb", {"aaaaaaaaaaaa", "b"}},
        {"a last long line without a break", "a\nbbbbbbbbbbbb", {"a", "bbbbbbbbbbbb"}},
        {"empty lines are kept", "aaaa\n\n\nbbbb", {"aaaa\n\n", "bbbb"}},
        {"the last line break", "aaaaaaa\nbbbbbbbbb\n", {"aaaaaaa", "bbbbbbbbb", ""}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        const QList<QString> pieces = trashedPlainTextPieces(c.text, 8);
        EXPECT_EQ(pieces, c.pieces) << c.name;
        // One line break per cut must restore the exact text, so nothing may be trimmed or added.
        EXPECT_EQ(pieces.join(QLatin1Char('\n')), c.text) << c.name;
    }

    // A megabyte of short lines: pieces of whole lines, none over the limit, the text whole.
    QString big;
    // Each line is far shorter than 4000, which lets the limit hold for every piece here; a single
    // longer line would exceed it.
    for (int i = 0; big.size() < 1024 * 1024; ++i) {
        big += QStringLiteral("Line %1 of the transcript, said at its own time.\n").arg(i);
    }
    const QList<QString> pieces = trashedPlainTextPieces(big, 4000);
    // A piece and the break after it cover at most 4001 characters, so a text of 1048576 or more
    // needs at least 263 pieces; 200 lies well below that.
    EXPECT_GT(pieces.size(), 200);
    for (const QString &piece : pieces) {
        EXPECT_LE(piece.size(), 4000);
    }
    EXPECT_EQ(pieces.join(QLatin1Char('\n')), big);
}

} // namespace
} // namespace quillary::test
