/*
 * Pins down what the display helpers for library items, notes and folders return: titles, kind
 * labels, processing states, sort orders, folder rows and date sections. Many tests hold a table
 * of inputs with expected results and loop over it, building an item with makeItem and overwriting
 * the fields a row is about. Where time matters, a fixed instant and an explicit calendar, zone
 * and locale are passed in, so the results do not hang on the day or the machine of the run. The
 * sorting tests hand the comparators to std::sort and compare the resulting ids.
 */
#include "api/LibraryItemDisplay.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace quillary;

namespace {

// The id also feeds contentId and url, while title and creation time are the same for all items,
// so two unmodified items differ through their id alone. The creation time lies two hours before
// kNow. Fields not assigned here keep their LibraryItem defaults, which rows such as "no status"
// rely on.
LibraryItem makeItem(const QString &id = QStringLiteral("u1"), const QString &platform = QStringLiteral("webpage"))
{
    LibraryItem item;
    item.userItemId = id;
    item.contentId = QStringLiteral("c-") + id;
    item.createdAt = QStringLiteral("2025-03-15T10:00:00Z");
    item.title = QStringLiteral("Title");
    item.url = QStringLiteral("https://example.com/") + id;
    item.platform = platform;
    return item;
}

// Noon leaves instants of the same day on both sides, and keeps "24 hours ago" (the 14th at 12:00)
// apart from "yesterday" (from the 14th at 00:00).
const QDateTime kNow(QDate(2025, 3, 15), QTime(12, 0), Qt::UTC);

// UTC makes the day borders fall where the tables write them, and the English locale is what
// yields month names such as "February".
LibraryCalendar englishUtc()
{
    return {QCalendar(), QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
}

QStringList ids(const QList<LibraryItem> &items)
{
    QStringList result;
    for (const LibraryItem &item : items) {
        result.append(item.userItemId);
    }
    return result;
}

} // namespace

// The expected order is a non-empty custom title, then the title unless it is a placeholder, then
// a non-empty default output title, then the title after all, and "Untitled" if that is empty too.
// With title "2024" and output title "Summary" the result is "Summary"; a URL title without any
// output title is shown as it is.
TEST(DisplayTitle, FirstRuleThatApplies)
{
    struct Case {
        std::optional<QString> customTitle;
        QString title;
        std::optional<QString> defaultOutputTitle;
        QString expected;
    };
    // A custom title of two spaces counts as set and wins unchanged. titleSortKey differs here: it
    // passes over a blank custom title and uses the title.
    const std::vector<Case> cases = {
        {QString(""), "https://example.com/a", QString("Summary"), "Summary"},
        {QString(""), "https://example.com/a", std::nullopt, "https://example.com/a"},
        {QString("Mine"), "https://example.com/a", QString("Summary"), "Mine"},
        {QString("  "), "Real", QString("Summary"), "  "},
        {std::nullopt, "2024", QString("Summary"), "Summary"},
        {std::nullopt, "Real title", QString("Summary"), "Real title"},
        {std::nullopt, "", std::nullopt, "Untitled"},
        {std::nullopt, "", QString(""), "Untitled"},
        {std::nullopt, "", QString("Summary"), "Summary"},
        {std::nullopt, "x", QString(""), "x"},
    };
    for (const Case &c : cases) {
        LibraryItem item = makeItem();
        item.customTitle = c.customTitle;
        item.title = c.title;
        item.defaultOutputTitle = c.defaultOutputTitle;
        EXPECT_EQ(displayTitle(item), c.expected) << c.title.toStdString();
    }
}

TEST(DisplayTitle, PlaceholderTitles)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"2024", true},
        {"a", true},
        {"", true},
        {" \t 7 \t", true},
        {"https://example.com", true},
        {"  http://example.com", true},
        {QString::fromUtf8("\u0661\u0662\u0663"), true}, // Arabic-Indic digits are numbers too
        {QString::fromUtf8("e\u0301"), true},            // one character of two code points
        {"2024 notes", false},
        {"ab", false},
        {"12a", false},
        {"HTTPS://example.com", false},
        {"12\n", false}, // line breaks are not trimmed
        {"ftp://x", false},
    };
    for (const auto &[title, expected] : cases) {
        EXPECT_EQ(isPlaceholderTitle(title), expected) << title.toStdString();
    }
}

TEST(KindLabel, TableRowsInOrder)
{
    struct Case {
        QString url;
        QString platform;
        std::optional<QString> ingestSource;
        std::optional<QString> mediaKind;
        QString expected;
    };
    // Rows with conflicting fields fix which rule is tried first. The note url beats the platform;
    // ingest source and media kind count only for "manual", so a "webpage" recorded by voice stays
    // "Web". Within "manual", voice_recording beats audio, but audio beats image_upload. An
    // unlisted platform such as "vimeo" is returned as written, whereas an unlisted ingest source
    // such as "dropbox" ends in "File".
    const std::vector<Case> cases = {
        {"urn:manual:note", "youtube", std::nullopt, std::nullopt, "Note"},
        {"https://y", "youtube", std::nullopt, QString("video"), "YouTube"},
        {"https://p", "podcast", std::nullopt, std::nullopt, "Podcast"},
        {"https://s", "substack", std::nullopt, std::nullopt, "Substack"},
        {"https://w", "webpage", QString("voice_recording"), std::nullopt, "Web"},
        {"https://v", "vimeo", QString("voice_recording"), QString("audio"), "vimeo"},
        {"https://m", "manual", QString("voice_recording"), QString("audio"), "Memo"},
        {"https://m", "manual", QString("image_upload"), QString("audio"), "Audio"},
        {"https://m", "manual", std::nullopt, QString("video"), "Video"},
        {"https://m", "manual", std::nullopt, std::nullopt, "File"},
        {"https://m", "manual", QString("image_upload"), std::nullopt, "Image"},
        {"https://m", "manual", QString("apple_notes_import"), std::nullopt, "Note"},
        {"https://m", "manual", QString("note_editor"), std::nullopt, "Note"},
        {"https://m", "manual", QString("pasted_transcript"), std::nullopt, "Text"},
        {"https://m", "manual", QString("dropbox"), std::nullopt, "File"},
    };
    for (const Case &c : cases) {
        LibraryItem item = makeItem(QStringLiteral("u"), c.platform);
        item.url = c.url;
        item.ingestSource = c.ingestSource;
        item.mediaKind = c.mediaKind;
        EXPECT_EQ(kindLabel(item), c.expected) << c.platform.toStdString();
    }
}

TEST(MediaAndTranscription, SmallPredicates)
{
    using S = std::optional<QString>;
    // The platforms "youtube" and "podcast" are media without a media kind, and "manual" needs
    // audio or video. A media kind does not help other platforms: "webpage" with "video" is false.
    const std::vector<std::tuple<S, S, bool>> media = {
        {QString("youtube"), std::nullopt, true},   {QString("podcast"), std::nullopt, true},
        {QString("manual"), QString("audio"), true}, {QString("manual"), QString("video"), true},
        {QString("manual"), QString("image"), false}, {QString("manual"), std::nullopt, false},
        {QString("webpage"), QString("video"), false}, {std::nullopt, QString("audio"), false},
    };
    for (const auto &[platform, mediaKind, expected] : media) {
        EXPECT_EQ(isMedia(platform, mediaKind), expected) << platform.value_or("-").toStdString();
    }
    // The result is a plain yes or no, true when the status is "failed" and the error is
    // "deferred" or "quota_exhausted". Neither half is enough: "done" with "deferred" is false, as
    // is "failed" with no error.
    const std::vector<std::tuple<S, S, bool>> waiting = {
        {QString("failed"), QString("deferred"), true},  {QString("failed"), QString("quota_exhausted"), true},
        {QString("failed"), QString("broken"), false},   {QString("failed"), std::nullopt, false},
        {QString("done"), QString("deferred"), false},    {std::nullopt, QString("deferred"), false},
    };
    for (const auto &[status, error, expected] : waiting) {
        EXPECT_EQ(transcriptionState(status, error), expected) << error.value_or("-").toStdString();
    }
}

TEST(ProcessingState, RulesWithAFixedNow)
{
    using State = std::optional<ItemProcessingState>;
    // Baseline that is expected to give writingSummary when it is recent: transcription done, auto
    // transform on, no summary. Later blocks start from it and alter what they test, so a nullopt
    // there comes from the altered fields.
    const auto summaryPending = [](const QString &createdAt) {
        LibraryItem item = makeItem();
        item.transcriptionStatus = QStringLiteral("done");
        item.autoTransform = true;
        item.createdAt = createdAt;
        return item;
    };
    struct Case {
        const char *name;
        LibraryItem item;
        State expected;
    };
    std::vector<Case> cases;
    // The item is taken by value, so the move empties only the parameter. Callers can go on
    // changing their own item after a call without altering rows already stored.
    const auto add = [&cases](const char *name, LibraryItem item, State expected) {
        cases.push_back({name, std::move(item), expected});
    };
    add("no status", makeItem(), std::nullopt);
    {
        // One item is changed step by step, and each row inherits the earlier values. The running
        // rows therefore still carry the error "deferred", which must hide the state only while
        // the status is "failed". A quota failure is still shown as transcriptionFailed, although
        // transcriptionState treats it like a deferred one.
        LibraryItem item = makeItem();
        item.transcriptionStatus = QStringLiteral("failed");
        add("failed without error", item, ItemProcessingState::transcriptionFailed);
        item.transcriptionError = QStringLiteral("quota_exhausted");
        add("failed for quota", item, ItemProcessingState::transcriptionFailed);
        item.transcriptionError = QStringLiteral("deferred");
        add("deferred", item, std::nullopt);
        item.transcriptionStatus = QStringLiteral("queued");
        add("running", item, ItemProcessingState::transcribing);
        // An empty summary counts as none, so the item is still transcribing; the non-empty text
        // set next ends the state even though the status stays "queued".
        item.defaultOutputMd = QStringLiteral("");
        add("running with empty summary", item, ItemProcessingState::transcribing);
        item.defaultOutputMd = QStringLiteral("# S");
        add("running with summary", item, std::nullopt);
    }
    // The age, kNow minus createdAt, must be strictly below 24 hours. A creation at 12:00:00.001
    // on the 14th is 86,399.999 seconds old and still counts, while 12:00:00 is exactly 86,400 and
    // does not, so milliseconds must survive parsing. A future creation has a negative age and
    // counts; an unreadable one gives no state.
    add("done 2 hours ago", summaryPending("2025-03-15T10:00:00Z"), ItemProcessingState::writingSummary);
    add("done 25 hours ago", summaryPending("2025-03-14T11:00:00Z"), std::nullopt);
    add("done just under a day ago", summaryPending("2025-03-14T12:00:00.001Z"), ItemProcessingState::writingSummary);
    add("done exactly a day ago", summaryPending("2025-03-14T12:00:00Z"), std::nullopt);
    add("created in the future", summaryPending("2025-03-16T12:00:00Z"), ItemProcessingState::writingSummary);
    add("unreadable creation", summaryPending("soon"), std::nullopt);
    {
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        item.defaultOutputMd = QStringLiteral("# S");
        add("summary exists", item, std::nullopt);
    }
    {
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        item.autoTransform = false;
        add("no auto transform", item, std::nullopt);
        // An unset flag behaves like false: only an explicit true announces a summary.
        item.autoTransform = std::nullopt;
        add("auto transform unknown", item, std::nullopt);
    }
    {
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        item.transformSkippedReason = QStringLiteral("too_short");
        add("skipped", item, std::nullopt);
    }
    {
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        // A failed summary yields no state at all, unlike a failed transcription, which has a
        // state of its own.
        item.transformFailedAt = QStringLiteral("2025-03-15T11:00:00Z");
        add("summary failed", item, std::nullopt);
    }
    {
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        item.url = QStringLiteral("urn:manual:note");
        add("note", item, std::nullopt);
    }
    {
        // Status, flag and creation time still fit a summary in progress, and "manual" with
        // "audio" is media for isMedia, yet an item with a pending local url is expected to show
        // no state.
        LibraryItem item = summaryPending("2025-03-15T10:00:00Z");
        item.platform = QStringLiteral("manual");
        item.url = QStringLiteral("urn:local:pending:file.m4a");
        item.mediaKind = QStringLiteral("audio");
        add("pending upload", item, std::nullopt);
    }
    for (const Case &c : cases) {
        EXPECT_EQ(processingState(c.item, kNow), c.expected) << c.name;
    }
}

TEST(PendingLocalId, TextAfterThePrefix)
{
    // The prefix with its last colon is 18 characters long, but only the 17 before that colon have
    // to match. "urn:local:pendingXabc" therefore passes, loses 18 characters and leaves "abc". An
    // empty remainder gives nullopt rather than an empty id, both with and without the colon.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"urn:local:pending:", std::nullopt},
        {"urn:local:pending:abc", QString("abc")},
        {"urn:local:pending:rec 1.m4a", QString("rec 1.m4a")},
        {"urn:local:pendingXabc", QString("abc")}, // the first 18 characters go, whatever they are
        {"urn:local:pending", std::nullopt},
        {"https://example.com", std::nullopt},
        {"urn:manual:note", std::nullopt},
    };
    for (const auto &[url, expected] : cases) {
        LibraryItem item = makeItem();
        item.url = url;
        EXPECT_EQ(pendingLocalId(item), expected) << url.toStdString();
    }
}

TEST(ManualNote, RowForANoteWrittenHere)
{
    // The 700 milliseconds are there to show that the stored time is cut to whole seconds and not
    // rounded: 09:30:05.700 becomes "2025-03-15T09:30:05Z", and createdDate reads back the same
    // second.
    const LibraryItem note = manualNote("n-1", QString("Inbox"), QDateTime(QDate(2025, 3, 15), QTime(9, 30, 5, 700), Qt::UTC));
    LibraryItem expected;
    expected.userItemId = "n-1";
    expected.contentId = "n-1";
    expected.createdAt = "2025-03-15T09:30:05Z";
    expected.title = "Untitled";
    expected.url = "urn:manual:note";
    expected.platform = "manual";
    expected.transcriptionStatus = QString("done");
    expected.autoTransform = false;
    expected.ingestSource = QString("note_editor");
    expected.folderName = QString("Inbox");
    // Comparing complete rows also catches a field that manualNote sets unexpectedly, as far as
    // the equality of LibraryItem covers it.
    EXPECT_EQ(note, expected);
    EXPECT_EQ(note.createdDate(), QDateTime(QDate(2025, 3, 15), QTime(9, 30, 5), Qt::UTC));
    EXPECT_EQ(kindLabel(note), "Note");
    // The status is "done" and the note is recent, but its autoTransform is false and its url is
    // that of a note, so no summary is awaited.
    EXPECT_EQ(processingState(note, kNow), std::nullopt);

    // withCustomTitle hands back a changed item and leaves its const argument alone. Passing
    // nullopt removes the custom title, which must restore equality with the first note.
    const LibraryItem renamed = withCustomTitle(note, QString("Plans"));
    EXPECT_EQ(renamed.customTitle, "Plans");
    EXPECT_EQ(withCustomTitle(renamed, std::nullopt), note);
}

TEST(TitleSortKey, TrimsPunctuationAndCase)
{
    struct Case {
        std::optional<QString> customTitle;
        QString title;
        QString expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, QString::fromUtf8("\u00a1Hola Mundo"), "hola mundo"},
        {std::nullopt, QString::fromUtf8("\u00c9clair"), "clair"},
        {std::nullopt, "!!!", ""},
        {std::nullopt, "  The Title", "the title"},
        {QString("  Zed \n"), "Alpha", "zed"},
        {QString(" \t\n"), "Alpha", "alpha"},
        {QString(""), "#1 Hit", "1 hit"},
    };
    for (const Case &c : cases) {
        LibraryItem item = makeItem();
        item.customTitle = c.customTitle;
        item.title = c.title;
        EXPECT_EQ(titleSortKey(item), c.expected) << c.title.toStdString();
    }
}

TEST(SortsBefore, DateSortsNewestFirstWithIdTies)
{
    LibraryItem a = makeItem("a");
    LibraryItem b = makeItem("b");
    LibraryItem c = makeItem("c");
    LibraryItem unreadable = makeItem("z");
    // The times of a and b are one instant written in two ways, so comparing the strings would
    // miss the tie. Ties go by descending id, which puts b before a, and an unreadable time goes
    // last.
    a.activityAt = QStringLiteral("2025-03-10T00:00:00Z");
    b.activityAt = QStringLiteral("2025-03-10T00:00:00.000Z");
    c.activityAt = QStringLiteral("2025-03-12T00:00:00Z");
    unreadable.activityAt = QStringLiteral("never");

    QList<LibraryItem> list{unreadable, a, c, b};
    std::sort(list.begin(), list.end(), [](const auto &x, const auto &y) { return sortsBefore(x, y, "activity"); });
    EXPECT_EQ(ids(list), QStringList({"c", "b", "a", "z"}));
    // std::sort needs a strict ordering, so an item must never sort before itself.
    EXPECT_FALSE(sortsBefore(a, a, "activity"));

    // "created" reads createdAt only.
    a.createdAt = QStringLiteral("2025-03-01T00:00:00Z");
    // The two dates now disagree: by activity c is newer (12 March against 10 March), by creation
    // a is newer (1 March against 1 February). A comparator that read the wrong field would fail
    // both checks.
    c.createdAt = QStringLiteral("2025-02-01T00:00:00Z");
    EXPECT_TRUE(sortsBefore(a, c, "created"));
    EXPECT_FALSE(sortsBefore(c, a, "created"));
}

TEST(SortsBefore, TitleOrderForOtherSorts)
{
    const auto titled = [](const QString &id, const QString &title) {
        LibraryItem item = makeItem(id);
        item.title = title;
        return item;
    };
    // Id "6" is listed ahead of "5" although their keys are equal, so the tie rule has to swap
    // them. Ascending ids here are the reverse of the tie rule for dates.
    QList<LibraryItem> list{
        titled("1", QString::fromUtf8("\u00a1Hola")),  // hola
        titled("2", "Gato"),                            // gato
        titled("3", QString::fromUtf8("\u00c9clair")), // clair
        titled("4", "?!"),                              // empty key: first
        titled("6", "bravo"),
        titled("5", "Bravo"), // same key as "bravo": ascending ids
    };
    // Title order is the fallback for sort names that are not recognised, including the empty one.
    for (const QString sort : {"title", "", "anything"}) {
        QList<LibraryItem> sorted = list;
        std::sort(sorted.begin(), sorted.end(), [&sort](const auto &x, const auto &y) { return sortsBefore(x, y, sort); });
        // In key order this is "" (4), "bravo" (5, 6), "clair" (3), "gato" (2) and "hola" (1).
        EXPECT_EQ(ids(sorted), QStringList({"4", "5", "6", "3", "2", "1"})) << sort.toStdString();
    }
    // Canonically equivalent ids are equal.
    const LibraryItem precomposed = titled(QString::fromUtf8("\u00e9"), "Same");
    const LibraryItem decomposed = titled(QString::fromUtf8("e\u0301"), "Same");
    // Neither may come before the other. Comparing raw code units would put the decomposed id
    // first, since plain "e" has a lower value than the precomposed letter.
    EXPECT_FALSE(sortsBefore(precomposed, decomposed, "title"));
    EXPECT_FALSE(sortsBefore(decomposed, precomposed, "title"));
}

TEST(SortsBefore, TypeSortGroupsByKindThenTitle)
{
    // The url makes this a note in spite of its platform. Its title "Zulu" would come last by
    // title, so its place before the web item shows that kind is compared first.
    LibraryItem note = makeItem("n", "youtube");
    note.url = QStringLiteral("urn:manual:note");
    note.title = QStringLiteral("Zulu");
    LibraryItem memo = makeItem("m", "manual");
    memo.ingestSource = QStringLiteral("voice_recording");
    LibraryItem file = makeItem("f", "manual");
    LibraryItem videoB = makeItem("vb", "youtube");
    videoB.title = QStringLiteral("Beta");
    LibraryItem videoA = makeItem("va", "youtube");
    videoA.title = QStringLiteral("Alpha");
    LibraryItem web = makeItem("w", "webpage");

    QList<LibraryItem> list{videoB, web, note, memo, file, videoA};
    std::sort(list.begin(), list.end(), [](const auto &x, const auto &y) { return sortsBefore(x, y, "type"); });
    // file < memo < note < webpage < youtube
    EXPECT_EQ(ids(list), QStringList({"f", "m", "n", "w", "va", "vb"}));
}

TEST(NewestFirst, DocumentsByEditedThenCreatedTime)
{
    const auto doc = [](const QString &id, std::optional<QString> created, std::optional<QString> edited) {
        ItemNote note;
        note.id = id;
        note.createdAt = std::move(created);
        note.editedAt = std::move(edited);
        return note;
    };
    // A document's time is its edit time if readable, otherwise its creation time. "badEdit" thus
    // falls back to 2 March and lands between "edited" (5 March) and "old" (edited 1 March).
    // Documents with neither time go last by ascending id, so a comes before b although the list
    // has b first.
    QList<ItemNote> docs{
        doc("b", std::nullopt, std::nullopt),
        doc("old", QString("2025-01-01T00:00:00Z"), QString("2025-03-01T00:00:00Z")),
        doc("new", QString("2025-02-01T00:00:00Z"), std::nullopt),
        doc("a", QString("nope"), QString("nope")),
        doc("edited", QString("2024-01-01T00:00:00Z"), QString("2025-03-05T00:00:00.500Z")),
        doc("badEdit", QString("2025-03-02T00:00:00Z"), QString("garbled")),
    };
    std::sort(docs.begin(), docs.end(), newestFirst);
    QStringList order;
    for (const ItemNote &d : docs) {
        order.append(d.id);
    }
    EXPECT_EQ(order, QStringList({"edited", "badEdit", "old", "new", "a", "b"}));
    EXPECT_FALSE(newestFirst(docs[0], docs[0]));
}

TEST(FolderTree, FlattensDepthFirst)
{
    // "Orphan" names a parent that is not in the list, so a walk from the top level never reaches
    // it and it gets no row.
    const QList<Folder> folders{
        {"a", "A", std::nullopt, 1},
        {"b", "B", QString("a"), 0},
        {"c", "C", std::nullopt, 2},
        {"d", "D", QString("b"), 0},
        {"x", "Orphan", QString("missing"), 0},
    };
    QList<FolderTreeRow> rows;
    // The empty string is the key under which folders without a parent are found. Rows are
    // appended to the list passed in, each parent ahead of its children, and the depth given here
    // belongs to the first level; B under A gets 1 and D under B gets 2.
    flattenFolderTree("", 0, foldersByParent(folders), rows);
    QStringList shown;
    for (const FolderTreeRow &row : rows) {
        shown.append(row.folder.name + QLatin1Char(' ') + QString::number(row.depth));
    }
    EXPECT_EQ(shown, QStringList({"A 0", "B 1", "D 2", "C 0"}));
}

TEST(FolderTree, ParentCyclesEnd)
{
    struct Case {
        const char *name;
        QList<Folder> folders;
        QString start;
        QStringList expected;
    };
    // A folder that leads back to a key already being walked is still listed, but its children are
    // not opened again. Starting at "p", the walk lists Q (parent p) at 0, then P (parent q) at 1,
    // and stops because P would reopen "p". Without that stop the recursion would not end. The
    // start key itself gets no row unless a cycle leads back to it.
    const std::vector<Case> cases = {
        // A repeated id links back to an ancestor.
        {"repeated id",
         {{"a", "A", std::nullopt, 0}, {"b", "B", QString("a"), 0}, {"a", "A again", QString("b"), 0}},
         "",
         {"A 0", "B 1", "A again 2"}},
        // A folder whose id is the empty string sits under the top-level key itself.
        {"empty id", {{"", "Blank", std::nullopt, 0}, {"c", "C", std::nullopt, 0}}, "", {"Blank 0", "C 0"}},
        // A subtree walk that starts inside a two-folder cycle.
        {"two-folder cycle", {{"p", "P", QString("q"), 0}, {"q", "Q", QString("p"), 0}}, "p", {"Q 0", "P 1"}},
        {"self parent", {{"s", "S", QString("s"), 0}}, "s", {"S 0"}},
    };
    for (const Case &c : cases) {
        QList<FolderTreeRow> rows;
        flattenFolderTree(c.start, 0, foldersByParent(c.folders), rows);
        QStringList shown;
        for (const FolderTreeRow &row : rows) {
            shown.append(row.folder.name + QLatin1Char(' ') + QString::number(row.depth));
        }
        EXPECT_EQ(shown, c.expected) << c.name;
    }
}

TEST(LibraryDateBucket, SectionsAroundAFixedNow)
{
    const auto at = [](int y, int m, int d, int h = 12, int min = 0) {
        return std::optional<QDateTime>(QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC));
    };
    // Sections go by calendar days before today, not by elapsed hours. From 15 March, 8 March is 7
    // days back and 7 March is 8, which moves it to the 30-day section; 13 February is exactly 30
    // days back and 12 February is 31, so it takes its month name. Older dates of another year
    // take the year. Future dates land in "Previous 7 Days", and a missing date in "Earlier".
    const std::vector<std::pair<std::optional<QDateTime>, QString>> cases = {
        {std::nullopt, "Earlier"},
        {at(2025, 3, 15, 0, 0), "Today"},
        {at(2025, 3, 15, 23, 59), "Today"},
        {at(2025, 3, 14, 23, 59), "Yesterday"},
        {at(2025, 3, 14, 0, 0), "Yesterday"},
        {at(2025, 3, 13, 23, 59), "Previous 7 Days"},
        {at(2025, 3, 8, 0, 0), "Previous 7 Days"},
        {at(2025, 3, 7, 23, 59), "Previous 30 Days"},
        {at(2025, 3, 1), "Previous 30 Days"},
        {at(2025, 2, 13, 0, 0), "Previous 30 Days"},
        {at(2025, 2, 12, 23, 59), "February"},
        {at(2025, 1, 1), "January"},
        {at(2024, 12, 20), "2024"},
        {at(2019, 3, 15), "2019"},
        {at(2025, 3, 16), "Previous 7 Days"}, // tomorrow
        {at(2025, 6, 1), "Previous 7 Days"},  // any later date
    };
    for (const auto &[date, expected] : cases) {
        EXPECT_EQ(libraryDateBucket(date, kNow, englishUtc()), expected)
            << (date ? date->toString(Qt::ISODate).toStdString() : "none");
    }
}

TEST(LibraryDateBucket, CalendarZoneAndLocaleDecide)
{
    // Just after midnight an hour east of UTC, a time that is still "yesterday" in UTC is today.
    const LibraryCalendar east{QCalendar(), QTimeZone(3600), QLocale(QLocale::English)};
    // In the zone one hour east this is 00:30 on 15 March. 23:15 UTC is 00:15 the same local day,
    // while 22:45 UTC is 23:45 on the day before.
    const QDateTime now(QDate(2025, 3, 14), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(libraryDateBucket(QDateTime(QDate(2025, 3, 14), QTime(23, 15), Qt::UTC), now, east), "Today");
    EXPECT_EQ(libraryDateBucket(QDateTime(QDate(2025, 3, 14), QTime(22, 45), Qt::UTC), now, east), "Yesterday");

    const LibraryCalendar german{QCalendar(), QTimeZone::utc(), QLocale(QLocale::German, QLocale::Germany)};
    EXPECT_EQ(libraryDateBucket(QDateTime(QDate(2025, 1, 2), QTime(9, 0), Qt::UTC), kNow, german), "Januar");

    // Across a new year the previous year's December is within 30 days.
    const QDateTime january(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);
    // The 30-day check comes before the year check: 20 December is 21 days back and stays in the
    // 30-day section. 15 November is 56 days back and in another year, so it is titled "2025" and
    // not by its month.
    EXPECT_EQ(libraryDateBucket(QDateTime(QDate(2025, 12, 20), QTime(12, 0), Qt::UTC), january, englishUtc()),
              "Previous 30 Days");
    EXPECT_EQ(libraryDateBucket(QDateTime(QDate(2025, 11, 15), QTime(12, 0), Qt::UTC), january, englishUtc()), "2025");
}

// A whole list is put in sections as each of its items is on its own: across month and year
// ends in a zone east of UTC, in either order and with a daylight-saving zone.
TEST(GroupedByDate, ListSectionsMatchEachItemsOwn)
{
    struct Case {
        const char *name;
        LibraryCalendar calendar;
        bool ascending;
        // In no date order, as a search answers: months and years interleaved.
        bool shuffled = false;
    };
    const std::vector<Case> cases = {
        {"ten hours east, newest first", {QCalendar(), QTimeZone(10 * 3600), QLocale(QLocale::English)}, false},
        {"ten hours east, oldest first", {QCalendar(), QTimeZone(10 * 3600), QLocale(QLocale::English)}, true},
        {"New York, newest first", {QCalendar(), QTimeZone("America/New_York"), QLocale(QLocale::English)}, false},
        {"New York, search order", {QCalendar(), QTimeZone("America/New_York"), QLocale(QLocale::English)}, false, true},
    };
    for (const Case &c : cases) {
        QList<LibraryItem> items;
        // Every 7 hours 13 minutes back over two years: items on both sides of each local
        // midnight at the turn of a month.
        for (int i = 0; i < 2600; ++i) {
            LibraryItem item = makeItem(QString::number(i));
            // A step of 7 hours 13 minutes does not divide a day: ten steps make 72 hours 10
            // minutes, so the clock time drifts by ten minutes every ten items. The 2,600 items
            // reach back about 781 days, across two year ends.
            item.createdAt = kNow.addSecs(-qint64(i) * (7 * 3600 + 13 * 60)).toString(Qt::ISODate);
            items.append(item);
        }
        if (c.ascending) {
            std::reverse(items.begin(), items.end());
        }
        if (c.shuffled) {
            // The constant seed repeats the same shuffle on every run with the same standard
            // library, so a failure can be reproduced.
            std::mt19937 order(2026);
            std::shuffle(items.begin(), items.end(), order);
        }
        QStringList expected;
        for (const LibraryItem &item : items) {
            const QString title = libraryDateBucket(item.createdDate(), kNow, c.calendar);
            // The reference result opens a section whenever the title differs from that of the
            // previous item. The emptiness check has to come first, since last() needs an element,
            // and the colon keeps a title from matching as the mere start of a longer one.
            if (expected.isEmpty() || !expected.last().startsWith(title + QLatin1Char(':'))) {
                expected.append(title + QLatin1Char(':'));
            }
            expected.last() += item.userItemId + QLatin1Char(',');
        }
        QStringList sections;
        for (const LibraryDateSection &section : groupedByCreatedDate(items, kNow, c.calendar)) {
            // The extra comma at the end matches the reference strings, where each id is followed
            // by one, as in "Today:0,1,".
            sections.append(section.title + QLatin1Char(':') + ids(section.items).join(QLatin1Char(',')) + QLatin1Char(','));
        }
        EXPECT_EQ(sections, expected) << c.name;
    }
}

TEST(GroupedByDate, ConsecutiveItemsShareASection)
{
    const auto created = [](const QString &id, const QString &createdAt, std::optional<QString> activityAt = {}) {
        LibraryItem item = makeItem(id);
        item.createdAt = createdAt;
        item.activityAt = std::move(activityAt);
        return item;
    };
    // Items 1 and 2 were created today but carry another or an unreadable activity time, so the
    // two groupings must separate them differently.
    const QList<LibraryItem> items{
        created("1", "2025-03-15T09:00:00Z", QString("2025-03-01T00:00:00Z")),
        created("2", "2025-03-15T08:00:00Z", QString("broken")),
        created("3", "2025-03-14T08:00:00Z"),
        created("4", "2025-03-15T07:00:00Z"), // out of order: opens a second "Today"
        created("5", "garbled"),
    };
    const auto summary = [](const QList<LibraryDateSection> &sections) {
        QStringList result;
        for (const LibraryDateSection &section : sections) {
            result.append(section.title + QLatin1Char(':') + ids(section.items).join(QLatin1Char(',')));
        }
        return result;
    };
    // Sections follow the order of the list and equal titles further apart are not merged. The
    // activity times of items 1 and 2 play no part here, so both stay in "Today".
    EXPECT_EQ(summary(groupedByCreatedDate(items, kNow, englishUtc())),
              QStringList({"Today:1,2", "Yesterday:3", "Today:4", "Earlier:5"}));
    // Activity reads activityAt when present (an unreadable one gives no date), else createdAt.
    EXPECT_EQ(summary(groupedByActivityDate(items, kNow, englishUtc())),
              QStringList({"Previous 30 Days:1", "Earlier:2", "Yesterday:3", "Today:4", "Earlier:5"}));
    // An empty list gives no sections, not a single empty one.
    EXPECT_TRUE(groupedByCreatedDate({}, kNow, englishUtc()).isEmpty());
}
