/*
 * Checks the library list, folder and sync routes against the service's demo data, signed in as
 * the demo account. Most tests fetch pages over HTTP and compare the rows' ids, titles or times
 * with a second listing or with fixed expectations. Changing the demo items or folders therefore
 * means changing the titles and counts expected here. The last test instead adds items straight to
 * the service's state and compares what the sync routes answer with a plain scan of that state.
 */
#include "DevServiceFixture.h"

#include "support/TestSupport.h"
#include "platform/Iso8601.h"

#include <QJsonArray>
#include <QSet>

namespace quillary::test {

namespace {

// The demo folder "Research": used to filter the list by folder, and expected as the parent of
// "Papers".
const QString ResearchId = QStringLiteral("3d2f7a10-5c4b-4e8a-9f61-0b7c2d9e4a11");

// Signs in before each test and adds helpers that fetch one page of the library and reduce its
// rows to their ids.
class LibraryRoutesTest : public DevServiceFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because signing in needs the service it prepares.
        DevServiceFixture::SetUp();
        signIn();
    }

    QJsonObject page(const QString &query)
    {
        const ClientAnswer answer = call("GET", QStringLiteral("/api/library/items") + query);
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
        // After a failure the caller goes on with whatever JSON came back, and the message names
        // the query.
        EXPECT_EQ(answer.status, 200) << query.toStdString() << " " << answer.body.constData();
        return answer.json();
    }

    static QStringList ids(const QJsonArray &rows)
    {
        QStringList result;
        for (const QJsonValue &row : rows) {
            // A row without an id adds an empty string, so the list stays as long as the rows and
            // a comparison shows the gap.
            result.append(row.toObject().value(QStringLiteral("user_item_id")).toString());
        }
        return result;
    }
};

// The library record's keys: the required ones and every optional one.
const QStringList RequiredKeys = {QStringLiteral("user_item_id"), QStringLiteral("content_id"), QStringLiteral("created_at"),
                                  QStringLiteral("title"), QStringLiteral("url"), QStringLiteral("platform")};
// A record may leave these out. A key in neither list counts as an error, so a new field of the
// record has to be added here and to some demo item.
const QStringList OptionalKeys = {
    QStringLiteral("activity_at"), QStringLiteral("custom_title"), QStringLiteral("thumbnail_url"),
    QStringLiteral("duration_seconds"), QStringLiteral("transcription_status"), QStringLiteral("transcription_error"),
    QStringLiteral("transform_skipped_reason"), QStringLiteral("transform_failed_at"), QStringLiteral("auto_transform"),
    QStringLiteral("ingest_source"), QStringLiteral("media_kind"), QStringLiteral("default_output_md"),
    QStringLiteral("default_output_title"), QStringLiteral("default_output_tldr"), QStringLiteral("source_snippet"),
    QStringLiteral("folder_name"), QStringLiteral("deleted_at")};
// Only created_at is required; the other times are checked on the items that have them.
const QStringList TimeKeys = {QStringLiteral("created_at"), QStringLiteral("activity_at"), QStringLiteral("transform_failed_at"),
                              QStringLiteral("deleted_at")};

} // namespace

TEST_F(LibraryRoutesTest, PagesCarryWellFormedItemsWithEveryRecordField)
{
    // Two listings are needed: deleted items appear only in the Trash, and so deleted_at can be
    // seen only there.
    const QJsonObject library = page(QStringLiteral("?sort=activity"));
    const QJsonObject trash = page(QStringLiteral("?trash=1"));
    ASSERT_TRUE(library.value(QStringLiteral("rows")).isArray());
    ASSERT_TRUE(library.value(QStringLiteral("pinned")).isArray());
    EXPECT_TRUE(library.value(QStringLiteral("total")).isDouble());
    EXPECT_FALSE(trash.contains(QStringLiteral("pinned")));

    // Pinned items come in an array of their own and are not repeated among the rows, so both
    // arrays and the Trash are joined to cover every item.
    QJsonArray all = library.value(QStringLiteral("rows")).toArray();
    for (const QJsonValue &row : library.value(QStringLiteral("pinned")).toArray()) {
        all.append(row);
    }
    for (const QJsonValue &row : trash.value(QStringLiteral("rows")).toArray()) {
        all.append(row);
    }
    // Collects the keys met on any item, for the check at the end.
    QSet<QString> seenKeys;
    for (const QJsonValue &value : all) {
        const QJsonObject item = value.toObject();
        for (const QString &key : RequiredKeys) {
            EXPECT_TRUE(item.value(key).isString()) << key.toStdString();
        }
        for (const QString &key : item.keys()) {
            EXPECT_TRUE(RequiredKeys.contains(key) || OptionalKeys.contains(key)) << "unexpected key " << key.toStdString();
            // A field without a value is left out of the record, not sent as null.
            EXPECT_FALSE(item.value(key).isNull()) << key.toStdString();
            seenKeys.insert(key);
        }
        for (const QString &key : TimeKeys) {
            if (item.contains(key)) {
                EXPECT_TRUE(Iso8601::parseWithFraction(item.value(key).toString()).has_value())
                    << key.toStdString() << " " << item.value(key).toString().toStdString();
            }
        }
    }
    // The checks above look only at keys that are present. Without this one, an optional field
    // that no demo item carries would go untested and nobody would notice.
    for (const QString &key : RequiredKeys + OptionalKeys) {
        EXPECT_TRUE(seenKeys.contains(key)) << "no demo item has " << key.toStdString();
    }
}

TEST_F(LibraryRoutesTest, CursorsWalkEveryRowOnceAndPinnedComesWithTheFirstPage)
{
    // Without a limit the whole library fits on one page, and that page is the reference for the
    // walk; the comparison with the total below confirms it.
    const QJsonObject whole = page(QStringLiteral("?sort=activity"));
    const QStringList expected = ids(whole.value(QStringLiteral("rows")).toArray());
    const int pinnedCount = static_cast<int>(whole.value(QStringLiteral("pinned")).toArray().size());
    // With nothing pinned, the check that pinned items come with the first page would prove
    // little.
    ASSERT_GT(pinnedCount, 0);
    // The total counts pinned items as well as rows, although the two travel in separate arrays.
    EXPECT_EQ(whole.value(QStringLiteral("total")).toInteger(), expected.size() + pinnedCount);

    QStringList walked;
    QString cursor;
    int pages = 0;
    while (true) {
        // The cursor goes into the query just as it was received, without escaping, so it has to
        // consist of characters that a query can carry.
        const QString query = QStringLiteral("?sort=activity&limit=2") + (pages == 0 ? QString() : QStringLiteral("&cursor=") + cursor);
        const QJsonObject current = page(query);
        // The key itself is missing on later pages, rather than present with an empty array.
        EXPECT_EQ(current.contains(QStringLiteral("pinned")), pages == 0) << pages;
        const QJsonArray rows = current.value(QStringLiteral("rows")).toArray();
        EXPECT_LE(rows.size(), 2);
        walked += ids(rows);
        ++pages;
        // The last page is known by the missing next_cursor, not by a short page: with an even
        // number of rows, the last page is full too.
        if (!current.contains(QStringLiteral("next_cursor"))) {
            break;
        }
        cursor = current.value(QStringLiteral("next_cursor")).toString();
        // A cursor that failed to advance would loop forever; this stops the walk after 20 pages,
        // or 40 rows at two each.
        ASSERT_LT(pages, 20);
    }
    // Comparing whole lists catches a skipped row, a repeated one and a changed order alike.
    EXPECT_EQ(walked, expected);
    // An empty cursor, as a client sends it, means the first page.
    EXPECT_EQ(ids(page(QStringLiteral("?sort=activity&cursor=&limit=2")).value(QStringLiteral("rows")).toArray()), expected.mid(0, 2));
}

TEST_F(LibraryRoutesTest, SortsAreNewestFirstByTheirOwnTime)
{
    const auto timesOf = [](const QJsonArray &rows, bool activity) {
        QList<QDateTime> times;
        for (const QJsonValue &row : rows) {
            const QJsonObject item = row.toObject();
            // An item without activity is placed by its creation time, so that is the time to
            // compare for it.
            const QString key = activity && item.contains(QStringLiteral("activity_at")) ? QStringLiteral("activity_at")
                                                                                        : QStringLiteral("created_at");
            times.append(*Iso8601::parse(item.value(key).toString()));
        }
        return times;
    };
    const QJsonArray byActivity = page(QStringLiteral("?sort=activity")).value(QStringLiteral("rows")).toArray();
    const QJsonArray byCreation = page(QStringLiteral("?sort=created")).value(QStringLiteral("rows")).toArray();
    const QList<QDateTime> activityTimes = timesOf(byActivity, true);
    const QList<QDateTime> creationTimes = timesOf(byCreation, false);
    // Read backwards, a newest-first list must be ascending. Equal times pass: 3, 2, 2, 1 becomes
    // 1, 2, 2, 3.
    EXPECT_TRUE(std::is_sorted(activityTimes.rbegin(), activityTimes.rend()));
    EXPECT_TRUE(std::is_sorted(creationTimes.rbegin(), creationTimes.rend()));
    // The demo data has to order differently under the two sorts; otherwise a server that ignored
    // the parameter would pass both checks above.
    EXPECT_NE(ids(byActivity), ids(byCreation));

    // Titles A to Z without regard to case; by type, grouped by platform first.
    const auto field = [](const QJsonArray &rows, const char *key) {
        QStringList values;
        for (const QJsonValue &row : rows) {
            const QJsonObject item = row.toObject();
            const QString custom = item.value(QStringLiteral("custom_title")).toString();
            // For titles, a custom title that is not blank takes the place of the original, as it
            // does in the sort being tested. Other fields are taken as they are, and everything is
            // lowered so that case does not matter.
            values.append(QString::fromLatin1(key) == QStringLiteral("title") && !custom.trimmed().isEmpty()
                              ? custom.toLower()
                              : item.value(QString::fromLatin1(key)).toString().toLower());
        }
        return values;
    };
    const QStringList titles = field(page(QStringLiteral("?sort=title")).value(QStringLiteral("rows")).toArray(), "title");
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << titles.join(QStringLiteral(" | ")).toStdString();
    // Only the grouping is checked here; the order of items within one platform is left open.
    const QStringList platforms = field(page(QStringLiteral("?sort=type")).value(QStringLiteral("rows")).toArray(), "platform");
    EXPECT_TRUE(std::is_sorted(platforms.begin(), platforms.end())) << platforms.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(LibraryRoutesTest, SearchAndFolderNarrowTheList)
{
    // The expected titles are the rows' original ones, even where a custom title made the match.
    // The folder case must give three items, the same number the folder list reports for Research.
    const struct {
        QString query;
        QStringList titles;
    } cases[] = {
        {QStringLiteral("?sort=activity&q=TRANSFORMERS"), {QStringLiteral("How Transformers Actually Work: A Visual Guide")}},
        // A custom title counts as a title; "+" in a query reads as a blank.
        {QStringLiteral("?sort=activity&q=consensus+lecture"), {QStringLiteral("Lecture 7: Distributed Consensus")}},
        {QStringLiteral("?sort=activity&q=no%20such%20thing"), {}},
        {QStringLiteral("?sort=created&folder=") + ResearchId,
         {QStringLiteral("How Transformers Actually Work: A Visual Guide"), QStringLiteral("Lecture 7: Distributed Consensus"),
          QStringLiteral("Ep. 214: Sleep, Memory and Learning with Dr. Ana Ruiz")}},
    };
    for (const auto &c : cases) {
        const QJsonObject result = page(c.query);
        QStringList titles;
        // Only the rows are compared, so a pinned item that matched would not show up here.
        for (const QJsonValue &row : result.value(QStringLiteral("rows")).toArray()) {
            titles.append(row.toObject().value(QStringLiteral("title")).toString());
        }
        // Order counts too: the folder's items are expected in the order of the created sort.
        EXPECT_EQ(titles, c.titles) << c.query.toStdString();
    }
}

TEST_F(LibraryRoutesTest, TrashListsOnlyDeletedItems)
{
    const QJsonArray rows = page(QStringLiteral("?trash=1")).value(QStringLiteral("rows")).toArray();
    // An empty Trash would let the loop below pass without checking anything.
    ASSERT_FALSE(rows.isEmpty());
    for (const QJsonValue &row : rows) {
        EXPECT_TRUE(row.toObject().contains(QStringLiteral("deleted_at")));
    }
    // The other direction: an item in the Trash must not turn up among the library's rows.
    for (const QJsonValue &row : page(QStringLiteral("?sort=activity")).value(QStringLiteral("rows")).toArray()) {
        EXPECT_FALSE(row.toObject().contains(QStringLiteral("deleted_at")));
    }
}

TEST_F(LibraryRoutesTest, BadQueriesAreRefused)
{
    // The limits 0 and 101 are numbers outside the accepted range, and "many" is no number at all.
    // An unknown folder is a well-formed question about something that does not exist, so it
    // answers 404 and not 400.
    const struct {
        const char *query;
        int status;
        const char *error;
    } cases[] = {
        {"?sort=activity&limit=0", 400, "bad_request"},
        {"?sort=activity&limit=many", 400, "bad_request"},
        {"?sort=activity&limit=101", 400, "bad_request"},
        {"?sort=activity&cursor=not-a-cursor", 400, "bad_request"},
        {"?sort=popular", 400, "bad_request"},
        {"?sort=activity&folder=no-such-folder", 404, "not_found"},
    };
    for (const auto &c : cases) {
        const ClientAnswer answer = call("GET", QStringLiteral("/api/library/items") + QString::fromLatin1(c.query));
        EXPECT_EQ(answer.status, c.status) << c.query;
        // The error code in the body is checked along with the status, since clients can tell the
        // cases apart by either.
        EXPECT_EQ(answer.json().value(QStringLiteral("error")).toString(), QString::fromLatin1(c.error)) << c.query;
    }
}

TEST_F(LibraryRoutesTest, FoldersAnswerCountsAndNesting)
{
    const ClientAnswer answer = call("GET", QStringLiteral("/api/folders"));
    ASSERT_EQ(answer.status, 200);
    const QJsonObject body = answer.json();
    EXPECT_EQ(body.value(QStringLiteral("total_items")).toInteger(), 8);

    // Keyed by name so that the checks do not depend on the order of the folders; two folders of
    // the same name would fall together and fail the count below.
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &folder : body.value(QStringLiteral("folders")).toArray()) {
        byName.insert(folder.toObject().value(QStringLiteral("name")).toString(), folder.toObject());
    }
    ASSERT_EQ(byName.size(), 3);
    // A top-level folder has no parent_id at all, so the check is for the key and not for an empty
    // value.
    EXPECT_FALSE(byName[QStringLiteral("Research")].contains(QStringLiteral("parent_id")));
    EXPECT_EQ(byName[QStringLiteral("Research")].value(QStringLiteral("item_count")).toInteger(), 3);
    EXPECT_EQ(byName[QStringLiteral("Papers")].value(QStringLiteral("parent_id")).toString(), ResearchId);
    // The Reading list's second item is in the Trash and does not count.
    EXPECT_EQ(byName[QStringLiteral("Reading list")].value(QStringLiteral("item_count")).toInteger(), 1);
}

} // namespace quillary::test

namespace quillary::test {

// The sync routes find items through the service's id index: the manifest walks one account's
// library in id order page by page, and lookups stay right when items are added out of order,
// another account holds the same ids, and a removal moves the items stored after it.
TEST_F(LibraryRoutesTest, SyncRoutesFollowTheIdIndexThroughAdditionsAndRemovals)
{
    // A reference to the live state: items added through it are seen by the routes at once,
    // without a request that could refresh the index.
    dev::DevState &state = service.state();
    const QString me = state.findAccountByEmail(service.options().demoEmail)->id;
    const QString other = QStringLiteral("another-account");
    const auto add = [&state](const QString &accountId, const QString &id, bool trashed) {
        dev::DevItem item;
        item.accountId = accountId;
        item.userItemId = id;
        item.contentId = id;
        // All added items share one creation time, so ordering by time could not produce the
        // expected id order by chance.
        item.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // The title names both account and id, so a row taken from the wrong account shows up even
        // when the id is right.
        item.title = accountId + QLatin1Char('/') + id;
        item.url = QStringLiteral("https://example.com/") + id;
        item.platform = QStringLiteral("web");
        if (trashed) {
            item.deletedAt = item.createdAt;
        }
        state.items.push_back(item);
    };
    // Stored out of id order on purpose. The id m-1 exists in both accounts, m-0 is in the Trash,
    // and m-4 belongs to the other account only.
    add(me, QStringLiteral("m-3"), false);
    add(other, QStringLiteral("m-1"), false);
    add(me, QStringLiteral("m-1"), false);
    add(me, QStringLiteral("m-0"), true);
    add(me, QStringLiteral("m-2"), false);
    add(other, QStringLiteral("m-4"), false);

    // Every id the manifest lists, two per page, in the order it lists them.
    const auto manifestIds = [this] {
        QStringList ids;
        QString after;
        // The cap ends the walk if next_after never becomes null; the repeated ids then make the
        // comparison fail.
        for (int pages = 0; pages < 100; ++pages) {
            const ClientAnswer answer = call("GET", QStringLiteral("/api/library/sync/manifest?limit=2")
                                                        + (after.isEmpty() ? QString() : QStringLiteral("&after=") + after));
            EXPECT_EQ(answer.status, 200) << answer.body.constData();
            for (const QJsonValue &entry : answer.json().value(QStringLiteral("items")).toArray()) {
                ids.append(entry.toObject().value(QStringLiteral("id")).toString());
            }
            const QJsonValue next = answer.json().value(QStringLiteral("next_after"));
            // The last page must carry next_after as an explicit null. A missing key reads as
            // undefined, which is not null, and the walk would start again from the beginning
            // until it hits the cap.
            if (next.isNull()) {
                break;
            }
            after = next.toString();
        }
        return ids;
    };
    // The expected list comes from scanning the items one by one and sorting, without the id
    // index, so a stale index cannot spoil both sides in the same way. Items in the Trash are left
    // out, as the manifest does.
    const auto libraryInIdOrder = [&state, &me] {
        QStringList ids;
        for (const dev::DevItem &item : state.items) {
            if (item.accountId == me && !item.isInTrash()) {
                ids.append(item.userItemId);
            }
        }
        ids.sort();
        return ids;
    };
    // This first walk makes the service look items up before the removal, so the later checks
    // would notice positions remembered from before it.
    EXPECT_EQ(manifestIds(), libraryInIdOrder());

    // Removing this account's m-1 shifts m-0, m-2 and the other account's m-4, all stored after
    // it. The other account's m-1 is stored before it, so a lookup by id alone would remove the
    // wrong item.
    ASSERT_EQ(call("DELETE", QStringLiteral("/api/items/m-1?permanent=1")).status, 200);
    EXPECT_NE(state.findItem(other, QStringLiteral("m-1")), nullptr) << "another account's item of that id stays";
    EXPECT_EQ(manifestIds(), libraryInIdOrder());

    // Five ids in no sorted order, with one of each kind that must not be found: m-1 is removed,
    // m-0 is in the Trash and m-4 belongs to another account.
    const QJsonObject answer = call("GET", QStringLiteral("/api/library/sync/items?ids=m-3,m-1,m-0,m-2,m-4")).json();
    QStringList titles;
    for (const QJsonValue &entry : answer.value(QStringLiteral("items")).toArray()) {
        titles.append(entry.toObject().value(QStringLiteral("row")).toObject().value(QStringLiteral("title")).toString());
    }
    // Rows come back in the order asked for, m-3 before m-2, and not in id order.
    EXPECT_EQ(titles, (QStringList{me + QStringLiteral("/m-3"), me + QStringLiteral("/m-2")}));
    // Ids that are not found are listed, again in the order asked for. All three kinds look the
    // same to the client, so the answer does not reveal that m-4 exists elsewhere.
    EXPECT_EQ(answer.value(QStringLiteral("missing")).toArray(), (QJsonArray{QStringLiteral("m-1"), QStringLiteral("m-0"), QStringLiteral("m-4")}));
}

} // namespace quillary::test
