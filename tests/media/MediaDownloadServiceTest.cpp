/*
 * Runs MediaDownloads against the development service and checks three places after each download:
 * the store's record, the folder of kept files and the store folder, where partial downloads lie.
 * A success must show in the first two and leave nothing in the third; a failure must leave all
 * three empty. Each download is given the queue's session epoch, which ties it to the session it
 * began in. The last test goes through a whole pass, which picks its items from the library by
 * itself.
 */
#include "DemoMedia.h"

#include "endpoints/EndpointFixture.h"

#include "media/MediaDownloads.h"
#include "platform/UserDefaults.h"

#include "devservice/MediaRoutes.h"

#include <QDir>
#include <QFile>

namespace quillary::test {
namespace {

// One item's download against the development service: the media URL, the file, the store.
class MediaDownloadServiceTest : public EndpointTest {
protected:
    // The base sets up the client, store and queue first, because the services refer to them. The
    // queue has to be resumed, as a download under a suspended session keeps nothing. The capacity
    // callback answers "unknown", which must not hold a download back.
    void SetUp() override
    {
        EndpointTest::SetUp();
        queue().resume();
        m_downloads = std::make_unique<MediaDownloads>(MediaDownloads::Services{
            .client = &client(),
            .store = [this] { return localStore(); },
            .queue = &queue(),
            .availableCapacity = [] { return std::optional<qint64>(); },
        });
    }

    // Reads the store's record, not the disk; nullopt means that no copy is recorded.
    std::optional<QString> keptFile(const QString &id)
    {
        LibraryStore *store = localStore();
        return store->readBlocking([store, id](Database &db) { return store->keptMediaFile(db, id); });
    }
    QStringList keptFolderFiles() { return QDir(localStore()->keptMediaFolder()).entryList({QStringLiteral("*.media")}, QDir::Files); }
    QStringList storeFolderLeftovers()
    {
        return QDir(localStore()->folder()).entryList({QStringLiteral("media-download-*")}, QDir::Files);
    }

    std::unique_ptr<MediaDownloads> m_downloads;
};

TEST_F(MediaDownloadServiceTest, DownloadFilesTheCopyAndRecordsIt)
{
    const LibraryItem item = demoItem(service(), accountId(), kDemoPodcastId);
    EXPECT_TRUE(runTask(m_downloads->downloadItemMedia(item, queue().sessionEpoch())));
    const QString name = kDemoPodcastId + QStringLiteral(".media");
    EXPECT_EQ(keptFile(kDemoPodcastId), name) << "the storage URL has no extension";
    QFile file(localStore()->keptMediaPath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), dev::demoAudioFile());
    // One item is kept, so the total equals the size of that one file.
    EXPECT_EQ(runTask(m_downloads->keptMediaBytes()), dev::demoAudioFile().size());
    EXPECT_TRUE(m_downloads->downloading().isEmpty());
    EXPECT_TRUE(storeFolderLeftovers().isEmpty());
}

TEST_F(MediaDownloadServiceTest, FailuresFileNothingAndLeaveTheItemForTheNextPass)
{
    // Each case breaks a later step than the one before: asking for the media URL, the storage's
    // answer, then the body halfway through.
    const struct {
        const char *why;
        std::function<void(dev::FaultInjector &)> arrange;
    } cases[] = {
        {"no media URL",
         [](dev::FaultInjector &faults) {
             faults.failNext(QStringLiteral("GET"), QStringLiteral("/api/items/") + kDemoPodcastId + QStringLiteral("/file"),
                                           404, object(R"({"error":"not_found"})"));
         }},
        {"storage answers 500",
         [](dev::FaultInjector &faults) {
             faults.failNext(QStringLiteral("GET"), QStringLiteral("/storage/media/") + kDemoPodcastId, 500,
                                           object(R"({"error":"boom"})"));
         }},
        {"connection closed mid-body",
         [](dev::FaultInjector &faults) {
             // The network manager may send the request again on a new connection.
             faults.truncateAnswerNext(QStringLiteral("GET"), QStringLiteral("/storage/media/") + kDemoPodcastId, 100, 5);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange(service().faults());
        EXPECT_FALSE(runTask(m_downloads->downloadItemMedia(demoItem(service(), accountId(), kDemoPodcastId), queue().sessionEpoch())));
        // Drops faults that were armed but not used up, so that the next case and the final
        // download do not run into them.
        service().faults().clear();
        EXPECT_EQ(keptFile(kDemoPodcastId), std::nullopt);
        EXPECT_TRUE(keptFolderFiles().isEmpty());
        EXPECT_TRUE(storeFolderLeftovers().isEmpty()) << "the partial download is deleted";
        EXPECT_TRUE(m_downloads->downloading().isEmpty());
    }
    // The same item now succeeds, so the three failures left no mark that would bar it from a
    // later pass.
    EXPECT_TRUE(runTask(m_downloads->downloadItemMedia(demoItem(service(), accountId(), kDemoPodcastId), queue().sessionEpoch())));
}

TEST_F(MediaDownloadServiceTest, ASessionThatEndedDuringTheDownloadKeepsNothing)
{
    // The epoch is read before suspend(), so the download is handed the number of a session that
    // is already over.
    const quint64 epoch = queue().sessionEpoch();
    queue().suspend();
    EXPECT_FALSE(runTask(m_downloads->downloadItemMedia(demoItem(service(), accountId(), kDemoPodcastId), epoch)));
    EXPECT_EQ(keptFile(kDemoPodcastId), std::nullopt);
    EXPECT_TRUE(keptFolderFiles().isEmpty());
    EXPECT_TRUE(storeFolderLeftovers().isEmpty());
}

TEST_F(MediaDownloadServiceTest, AnIdThatIsNoPlainFileNameIsNeverFetched)
{
    // The first two ids would lead out of the folder or into another one. The third has only
    // harmless letters and is refused for its length of 129 alone.
    for (const QString &id : {QStringLiteral("../escape"), QStringLiteral("a/b"), QString(129, QLatin1Char('a'))}) {
        service().requestLog().clear();
        // The rest of the record stays valid, so the id is the only possible reason for the
        // refusal.
        LibraryItem item = demoItem(service(), accountId(), kDemoPodcastId);
        item.userItemId = id;
        EXPECT_FALSE(runTask(m_downloads->downloadItemMedia(item, queue().sessionEpoch()))) << id.toStdString();
        EXPECT_TRUE(service().requestLog().entries().isEmpty()) << id.toStdString();
    }
    EXPECT_TRUE(keptFolderFiles().isEmpty());
}

TEST_F(MediaDownloadServiceTest, APassDownloadsTheLibrarysMediaOnce)
{
    // The policy goes into a settings file of this test's own, and it is stored before the service
    // that reads it is built.
    UserDefaults defaults(testHome() + QStringLiteral("/media-pass.ini"));
    storeMediaDownloadPolicy(MediaDownloadPolicy::anyNetwork, &defaults);
    MediaDownloads downloads(MediaDownloads::Services{
        .client = &client(), .store = [this] { return localStore(); }, .queue = &queue(), .defaults = &defaults});
    LibraryStore *store = localStore();
    const QList<QString> ids{kDemoPodcastId, kDemoVideoId};
    for (const QString &id : ids) {
        const LibraryItem item = demoItem(service(), accountId(), id);
        // The rows are written straight into the table that the pass selects from, so no sync has
        // to run first.
        store->writeBlocking([item](Database &db) {
            db.prepare("INSERT INTO synced_items (id, payload, fingerprint) VALUES (?, ?, 'f')")
                .bindAll(item.userItemId, LibraryStore::encodeItem(item))
                .run();
        });
    }
    // The report of a usable network is what starts the pass, and the task ends only after both
    // files are kept.
    runTask(downloads.handlePathUpdate(NetworkPath{.satisfied = true}));
    for (const QString &id : ids) {
        EXPECT_EQ(keptFile(id), id + QStringLiteral(".media"));
    }
    // The first pass filled the log, so it is emptied to make any request of the second pass stand
    // out.
    service().requestLog().clear();
    runTask(downloads.runMediaDownloads());
    EXPECT_TRUE(service().requestLog().entries().isEmpty()) << "kept items are not selected again";
}

} // namespace
} // namespace quillary::test
