/*
 * Pins down how the library service's JSON becomes items, pages, folders and notes, how items are
 * written back, and how they compare, hash and give dates. The helpers in the unnamed namespace
 * build a full and a minimal item object, and several tests change one key of the minimal one, so
 * that a failure points at that key. Refused input is expected to surface as DecodeError. Pages
 * are read by two routes, from a parsed object and straight from bytes, and one test holds the
 * second route to the results and error details of the first.
 */
#include "api/Folder.h"
#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "api/LibraryPage.h"
#include "platform/JsonReader.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <vector>

using namespace quillary;

namespace {

using quillary::test::object;

// Every field present, in the service's snake-case keys.
QJsonObject fullItemJson()
{
    // The values differ from field to field, so a decoder that reads a neighbouring key is caught.
    // Besides the 23 known keys there is unknown_key, which decoding has to pass over; the
    // encoding test relies on the 23.
    return object(R"({
        "user_item_id": "ui-1", "content_id": "c-1", "created_at": "2025-03-01T10:15:30.250Z",
        "activity_at": "2025-03-02T08:00:00Z", "title": "A talk", "custom_title": "My talk",
        "url": "https://example.com/talk", "platform": "youtube", "thumbnail_url": "https://img/1.jpg",
        "duration_seconds": 125.5, "transcription_status": "done", "transcription_error": "none",
        "transform_skipped_reason": "too_short", "transform_failed_at": "2025-03-01T11:00:00Z",
        "auto_transform": true, "ingest_source": "voice_recording", "media_kind": "audio",
        "default_output_md": "# Summary", "default_output_title": "Summary title",
        "default_output_tldr": "In short", "source_snippet": "Once upon", "folder_name": "Talks",
        "deleted_at": "2025-03-03T00:00:00Z", "unknown_key": 42
    })");
}

// Holds just the six keys without which an item is refused. Tests build on it to add, null or drop
// one key at a time, so a seventh required key would have to be added here too.
QJsonObject minimalItemJson()
{
    return object(R"({"user_item_id": "ui-2", "content_id": "c-2", "created_at": "2025-03-01T10:15:30Z",
                      "title": "T", "url": "https://e.com", "platform": "webpage"})");
}

// Takes the object by value, so the caller's copy stays as it was and calls can be nested. insert
// replaces a value already stored under the key; QJsonValue::Null stores an explicit null, which
// is a different input from a missing key.
QJsonObject with(QJsonObject base, const QString &key, const QJsonValue &value)
{
    base.insert(key, value);
    return base;
}

// Removing a key that is not there changes nothing, so a misspelt key would leave a readable item
// and make an expected failure go missing.
QJsonObject without(QJsonObject base, const QString &key)
{
    base.remove(key);
    return base;
}

} // namespace

TEST(LibraryItemDecoding, ReadsEveryFieldFromSnakeCaseKeys)
{
    const LibraryItem item = LibraryItem::fromJson(fullItemJson());
    EXPECT_EQ(item.userItemId, "ui-1");
    EXPECT_EQ(item.contentId, "c-1");
    EXPECT_EQ(item.createdAt, "2025-03-01T10:15:30.250Z");
    EXPECT_EQ(item.activityAt, "2025-03-02T08:00:00Z");
    EXPECT_EQ(item.title, "A talk");
    EXPECT_EQ(item.customTitle, "My talk");
    EXPECT_EQ(item.url, "https://example.com/talk");
    EXPECT_EQ(item.platform, "youtube");
    EXPECT_EQ(item.thumbnailUrl, "https://img/1.jpg");
    // 125.5 has an exact binary form, so comparing doubles for equality holds.
    EXPECT_EQ(item.durationSeconds, 125.5);
    EXPECT_EQ(item.transcriptionStatus, "done");
    EXPECT_EQ(item.transcriptionError, "none");
    EXPECT_EQ(item.transformSkippedReason, "too_short");
    EXPECT_EQ(item.transformFailedAt, "2025-03-01T11:00:00Z");
    EXPECT_EQ(item.autoTransform, true);
    EXPECT_EQ(item.ingestSource, "voice_recording");
    EXPECT_EQ(item.mediaKind, "audio");
    EXPECT_EQ(item.defaultOutputMd, "# Summary");
    EXPECT_EQ(item.defaultOutputTitle, "Summary title");
    EXPECT_EQ(item.defaultOutputTldr, "In short");
    EXPECT_EQ(item.sourceSnippet, "Once upon");
    EXPECT_EQ(item.folderName, "Talks");
    EXPECT_EQ(item.deletedAt, "2025-03-03T00:00:00Z");
}

// An optional field can be absent in two ways, with no key or with a null. Both must end as
// nullopt, not as an empty string, zero or false.
TEST(LibraryItemDecoding, OptionalKeysMissingOrNullAreAbsent)
{
    const LibraryItem missing = LibraryItem::fromJson(minimalItemJson());
    EXPECT_EQ(missing.customTitle, std::nullopt);
    EXPECT_EQ(missing.activityAt, std::nullopt);
    EXPECT_EQ(missing.durationSeconds, std::nullopt);
    EXPECT_EQ(missing.autoTransform, std::nullopt);
    EXPECT_EQ(missing.deletedAt, std::nullopt);

    // Comparing the whole item with the one that lacks the key shows that the null leaves no trace
    // in other fields either.
    const LibraryItem nulled = LibraryItem::fromJson(with(minimalItemJson(), "custom_title", QJsonValue::Null));
    EXPECT_EQ(nulled, missing);
    // Strings are kept exactly as sent.
    EXPECT_EQ(LibraryItem::fromJson(with(minimalItemJson(), "title", "  Spaced  ")).title, "  Spaced  ");
}

// Accepting both spellings is what lets an item be read back from its own toJson, which writes
// camel case. The test covers one required and one optional key, with the remaining keys still in
// snake case, so the two styles may be mixed in one object.
TEST(LibraryItemDecoding, CamelCaseKeysAreAcceptedToo)
{
    QJsonObject camel = without(minimalItemJson(), "user_item_id");
    camel.insert("userItemId", "ui-2");
    camel.insert("durationSeconds", 3);
    const LibraryItem item = LibraryItem::fromJson(camel);
    EXPECT_EQ(item.userItemId, "ui-2");
    EXPECT_EQ(item.durationSeconds, 3.0);
}

// Optional does not mean forgiving: a key that is present with the wrong type fails the whole
// item, just as a missing required key does.
TEST(LibraryItemDecoding, RequiredKeysAndWrongTypesFailTheItem)
{
    // Each of the six required keys is tried missing, null and as a number. Unlike for an optional
    // field, null counts as a failure here.
    for (const char *key : {"user_item_id", "content_id", "created_at", "title", "url", "platform"}) {
        EXPECT_THROW(LibraryItem::fromJson(without(minimalItemJson(), key)), DecodeError) << "missing " << key;
        EXPECT_THROW(LibraryItem::fromJson(with(minimalItemJson(), key, QJsonValue::Null)), DecodeError)
            << "null " << key;
        EXPECT_THROW(LibraryItem::fromJson(with(minimalItemJson(), key, 7)), DecodeError) << "number " << key;
    }
    // Values are not converted between types: the text "125" is no duration, and neither "true"
    // nor 1 is a flag.
    const std::vector<std::pair<const char *, QJsonValue>> wrongOptional = {
        {"custom_title", 5},
        {"activity_at", true},
        {"duration_seconds", "125"},
        {"auto_transform", "true"},
        {"auto_transform", 1},
        {"folder_name", QJsonArray{"a"}},
        {"deleted_at", QJsonObject{}},
    };
    for (const auto &[key, value] : wrongOptional) {
        EXPECT_THROW(LibraryItem::fromJson(with(minimalItemJson(), key, value)), DecodeError) << key;
    }
    // JSON has a single number type, so a whole 125 is a valid duration and arrives as the double
    // 125.0.
    EXPECT_EQ(LibraryItem::fromJson(with(minimalItemJson(), "duration_seconds", 125)).durationSeconds, 125.0);
}

// A page needs nothing but its rows; cursor, total and pinned items are optional. A part that is
// present but unreadable fails the page as a whole.
TEST(LibraryPageDecoding, OptionalPartsAndWholePageFailures)
{
    const QJsonArray rows{minimalItemJson(), fullItemJson()};
    const LibraryPage bare = LibraryPage::fromJson(QJsonObject{{"rows", rows}});
    // A fatal check, because the next line indexes row 1 and must not run on a shorter list. That
    // row being ui-1 also shows that rows keep the order in which they were sent.
    ASSERT_EQ(bare.rows.size(), 2);
    EXPECT_EQ(bare.rows[1].userItemId, "ui-1");
    EXPECT_EQ(bare.nextCursor, std::nullopt);
    EXPECT_EQ(bare.total, std::nullopt);
    // No pinned key gives an absent list, which callers can tell from a list that was sent empty.
    EXPECT_EQ(bare.pinned, std::nullopt);

    const LibraryPage full = LibraryPage::fromJson(QJsonObject{
        {"rows", rows}, {"next_cursor", "abc"}, {"total", 12}, {"pinned", QJsonArray{minimalItemJson()}}});
    EXPECT_EQ(full.nextCursor, "abc");
    EXPECT_EQ(full.total, 12);
    ASSERT_TRUE(full.pinned.has_value());
    EXPECT_EQ(full.pinned->size(), 1);

    // The first row is readable and the second lacks its platform, so a reader that merely dropped
    // bad rows would return a page of one row and fail this test.
    const QJsonArray badRows{minimalItemJson(), without(minimalItemJson(), "platform")};
    const QJsonArray nullTitle{with(minimalItemJson(), "title", QJsonValue::Null)};
    // The name in each pair is printed on failure. A total must be a whole JSON number: 12.5 is
    // not rounded and "12" is not parsed. The same broken rows are used again under pinned, which
    // is held to the same strictness.
    const std::vector<std::pair<const char *, QJsonObject>> failing = {
        {"row without platform", QJsonObject{{"rows", badRows}}},
        {"row with null title", QJsonObject{{"rows", nullTitle}}},
        {"row that is no object", QJsonObject{{"rows", QJsonArray{1}}}},
        {"no rows", QJsonObject{{"total", 1}}},
        {"fractional total", QJsonObject{{"rows", rows}, {"total", 12.5}}},
        {"textual total", QJsonObject{{"rows", rows}, {"total", "12"}}},
        {"bad pinned item", QJsonObject{{"rows", rows}, {"pinned", badRows}}},
    };
    for (const auto &[name, json] : failing) {
        EXPECT_THROW(LibraryPage::fromJson(json), DecodeError) << name;
    }
}

// A page read from its bytes is the page, or the error, of reading the parsed object: for
// pages as the service writes them and for every unusual form the direct reader leaves to the
// general one.
TEST(LibraryPageDecoding, FromBytesAgreesWithTheParsedObject)
{
    // The spacing matters, since the cases below edit this text by searching for exact pieces such
    // as a key, a colon, one space and its value.
    const QByteArray item = R"({"user_item_id": "u-1", "content_id": "c-1", "created_at": "2026-03-05T12:00:00Z",
        "title": "A title", "url": "https://example.org/a", "platform": "webpage"})";
    // Adds what the plain item lacks: the optional fields, two of them null, and an unknown key
    // with nested arrays, objects and numbers that a reader has to skip without losing its place.
    const QByteArray full = R"({"user_item_id": "u-2", "content_id": "c-2", "created_at": "2026-03-05T12:00:00.250Z",
        "activity_at": "2026-03-06T12:00:00Z", "title": "T", "custom_title": "Mine", "url": "u", "platform": "youtube",
        "thumbnail_url": "https://img/1.jpg", "duration_seconds": 1634.5, "transcription_status": "done",
        "transcription_error": null, "transform_skipped_reason": "r", "transform_failed_at": "f",
        "auto_transform": true, "ingest_source": "link", "media_kind": "video", "default_output_md": "## S\n\nx",
        "default_output_title": "S", "default_output_tldr": "t", "source_snippet": "s", "folder_name": "F",
        "deleted_at": null, "extra": {"nested": [1, 2.5e3, "x", true, null, {}]}})";
    // rows is pasted between the brackets and may be empty, giving an empty list. rest follows the
    // closing bracket, so it has to bring its own leading comma.
    const auto page = [&](const QByteArray &rows, const QByteArray &rest = "") {
        return "{\"rows\": [" + rows + "]" + rest + "}";
    };
    // Edits a copy, so cases do not affect one another. If the searched text does not occur, the
    // item comes back unchanged and the case quietly repeats the plain page.
    const auto swap = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray changed = item;
        return changed.replace(from, to);
    };
    // No outcome is listed, because the general reader supplies it. Some inputs sit on a limit:
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, 1e19 is beyond a signed
    // 64-bit integer, and 1e999 is beyond a double. The control character case holds a raw tab,
    // whereas the escapes case, a raw string literal, holds a backslash and a t. In the invalid
    // UTF-8, the byte c3 opens a two-byte sequence that 28 cannot continue. chopped(1) takes off
    // the final brace.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"plain", page(item + "," + full, R"(, "next_cursor": "b206", "total": 3, "pinned": [)" + item + "]")},
        {"empty rows", page("")},
        {"camel-case keys", page(swap("\"user_item_id\"", "\"userItemId\"") , R"(, "nextCursor": "c")")},
        {"another spelling", page(swap("\"user_item_id\"", "\"USER_ITEM_ID\""))},
        {"both spellings", page(swap("\"content_id\": \"c-1\"", "\"content_id\": \"c-1\", \"contentId\": \"c-9\""))},
        {"a field twice", page(swap("\"title\": \"A title\"", "\"title\": \"A\", \"title\": \"B\""))},
        {"escapes", page(swap("\"A title\"", R"("Tab\tquote\" slash\/ \u00e9\u4e2d back\\")"))},
        {"a lone surrogate", page(swap("\"A title\"", R"("\ud800")"))},
        {"a surrogate pair", page(swap("\"A title\"", R"("\ud83d\ude00")"))},
        {"UTF-8 text", page(swap("A title", "Caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xf0\x9f\x98\x80"))},
        {"invalid UTF-8", page(swap("A title", "bad \xc3\x28 bytes"))},
        {"a noncharacter", page(swap("A title", "x\xef\xbf\xbe"))},
        {"a control character", page(swap("A title", "a\tb"))},
        {"null for an optional field", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"folder_name\": null"))},
        {"null for a required field", page(swap("\"A title\"", "null"))},
        {"missing field", page(swap("\"platform\": \"webpage\"", "\"media_kind\": \"audio\""))},
        {"number for a text", page(swap("\"A title\"", "5"))},
        {"text for a number", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"duration_seconds\": \"5\""))},
        {"whole duration", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"duration_seconds\": 125"))},
        {"exponent duration", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"duration_seconds\": -1.5E-3"))},
        {"huge duration", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"duration_seconds\": 1e999"))},
        {"bad number", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"duration_seconds\": 01"))},
        {"flag as number", page(swap("\"platform\": \"webpage\"", "\"platform\": \"webpage\", \"auto_transform\": 1"))},
        {"whole total", page(item, R"(, "total": 9007199254740993)")},
        {"exponent total", page(item, R"(, "total": 1e2)")},
        {"fractional total", page(item, R"(, "total": 12.5)")},
        {"too large total", page(item, R"(, "total": 1e19)")},
        {"null parts", page(item, R"(, "next_cursor": null, "total": null, "pinned": null)")},
        {"row that is no object", page("1")},
        {"no rows", R"({"total": 1})"},
        {"rows twice", page(item, R"(, "rows": [])")},
        {"unknown page key", page(item, R"(, "Rows": 1, "has_more": false, "meta": {"a": [[]]})")},
        {"another spelling of a page key", page(item, R"(, "NEXT_CURSOR": "x")")},
        {"white space", "\n\t{ \"rows\" :\r\n[ " + item + " ] }\n "},
        {"trailing text", page(item) + " x"},
        {"trailing comma", page(item + ",")},
        {"unclosed", page(item).chopped(1)},
        {"not an object", "[" + item + "]"},
        {"empty", ""},
    };
    // The general route runs first and leaves either a page or the detail of its error. The direct
    // route is then judged against that, so a new case needs only a name and its bytes.
    for (const auto &[name, bytes] : cases) {
        std::optional<LibraryPage> general;
        QString generalError;
        try {
            general = LibraryPage::fromJson(parseJsonObject(bytes));
        } catch (const DecodeError &error) {
            generalError = error.detail();
        }
        try {
            const LibraryPage direct = LibraryPage::fromJsonBytes(bytes);
            // Fatal, since the lines below dereference general. A failure here leaves the test
            // function at once, and the remaining cases are not tried.
            ASSERT_TRUE(general.has_value()) << name << ": read a page the general reader refuses (" << generalError.toStdString() << ")";
            EXPECT_EQ(direct.rows, general->rows) << name;
            EXPECT_EQ(direct.nextCursor, general->nextCursor) << name;
            EXPECT_EQ(direct.total, general->total) << name;
            EXPECT_EQ(direct.pinned, general->pinned) << name;
        } catch (const DecodeError &error) {
            // Both routes have to refuse, and with the same detail, so whoever sees the message
            // cannot tell which reader produced it. If the general route succeeded, generalError
            // is still empty and the second check fails too.
            EXPECT_FALSE(general.has_value()) << name << ": refused a page the general reader reads";
            EXPECT_EQ(error.detail(), generalError) << name;
        }
    }
}

// The second folder mixes parent_id with the camel-case itemCount, so both spellings are read
// within one object. Its count of 0 is a real value, not a missing one.
TEST(FolderDecoding, FoldersAndTheirList)
{
    const FoldersResponse response = FoldersResponse::fromJson(object(R"({
        "folders": [{"id": "a", "name": "A", "item_count": 3},
                    {"id": "b", "name": "B", "parent_id": "a", "itemCount": 0}],
        "total_items": 9})"));
    ASSERT_EQ(response.folders.size(), 2);
    EXPECT_EQ(response.folders[0], (Folder{"a", "A", std::nullopt, 3}));
    EXPECT_EQ(response.folders[1], (Folder{"b", "B", QString("a"), 0}));
    // The two counts add up to 3, yet 9 is expected: the total is taken as sent and not worked out
    // from the folders.
    EXPECT_EQ(response.totalItems, 9);

    // item_count has no default; without it the folder is refused.
    EXPECT_THROW(Folder::fromJson(object(R"({"id": "a", "name": "A"})")), DecodeError);
    // One unreadable folder fails the whole list, as a bad row does for a page. The next check
    // shows that the total is required even when the list is empty.
    EXPECT_THROW(FoldersResponse::fromJson(object(R"({"folders": [{"id": "a", "name": "A"}], "total_items": 1})")),
                 DecodeError);
    EXPECT_THROW(FoldersResponse::fromJson(object(R"({"folders": []})")), DecodeError);
    EXPECT_THROW(Folder::fromJson(object(R"({"id": "a", "name": "A", "item_count": 1, "parent_id": 4})")),
                 DecodeError);
}

// Everything but the id may be absent, yet a field that is present must have the right type.
TEST(ItemNoteDecoding, OnlyTheIdIsRequired)
{
    const ItemNote full = ItemNote::fromJson(object(R"({
        "id": "n1", "title": "Summary", "content_md": "# Hi", "kind": "summary",
        "created_at": "2025-03-01T10:00:00Z", "edited_at": "2025-03-02T10:00:00Z", "tldr": "short",
        "revision": 4})"));
    EXPECT_EQ(full, (ItemNote{"n1", QString("Summary"), QString("# Hi"), QString("summary"),
                              QString("2025-03-01T10:00:00Z"), QString("2025-03-02T10:00:00Z"), QString("short"), 4}));
    // kind stays plain text, so a word such as "other" is kept as it is and does not fail the
    // note.
    EXPECT_EQ(ItemNote::fromJson(object(R"({"id": "n2", "kind": "other"})")).kind, "other");

    // The id is missing, then null; after that the id is fine and one optional field is wrong.
    // Revision 2.5 is not rounded and "2" is not parsed.
    for (const char *json : {R"({"title": "x"})", R"({"id": null})", R"({"id": "n", "revision": 2.5})",
                             R"({"id": "n", "revision": "2"})", R"({"id": "n", "content_md": 1})"}) {
        EXPECT_THROW(ItemNote::fromJson(object(json)), DecodeError) << json;
    }
}

// Absent fields are left out, not written as null, and what is written must decode to an equal
// item.
TEST(LibraryItemEncoding, CamelCaseKeysOnlyForPresentFields)
{
    const LibraryItem minimal = LibraryItem::fromJson(minimalItemJson());
    const QJsonObject encoded = minimal.toJson();
    // Sorted, so the comparison does not depend on the order in which the object lists its keys.
    QStringList keys = encoded.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"contentId", "createdAt", "platform", "title", "url", "userItemId"}));
    EXPECT_EQ(LibraryItem::fromJson(encoded), minimal);

    const LibraryItem full = LibraryItem::fromJson(fullItemJson());
    const QJsonObject fullEncoded = full.toJson();
    // The input had 24 keys; unknown_key was not kept on decoding, which leaves 23.
    EXPECT_EQ(fullEncoded.size(), 23);
    EXPECT_TRUE(fullEncoded.contains("defaultOutputTldr"));
    EXPECT_EQ(LibraryItem::fromJson(fullEncoded), full);

    // The flag has three states. An encoder that tested its value and not its presence would drop
    // false, and the item would come back with no flag at all.
    LibraryItem off = minimal;
    off.autoTransform = false;
    EXPECT_EQ(off.toJson().value("autoTransform"), QJsonValue(false));
    EXPECT_EQ(LibraryItem::fromJson(off.toJson()), off);
}

// Equal items must hash alike, or a hashed container could hold the same item twice.
TEST(LibraryItemEquality, EveryFieldCountsAndEqualItemsHashAlike)
{
    const LibraryItem base = LibraryItem::fromJson(minimalItemJson());
    LibraryItem zero = base;
    // A duration of zero is a known length, so it differs from having none.
    zero.durationSeconds = 0.0;
    EXPECT_NE(base, zero);
    LibraryItem negativeZero = base;
    // Zero and negative zero compare equal although their bits differ. A hash taken from the raw
    // bits would break the rule that equal values share a hash.
    negativeZero.durationSeconds = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero), qHash(negativeZero));

    LibraryItem retitled = base;
    // The optional now holds a null QString, so it is present and unequal to no custom title.
    retitled.customTitle = QString();
    EXPECT_NE(base, retitled);
    EXPECT_EQ(qHash(base), qHash(LibraryItem::fromJson(minimalItemJson())));
    // Three items go in; base and its freshly decoded twin fall together, and zero stays apart,
    // which leaves 2.
    EXPECT_EQ(QSet<LibraryItem>({base, LibraryItem::fromJson(minimalItemJson()), zero}).size(), 2);
}

// A string must have a date, a T, a time and a zone to be read; anything less gives nullopt, not a
// guess at local time.
TEST(LibraryItemDates, ReadsInternetDateTimesWithOrWithoutFraction)
{
    const QDateTime base(QDate(2025, 3, 1), QTime(10, 15, 30), Qt::UTC);
    // QDateTime equality compares moments, so 11:15:30 at +01:00 equals the base of 10:15:30 UTC.
    const std::vector<std::pair<QString, std::optional<QDateTime>>> cases = {
        {"2025-03-01T10:15:30.250Z", base.addMSecs(250)},
        {"2025-03-01T10:15:30Z", base},
        {"2025-03-01T11:15:30+01:00", base},
        {"2025-03-01", std::nullopt},
        {"2025-03-01 10:15:30Z", std::nullopt},
        {"2025-03-01T10:15:30", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(LibraryItem::parsedDate(text), expected) << text.toStdString();
    }
    EXPECT_EQ(LibraryItem::parsedDate(std::nullopt), std::nullopt);
}

// activityAt, when present, is the chosen string even if it cannot be read. The creation date
// steps in only when the field is absent.
TEST(LibraryItemDates, ActivityDateReadsOnlyTheChosenString)
{
    LibraryItem item = LibraryItem::fromJson(minimalItemJson());
    const QDateTime created(QDate(2025, 3, 1), QTime(10, 15, 30), Qt::UTC);
    EXPECT_EQ(item.activityDate(), created);

    // The field is set but unreadable, so there is no activity date, although createdAt would
    // still give one.
    item.activityAt = QStringLiteral("not a time");
    EXPECT_EQ(item.activityDate(), std::nullopt);
    EXPECT_EQ(item.createdDate(), created);

    item.activityAt = QStringLiteral("2025-03-04T00:00:00Z");
    EXPECT_EQ(item.activityDate(), QDateTime(QDate(2025, 3, 4), QTime(0, 0), Qt::UTC));
    item.createdAt = QStringLiteral("bad");
    EXPECT_EQ(item.createdDate(), std::nullopt);
}
