// What the store asks of the disk, in a folder on disk (the temporary folder; point TMPDIR at a
// disk, not a RAM disk): note saves through the real save path against the development service,
// with the SQLite syncs, file opens and store transactions each save costs, beside the anchor of
// a bare SQLite commit in a rollback journal with full sync (one disk round trip per commit).
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/SyncCounter.h"

#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <future>

using namespace quillary;
using bench::await;
using bench::SyncCounter;

namespace {

// Arg: saves. Each save is awaited before the next, as an editor's autosave does.
void BM_NoteSavesOnDisk(benchmark::State &state)
{
    const int saves = static_cast<int>(state.range(0));
    bench::ServiceThread serviceThread;
    serviceThread.start();
    const QUrl base = serviceThread.baseUrl.get_future().get();
    if (base.isEmpty()) {
        state.SkipWithError("the development service did not start");
        serviceThread.quit();
        serviceThread.wait();
        return;
    }
    bench::BenchApi benchApi(base);
    APIClient &client = benchApi.api;
    await(client.signIn(serviceThread.options.demoEmail, serviceThread.options.demoPassword));
    const QString noteId = await(client.createNote(std::nullopt, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()));
    LibraryStore *store = client.endpointServices().store;
    if (!store) {
        state.SkipWithError("the store did not open");
        return;
    }
    const QString body = QStringLiteral("A paragraph of the note, long enough to look like one. ").repeated(8) + QStringLiteral("\n\n");
    const QString text = QStringLiteral("# Bench note\n\n") + body.repeated(6);
    SyncCounter &counter = SyncCounter::install();
    double wall = 0;
    long syncs = 0;
    long opens = 0;
    quint64 transactions = 0;
    int round = 0;
    for (auto _ : state) {
        const long syncsBefore = counter.syncs();
        const long opensBefore = counter.opens();
        const quint64 transactionsBefore = store->transactionsRun();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < saves; ++i) {
            await(client.saveNote(noteId, text + QStringLiteral("edit %1.%2").arg(round).arg(i), false, false,
                                  QDateTime::currentDateTimeUtc()));
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        syncs += counter.syncs() - syncsBefore;
        opens += counter.opens() - opensBefore;
        transactions += store->transactionsRun() - transactionsBefore;
        ++round;
    }
    const double total = static_cast<double>(saves) * round;
    state.counters["saves_per_s"] = total / wall;
    state.counters["syncs_per_save"] = static_cast<double>(syncs) / total;
    state.counters["opens_per_save"] = static_cast<double>(opens) / total;
    state.counters["transactions_per_save"] = static_cast<double>(transactions) / total;
    serviceThread.quit();
    serviceThread.wait();
}

// The anchor: one small row changed per commit by bare SQLite. Arg 0: rollback journal with full
// sync (SQLite's default); Arg 1: write-ahead log with synchronous NORMAL.
void BM_BareSqliteCommitsOnDisk(benchmark::State &state)
{
    const bool wal = state.range(0) != 0;
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_open((dir.path() + QStringLiteral("/anchor.sqlite")).toUtf8().constData(), &db);
    sqlite3_exec(db, wal ? "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL" : "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO t VALUES (1, '')", nullptr, nullptr, nullptr);
    sqlite3_stmt *update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET body = ? WHERE id = 1", -1, &update, nullptr);
    const QByteArray text = QByteArray("A paragraph of the note. ").repeated(100);
    int commits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const QByteArray row = text + QByteArray::number(commits);
        sqlite3_bind_text(update, 1, row.constData(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
        sqlite3_step(update);
        sqlite3_reset(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ++commits;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["commits_per_s"] = commits / wall;
    sqlite3_finalize(update);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_BareSqliteCommitsOnDisk)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteSavesOnDisk)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    // Counted from the first database on.
    SyncCounter::install();
    // A private home on disk: the store, the writer id and the response cache stay out of the user's.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    QCoreApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
