/*
 * Checks the pass that fetches kept media for offline use: when it may run, how it batches, what
 * ends it early, and how copies are named and removed. The fixture wires the real store, queue and
 * defaults to a fake download, so a test arranges state, starts a pass as a coroutine and reads
 * from the gate's lists which downloads began and ended. A download stays pending until its id is
 * released, so a test either releases ids beforehand and runs the pass to its end, or holds the
 * task and releases ids between waits. The last two tests need no fixture and check only how file
 * names and paths are built.
 */
#include "DownloadGate.h"

#include "media/MediaDownloads.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// The two paths differ only in being expensive, which is what separates the wifi-only policy from
// the any-network one.
const NetworkPath WifiPath{.satisfied = true, .expensive = false, .constrained = false};
const NetworkPath HotspotPath{.satisfied = true, .expensive = true, .constrained = false};

// Every field follows from the id, so calling this twice with one id gives equal items; the
// removal test relies on that to keep the same item it added as synced.
LibraryItem mediaItem(const QString &id)
{
    LibraryItem item;
    item.userItemId = id;
    item.contentId = QStringLiteral("content-") + id;
    item.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    item.title = QStringLiteral("Episode ") + id;
    item.url = QStringLiteral("https://example.com/") + id;
    item.mediaKind = QStringLiteral("audio");
    return item;
}

// The downloads over a real local store and queue, a fake network path and a download that
// the test releases by hand.
class MediaDownloadsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Settings, store and queue all live under the temporary directory, so no test sees the
        // state of another.
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_store = LibraryStore::open(m_dir.filePath(QStringLiteral("store")));
        ASSERT_NE(m_store, nullptr);
        m_queue = std::make_unique<OpQueue>(m_dir.filePath(QStringLiteral("ops.json")));
        // A pass is refused while the queue is suspended, so the queue must be running before any
        // test expects a download.
        m_queue->resume();
        // The callbacks capture the fixture and read its members when called, so a test can sign
        // out, drop the store or change the free space after this object is built.
        m_downloads = std::make_unique<MediaDownloads>(MediaDownloads::Services{
            .store = [this] { return m_storeAvailable ? m_store.get() : nullptr; },
            .queue = m_queue.get(),
            .defaults = m_defaults.get(),
            .hasSessionCookie = [this] { return m_signedIn; },
            .availableCapacity = [this] { return m_free; },
            .downloadItem = [this](LibraryItem item, quint64 epoch) { return m_gate.download(std::move(item), epoch); },
        });
        // Open from the start, with nothing to fetch yet.
        openGate();
    }

    void addSynced(const QList<LibraryItem> &items)
    {
        // Writes the rows straight into the table without going through the queue. The write
        // blocks, so the items can be selected as soon as this returns.
        m_store->writeBlocking([items](Database &db) {
            for (const LibraryItem &item : items) {
                db.prepare("INSERT INTO synced_items (id, payload, fingerprint) VALUES (?, ?, ?)")
                    .bindAll(item.userItemId, LibraryStore::encodeItem(item), QStringLiteral("f"))
                    .run();
            }
        });
    }
    void addSyncedIds(const QStringList &ids)
    {
        QList<LibraryItem> items;
        for (const QString &id : ids) {
            items.append(mediaItem(id));
        }
        addSynced(items);
    }
    // Stores the policy before reporting the path, because the report is judged against the stored
    // policy. A report that turns a closed gate open also starts a pass, so with unreleased items
    // present this call could wait on a download.
    void openGate(MediaDownloadPolicy policy = MediaDownloadPolicy::anyNetwork, NetworkPath path = WifiPath)
    {
        storeMediaDownloadPolicy(policy, m_defaults.get());
        runTask(m_downloads->handlePathUpdate(path));
    }

    // Members are destroyed in reverse order: the downloads go first, while the queue, store,
    // defaults and gate they point to still exist, and the directory goes last, after the files in
    // it are closed.
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<OpQueue> m_queue;
    DownloadGate m_gate;
    bool m_signedIn = true;
    bool m_storeAvailable = true;
    // Far above the floor of 2,000,000,000 bytes, so space matters only to the test that changes
    // it. An empty value stands for a capacity that could not be read.
    std::optional<qint64> m_free = qint64(50'000'000'000);
    std::unique_ptr<MediaDownloads> m_downloads;
};

// Matching is exact and case-sensitive: "WifiOnly" differs from a valid value by one capital and
// still reads as never, so a missing or unknown setting downloads nothing.
TEST_F(MediaDownloadsTest, StoredPolicyReadsOnlyTheThreeRawValues)
{
    const struct {
        std::optional<QString> stored;
        MediaDownloadPolicy expected;
    } cases[] = {
        {std::nullopt, MediaDownloadPolicy::never},
        {QStringLiteral("bogus"), MediaDownloadPolicy::never},
        {QStringLiteral("WifiOnly"), MediaDownloadPolicy::never},
        {QStringLiteral("wifiOnly"), MediaDownloadPolicy::wifiOnly},
        {QStringLiteral("anyNetwork"), MediaDownloadPolicy::anyNetwork},
        {QStringLiteral("never"), MediaDownloadPolicy::never},
    };
    for (const auto &c : cases) {
        if (c.stored) {
            m_defaults->setValue(QLatin1String(kMediaDownloadPolicyKey), *c.stored);
        } else {
            // The key has to be removed, not just left alone: SetUp has already stored anyNetwork,
            // which the first case would otherwise read back.
            m_defaults->remove(QLatin1String(kMediaDownloadPolicyKey));
        }
        EXPECT_EQ(storedMediaDownloadPolicy(m_defaults.get()), c.expected) << c.stored.value_or("(none)").toStdString();
    }
    storeMediaDownloadPolicy(MediaDownloadPolicy::wifiOnly, m_defaults.get());
    EXPECT_EQ(m_defaults->string(QLatin1String(kMediaDownloadPolicyKey)), QStringLiteral("wifiOnly"));
}

// With no path reported yet the gate is closed whatever the policy. A constrained path closes it
// even for anyNetwork, while an expensive one closes it only for wifiOnly.
TEST_F(MediaDownloadsTest, GateFollowsPolicyAndPath)
{
    const NetworkPath offline{.satisfied = false};
    const NetworkPath constrained{.satisfied = true, .expensive = false, .constrained = true};
    const struct {
        MediaDownloadPolicy policy;
        std::optional<NetworkPath> path;
        bool open;
    } cases[] = {
        {MediaDownloadPolicy::anyNetwork, std::nullopt, false},
        {MediaDownloadPolicy::anyNetwork, offline, false},
        {MediaDownloadPolicy::never, WifiPath, false},
        {MediaDownloadPolicy::wifiOnly, WifiPath, true},
        {MediaDownloadPolicy::wifiOnly, HotspotPath, false},
        {MediaDownloadPolicy::anyNetwork, HotspotPath, true},
        {MediaDownloadPolicy::anyNetwork, constrained, false},
        {MediaDownloadPolicy::wifiOnly, constrained, false},
    };
    for (const auto &c : cases) {
        // A new object for each case, since the fixture's own has already been given a path and
        // could not show the state before the first report. The null store keeps a pass started by
        // an opening gate from fetching anything.
        MediaDownloads downloads(MediaDownloads::Services{.store = [] { return nullptr; }, .defaults = m_defaults.get()});
        storeMediaDownloadPolicy(c.policy, m_defaults.get());
        if (c.path) {
            runTask(downloads.handlePathUpdate(*c.path));
        }
        EXPECT_EQ(downloads.canDownloadNow(), c.open) << rawValue(c.policy).toStdString() << " path " << c.path.has_value();
    }
}

TEST_F(MediaDownloadsTest, FiveItemsGoInBatchesOfTwoTwoAndOne)
{
    addSyncedIds({"a1", "a2", "a3", "a4", "a5"});
    // The task is kept, not awaited, because the pass cannot finish until the test releases its
    // downloads.
    QCoro::Task<void> pass = m_downloads->runMediaDownloads();
    ASSERT_TRUE(waitUntil([&] { return m_gate.started.size() == 2; }));
    EXPECT_TRUE(m_downloads->running());

    // Ending one of two downloads must not let a third begin: with a1 done and a2 pending, say,
    // the count of started stays at 2 until the second ends, and then rises to 4.
    m_gate.release(m_gate.started.at(0));
    ASSERT_TRUE(waitUntil([&] { return m_gate.ended.size() == 1; }));
    EXPECT_EQ(m_gate.started.size(), 2) << "a third download waits for both of its batch";

    m_gate.release(m_gate.started.at(1));
    ASSERT_TRUE(waitUntil([&] { return m_gate.started.size() == 4; }));
    // The list still holds the ids of the first batch, so this releases those a second time along
    // with the two new ones.
    m_gate.releaseAll(m_gate.started);
    ASSERT_TRUE(waitUntil([&] { return m_gate.started.size() == 5; }));
    m_gate.releaseAll(m_gate.started);
    runTask(std::move(pass));
    EXPECT_EQ(m_gate.ended.size(), 5);
    EXPECT_FALSE(m_downloads->running());
    // Sorted in a copy, since the test fixes the size of the batches but not the order in which
    // items are picked.
    QStringList all = m_gate.started;
    all.sort();
    EXPECT_EQ(all, QStringList({"a1", "a2", "a3", "a4", "a5"}));
}

// The floor is inclusive: exactly 2,000,000,000 bytes free starts the download and one byte less
// does not. An unknown capacity does not hold the pass back.
TEST_F(MediaDownloadsTest, FreeSpaceFloorIsCheckedBeforeEachBatch)
{
    const struct {
        std::optional<qint64> free;
        int started;
    } cases[] = {
        {qint64(2'000'000'000), 1},
        {qint64(1'999'999'999), 0},
        {std::nullopt, 1},
    };
    addSyncedIds({"b1"});
    for (const auto &c : cases) {
        m_gate.started.clear();
        // Released before the pass begins, so that it can run to its end here. The fake download
        // leaves b1 eligible, which is why the third case can start it again.
        m_gate.released = {QStringLiteral("b1")};
        m_free = c.free;
        runTask(m_downloads->runMediaDownloads());
        EXPECT_EQ(m_gate.started.size(), c.started) << c.free.value_or(-1);
    }
}

TEST_F(MediaDownloadsTest, RefusedPassesChangeNothing)
{
    addSyncedIds({"c1"});
    // Released in advance so that a download started by mistake would end and fail the
    // expectation, instead of leaving the test waiting.
    m_gate.released = {QStringLiteral("c1")};
    const struct {
        const char *name;
        std::function<void()> arrange;
    } cases[] = {
        {"no policy", [this] { m_defaults->remove(QLatin1String(kMediaDownloadPolicyKey)); }},
        {"suspended queue", [this] { m_queue->suspend(); }},
        {"no session cookie", [this] { m_signedIn = false; }},
        {"no store", [this] { m_storeAvailable = false; }},
        {"wifi only on a hotspot",
         [this] {
             storeMediaDownloadPolicy(MediaDownloadPolicy::wifiOnly, m_defaults.get());
             runTask(m_downloads->handlePathUpdate(HotspotPath));
         }},
    };
    for (const auto &c : cases) {
        // Puts every condition back before one of them is broken, so each case shows that its own
        // condition is enough to refuse the pass. The started list is not cleared between rounds,
        // so a download begun while resetting would be caught too.
        openGate();
        m_queue->resume();
        m_signedIn = true;
        m_storeAvailable = true;
        c.arrange();
        runTask(m_downloads->runMediaDownloads());
        EXPECT_TRUE(m_gate.started.isEmpty()) << c.name;
        EXPECT_FALSE(m_downloads->running()) << c.name;
    }
}

TEST_F(MediaDownloadsTest, PassWhileAnotherRunsReturnsAtOnce)
{
    addSyncedIds({"d1"});
    QCoro::Task<void> first = m_downloads->runMediaDownloads();
    ASSERT_TRUE(waitUntil([&] { return m_gate.started.size() == 1; }));
    // This returns while d1 is still held, which shows that the second pass neither waits for the
    // first nor starts d1 again.
    runTask(m_downloads->runMediaDownloads());
    EXPECT_EQ(m_gate.started.size(), 1);
    m_gate.release(QStringLiteral("d1"));
    runTask(std::move(first));
}

// The change comes while the first batch of two is under way. That batch is still completed, and
// the third item is what shows whether the pass went on. In the account switch the queue is
// running again at once, so looking only for a suspended queue would miss it.
TEST_F(MediaDownloadsTest, SessionChangeOrClosedGateMidPassEndsItAfterTheBatch)
{
    const struct {
        const char *name;
        std::function<void(MediaDownloadsTest &)> change;
    } cases[] = {
        {"sign-out raises the epoch", [](MediaDownloadsTest &t) { t.m_queue->suspend(); }},
        {"account switch", [](MediaDownloadsTest &t) { t.m_queue->reset(); t.m_queue->resume(); }},
        {"policy turned off", [](MediaDownloadsTest &t) { storeMediaDownloadPolicy(MediaDownloadPolicy::never, t.m_defaults.get()); }},
        {"network lost", [](MediaDownloadsTest &t) { runTask(t.m_downloads->handlePathUpdate(NetworkPath{})); }},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = QStringLiteral("e%1-").arg(++round);
        addSyncedIds({prefix + "1", prefix + "2", prefix + "3"});
        m_queue->resume();
        openGate();
        m_gate.started.clear();
        // Acts only when one id has started, so the change is made once per round, inside the
        // first batch.
        m_gate.onStart = [this, &c](const QString &) {
            if (m_gate.started.size() == 1) {
                c.change(*this);
            }
        };
        QCoro::Task<void> pass = m_downloads->runMediaDownloads();
        ASSERT_TRUE(waitUntil([&] { return m_gate.started.size() == 2; }));
        m_gate.releaseAll(m_gate.started);
        runTask(std::move(pass));
        EXPECT_EQ(m_gate.started.size(), 2) << "no batch after the change";
        // The callback refers to this round's case, so it is dropped before the next round and
        // before the table goes out of scope.
        m_gate.onStart = nullptr;
        // The items of this round are no longer eligible for later rounds.
        m_store->writeBlocking([prefix](Database &db) {
            db.prepare("DELETE FROM synced_items WHERE id LIKE ?").bindAll(prefix + QLatin1Char('%')).run();
        });
    }
}

TEST_F(MediaDownloadsTest, NetworkTurningUsableStartsOnePass)
{
    storeMediaDownloadPolicy(MediaDownloadPolicy::wifiOnly, m_defaults.get());
    // Closes the gate that SetUp opened, before f1 exists, so the later wifi report is a real
    // change from closed to open.
    runTask(m_downloads->handlePathUpdate(HotspotPath));
    addSyncedIds({"f1"});
    m_gate.released = {QStringLiteral("f1")};
    runTask(m_downloads->handlePathUpdate(HotspotPath));
    EXPECT_TRUE(m_gate.started.isEmpty());
    runTask(m_downloads->handlePathUpdate(WifiPath));
    EXPECT_EQ(m_gate.started, QStringList{"f1"});
    // f1 is still eligible, as the fake download records nothing in the store, so the unchanged
    // count means that no pass ran, not that nothing was left to fetch.
    runTask(m_downloads->handlePathUpdate(WifiPath));
    EXPECT_EQ(m_gate.started.size(), 1) << "a report that leaves the gate open starts nothing";
}

TEST_F(MediaDownloadsTest, RemoveAllDeletesCopiesRecordsAndOptsOut)
{
    const QStringList ids{"g1", "g2"};
    addSyncedIds(ids);
    const QString folder = m_store->keptMediaFolder();
    for (const QString &id : ids) {
        const QString name = id + QStringLiteral(".m4a");
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Ten bytes, the same size as recorded with the name below, so two items add up to the 20
        // expected before removal.
        file.write("0123456789");
        file.close();
        m_store->writeBlocking([this, id, name](Database &db) {
            m_store->keepItem(db, mediaItem(id), std::nullopt);
            m_store->setKeptMedia(db, name, 10, id);
        });
    }
    EXPECT_EQ(runTask(m_downloads->keptMediaBytes()), 20);

    m_downloads->removeAllDownloads();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("g*")}, QDir::Files), QStringList());
    EXPECT_EQ(runTask(m_downloads->keptMediaBytes()), 0);
    EXPECT_TRUE(m_store->readBlocking([this](Database &db) { return m_store->keptItemIdsWithMedia(db); }).isEmpty());
    // The test itself neither closes the gate nor deletes the synced rows, so the pass has to
    // leave both items out because of the removal.
    runTask(m_downloads->runMediaDownloads());
    EXPECT_TRUE(m_gate.started.isEmpty()) << "opted-out items are never selected again";
}

// An id may hold letters, digits, "-" and "_" and be 1 to 128 characters long; the refused ids
// here give no name at all. An unusable extension only falls back to ".media". The extension comes
// from the path alone: "file.m4a?sig=1.mp3" gives ".m4a".
TEST(KeptMediaNames, IdsAndExtensionsFromTheServiceStayPlainNames)
{
    const QString longId(128, QLatin1Char('a'));
    const struct {
        QString id;
        QString url;
        std::optional<QString> name;
    } cases[] = {
        {"abc-1_2", "https://cdn.test/x/file.m4a", QStringLiteral("abc-1_2.m4a")},
        {"abc", "https://cdn.test/storage/media/abc", QStringLiteral("abc.media")},
        {"abc", "https://cdn.test/x/file.m4a?sig=1.mp3", QStringLiteral("abc.m4a")},
        {"abc", "https://cdn.test/x/file.toolongextension", QStringLiteral("abc.media")},
        {"abc", "https://cdn.test/x/file.mp%2F3", QStringLiteral("abc.media")},
        {"abc", "https://cdn.test/x/.hidden", QStringLiteral("abc.media")},
        {"abc", "https://cdn.test/x/file.", QStringLiteral("abc.media")},
        {longId, "https://cdn.test/a.mp4", longId + QStringLiteral(".mp4")},
        {longId + QLatin1Char('a'), "https://cdn.test/a.mp4", std::nullopt},
        {"../up", "https://cdn.test/a.mp4", std::nullopt},
        {"a/b", "https://cdn.test/a.mp4", std::nullopt},
        {"", "https://cdn.test/a.mp4", std::nullopt},
        {"a.b", "https://cdn.test/a.mp4", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MediaDownloads::keptFileName(c.id, QUrl(c.url)), c.name) << c.id.toStdString() << " " << c.url.toStdString();
    }
}

// The result must be a file directly in the folder, or it is empty. "x/../../a" would resolve to
// "/data/a", outside it; "" and "." mean the folder itself; "sub/a.m4a" is inside but one level
// too deep.
TEST(KeptMediaNames, ResolvedPathMustStayInsideTheFolder)
{
    const QString folder = QStringLiteral("/data/QuillaryKeptMedia");
    EXPECT_EQ(MediaDownloads::pathInside(folder, QStringLiteral("a.m4a")), folder + QStringLiteral("/a.m4a"));
    for (const char *name : {"../a.m4a", "", "..", ".", "x/../../a", "sub/a.m4a", "/etc/passwd"}) {
        EXPECT_TRUE(MediaDownloads::pathInside(folder, QString::fromLatin1(name)).isEmpty()) << name;
    }
}

} // namespace
} // namespace quillary::test
