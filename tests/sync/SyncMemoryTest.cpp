// A sync of long notes as the app runs it (its allocator setting), against the development
// service in a process of its own, so that only the client's memory is measured.
#include "sync/LibrarySync.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;

namespace {

// Distinct text of about `chars` characters: a paragraph of its own number, repeated.
QString longNote(int number, qsizetype chars)
{
    const QString paragraph = QStringLiteral("Paragraph of note %1, long enough to read like prose and be told apart from "
                                             "the others: it says nothing, at length, again and again.\n\n")
                                  .arg(number);
    return paragraph.repeated(chars / paragraph.size() + 1).left(chars);
}

// What the allocator holds for the process's blocks, every heap and mapping counted.
qint64 allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

// The most allocatedBytes() reached while it lives, read every millisecond.
class PeakAllocation {
public:
    PeakAllocation()
        : m_thread([this] {
            while (!m_stop.load()) {
                m_peak.store(std::max(m_peak.load(), allocatedBytes()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    ~PeakAllocation() { stop(); }
    qint64 stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_peak.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

class SyncMemoryTest : public ::testing::Test {
protected:
    static constexpr int kNotes = 12;
    static constexpr qsizetype kNoteChars = 2'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(limitFreedMemoryKept());
        m_service.setProgram(QStringLiteral(QUILLARY_DEVSERVICE));
        m_service.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dev-controls")});
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start();
        ASSERT_TRUE(m_service.waitForStarted(30000));
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
        ASSERT_TRUE(waitUntil(
            [&] {
                out += m_service.readAllStandardOutput();
                return listening.match(QString::fromUtf8(out)).hasMatch();
            },
            30000));
        m_bundle = std::make_unique<BundleInfo>(QVariantMap{{BundleInfo::kBaseURL, listening.match(QString::fromUtf8(out)).captured(1)},
                                                            {BundleInfo::kShortVersion, QStringLiteral("1.0.0")},
                                                            {BundleInfo::kBuild, QStringLiteral("1")}});
        m_manager = std::make_unique<QNetworkAccessManager>();
        auto *jar = new CookieJar(m_dir.filePath(QStringLiteral("jar")));
        m_manager->setCookieJar(jar);
        m_client = std::make_unique<APIClient>(m_manager.get(), jar, &m_bus, m_bundle.get(), &Clock::shared());
        runTask(m_client->signIn(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo")), 30000);
        for (int i = 0; i < kNotes; ++i) {
            const QString id = runTask(m_client->createNote(std::nullopt, std::nullopt), 30000);
            APIRequest save;
            save.method = QStringLiteral("PATCH");
            save.path = APIClient::path({QStringLiteral("api"), QStringLiteral("notes"), id});
            save.jsonText = QJsonDocument(QJsonObject{{QStringLiteral("markdown"), longNote(i, kNoteChars)}}).toJson();
            save.cacheWrite = false;
            runTask(m_client->sendRequest(save), 60000);
        }

        m_store = LibraryStore::open(m_dir.path());
        ASSERT_NE(m_store, nullptr);
        m_queue = std::make_unique<OpQueue>(m_dir.filePath(QStringLiteral("ops.json")));
        m_queue->setStore(m_store.get());
        m_trash = std::make_unique<ItemTrash>([this]() -> OpQueue & { return *m_queue; });
        LibrarySync::Services services;
        services.client = m_client.get();
        services.store = [this] { return m_store.get(); };
        services.queue = m_queue.get();
        services.trash = m_trash.get();
        m_sync = std::make_unique<LibrarySync>(services);
        // What the seeding freed is not the sync's.
        returnFreedMemory();
    }

    void TearDown() override
    {
        m_sync.reset();
        m_trash.reset();
        m_queue.reset();
        m_store.reset();
        m_client.reset();
        m_manager.reset();
        m_service.terminate();
        if (!m_service.waitForFinished(10000)) {
            m_service.kill();
            m_service.waitForFinished(10000);
        }
    }

    void runSync()
    {
        runTask(m_sync->run(true), 120000);
        ASSERT_TRUE(m_sync->textOnDevice());
        ASSERT_GE(runTask(m_store->syncedFingerprints(), 30000).size(), kNotes);
    }

    QProcess m_service;
    QTemporaryDir m_dir;
    NotificationBus m_bus;
    std::unique_ptr<BundleInfo> m_bundle;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<OpQueue> m_queue;
    std::unique_ptr<ItemTrash> m_trash;
    std::unique_ptr<LibrarySync> m_sync;
};

// The whole library comes in one page: what the sync holds at its peak is a few notes' worth,
// not the page's.
TEST_F(SyncMemoryTest, HoldsAFewNotesAtATimeNotTheirPage)
{
    const qint64 noteBytes = kNoteChars * qint64(sizeof(QChar));
    const qint64 before = allocatedBytes();
    PeakAllocation peak;
    runSync();
    const qint64 grown = peak.stop() - before;
    // A note is held as its answer's text, its parse and its strings, and up to three notes are
    // on their way at once (read, waiting, written); the page's twelve would take far more.
    EXPECT_LT(grown, 20 * noteBytes) << "the sync of " << kNotes << " notes of " << noteBytes << " bytes took " << grown
                                    << " bytes more at its peak";
}

// What the sync took goes back to the system once it is over, without anything else asking.
TEST_F(SyncMemoryTest, GivesBackWhatItFreed)
{
    const long before = residentKilobytes();
    runSync();
    long after = 0;
    const bool back = waitUntil(
        [&] {
            after = residentKilobytes();
            return after - before < 16 * 1024;
        },
        30000);
    EXPECT_TRUE(back) << "resident " << before << " kB before the sync, " << after << " kB after it";
}

} // namespace
