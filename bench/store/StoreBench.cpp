// The local store against bare SQLite: writing a synced library the way the sync writes it, and
// opening a new database. The store writes on its own worker thread, so the times are wall
// times (the main thread mostly waits) and process_cpu_ms counts the CPU of every thread; the
// texts are varied prose, so the full-text index grows as with a real library.
#include "store/LibraryStore.h"
#include "support/BenchSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <cmath>
#include <random>

using namespace quillary;

namespace {

// Read once at start-up: 10000 items, or 100 in a short run. Both are multiples of kBatch, so the
// batched write makes 400 or 4 full batches.
const int kItems = int(bench::size(10000, 100));
// Items per request of the sync, and so per write batch.
constexpr int kBatch = 25;

// The process clock sums all threads, so work done on the store's worker is included. Only the
// difference of two readings means anything: 1 s and 500,000,000 ns read as 1500 ms.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Prose of about the given number of words, drawn from a vocabulary of some 20,000 made-up
// words with a few frequent ones (as in real text), so that the index holds many terms.
class ProseMaker {
public:
    // Builds 20 x 7 x 8 = 1120 syllables with the coda changing fastest, so index 1 is "ban" and
    // index 4 is "bat". prose() turns a rank into a word by these indexes.
    ProseMaker()
    {
        const char *onsets[] = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "st", "tr", "pl", "gr"};
        const char *vowels[] = {"a", "e", "i", "o", "u", "ai", "ou"};
        const char *codas[] = {"", "n", "r", "s", "t", "l", "nd", "rk"};
        for (const char *a : onsets) {
            for (const char *v : vowels) {
                for (const char *c : codas) {
                    m_syllables.append(QString::fromLatin1(a) + QString::fromLatin1(v) + QString::fromLatin1(c));
                }
            }
        }
    }

    // Each call goes on from where the last left the generator, so texts differ from one another
    // but come out the same for the same order of calls.
    QString prose(int words)
    {
        QString text;
        for (int i = 0; i < words; ++i) {
            // A Zipf-like draw: small ranks are much more frequent.
            const double u = std::uniform_real_distribution<double>(0, 1)(m_random);
            // With u in [0, 1) the rank runs from 0 to 19998. u = 0.5 gives int(141.4) - 1 = 140,
            // so about half of all words come from the lowest 141 ranks.
            const int rank = int(std::pow(20000.0, u)) - 1;
            text += m_syllables[rank % m_syllables.size()];
            // Ranks below 1120 are one syllable: 140 is "dot". Higher ones take a second from the
            // quotient: 5001 has remainder 521 and quotient 4, so "nin" + "bat". The quotient is
            // at most 17, and each rank has its own pair of indexes.
            if (rank >= m_syllables.size()) {
                text += m_syllables[(rank / m_syllables.size()) % m_syllables.size()];
            }
            // Every 14th word ends a sentence, so 420 words make 30 sentences.
            text += (i % 14 == 13) ? QStringLiteral(". ") : QStringLiteral(" ");
        }
        return text;
    }

private:
    QStringList m_syllables;
    // The fixed seed gives every run of the program the same texts, which keeps its figures
    // comparable.
    std::mt19937 m_random{20260305};
};

// Sizes like a real library: an item record, one summary and a source text per item.
std::vector<LibraryStore::SyncedItemWrite> makeItems()
{
    std::vector<LibraryStore::SyncedItemWrite> items;
    items.reserve(size_t(kItems));
    // One maker serves all items; a new one per item would restart the seed and give every item
    // the same text.
    ProseMaker maker;
    for (int i = 0; i < kItems; ++i) {
        const QString summary = QStringLiteral("## Summary\n\n") + maker.prose(150);
        const QString source = maker.prose(420);
        // The number is padded to four digits (7 becomes 0007), so indexes up to 9999 keep the
        // id's length, and each item has its own id.
        const QString id = QStringLiteral("0b7c%1-5f1e-4a1c-9c1e-7d2f3a4b5c6d").arg(i, 4, 10, QLatin1Char('0'));
        const QJsonObject json{{"userItemId", id},
                              {"contentId", id},
                              {"createdAt", "2026-03-05T12:00:00.250Z"},
                              {"title", QStringLiteral("An item of the library number %1").arg(i)},
                              {"url", QStringLiteral("https://example.org/articles/%1").arg(i)},
                              {"platform", "web"},
                              {"transcriptionStatus", "done"},
                              {"autoTransform", true},
                              {"ingestSource", "share"},
                              {"sourceSnippet", "The first words of the source text, cut short for the list."}};
        LibraryStore::SyncedItemWrite write;
        write.itemId = id;
        // The bare SQLite case takes the first note and reads its title, text, kind and revision
        // without checking that they are set, so all of them must be filled here.
        ItemNote output;
        output.id = id + QStringLiteral("-summary");
        output.title = QStringLiteral("Summary");
        output.contentMd = summary;
        output.kind = QStringLiteral("summary");
        output.revision = 3;
        write.notes = {output};
        write.sourceMarkdown = source;
        write.sourceRevision = 2;
        write.payload = LibraryStore::encodeItem(LibraryItem::fromJson(json));
        write.fingerprint = QStringLiteral("fp-%1").arg(i);
        items.push_back(std::move(write));
    }
    return items;
}

// Built on the first call and shared by the cases. They call it before their loop, which keeps the
// making of the texts out of the measured time.
const std::vector<LibraryStore::SyncedItemWrite> &items()
{
    static const std::vector<LibraryStore::SyncedItemWrite> all = makeItems();
    return all;
}

void BM_SyncWriteInBatches(benchmark::State &state)
{
    const auto &all = items();
    double cpu = 0;
    for (auto _ : state) {
        // Every iteration starts from a new directory, so no rows of an earlier one are there to
        // be replaced or to make the index larger.
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        // Read once, untimed, and passed with every batch of this iteration.
        const qint64 generation = store->readBlocking([&](Database &db) { return store->readGeneration(db); });
        state.ResumeTiming();
        const double cpuStart = processCpuMs();
        for (int start = 0; start < kItems; start += kBatch) {
            // The upper bound is capped so that a kItems that is no multiple of kBatch would end
            // in a shorter batch. Copying the items into the list is part of the measured work.
            const QList<LibraryStore::SyncedItemWrite> batch(all.begin() + start, all.begin() + std::min(start + kBatch, kItems));
            const LibraryStore::SyncBatchResult result = store->writeSyncedItemsBlocking(generation, batch);
            // A batch written only in part counts as a failure too, since its time would stand for
            // fewer items. The return is needed: SkipWithError does not leave the loop by itself.
            if (result.error || result.written.size() != batch.size()) {
                state.SkipWithError("write failed");
                return;
            }
        }
        // Summed before the store is closed, over all iterations; the counter below divides it
        // into a mean per iteration.
        cpu += processCpuMs() - cpuStart;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kItems;
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
}

// One transaction per item, as a sync that wrote each item alone would.
void BM_SyncWriteOneTransactionPerItem(benchmark::State &state)
{
    const auto &all = items();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        state.ResumeTiming();
        const double cpuStart = processCpuMs();
        // In a full run this makes 10000 writes, where the batched case makes 400 for the same
        // items.
        for (const LibraryStore::SyncedItemWrite &item : all) {
            store->writeBlocking([&store, &item](Database &db) {
                return store->writeSyncedItem(db, 0, item.itemId, item.notes, item.sourceMarkdown, item.sourceRevision,
                                              item.blocks, item.payload, item.fingerprint);
            });
        }
        cpu += processCpuMs() - cpuStart;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
}

// SQLITE_TRANSIENT makes SQLite copy the text, which it must, as utf8 is gone before the statement
// is stepped. The length is in UTF-8 bytes, not QString characters.
void bind(sqlite3_stmt *st, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// The same rows, straight into the same schema. Arg 0: in one transaction; Arg n: a commit
// every n items, at the store's own sync level (the commit count of the batched sync write).
void BM_BareSqliteBulkInsert(benchmark::State &state)
{
    const int commitEvery = static_cast<int>(state.range(0));
    const auto &all = items();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // Opening and at once closing the store leaves a file with its schema, which the bare
        // connection then fills.
        LibraryStore::open(dir.path()).reset();
        sqlite3 *db = nullptr;
        // The name must be that of the store's own file: sqlite3_open would create an empty
        // database under another name, and the inserts would find no tables.
        sqlite3_open((dir.path() + QStringLiteral("/quillary-library.sqlite")).toUtf8().constData(), &db);
        if (commitEvery > 0) {
            // The level belongs to the connection and cannot change inside a transaction, so it is
            // set before BEGIN.
            sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        }
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *doc = nullptr;
        sqlite3_stmt *synced = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO docs (id, itemId, kind, title, body, revision, base) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &doc, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO synced_items (id, payload, fingerprint) VALUES (?, ?, ?)", -1, &synced, nullptr);
        int written = 0;
        for (const LibraryStore::SyncedItemWrite &item : all) {
            // Counts items, not rows (each item is three rows). With 25, it commits before the
            // items at index 25, 50 and so on to 9975: 399 commits, and the one after the loop
            // makes 400.
            if (commitEvery > 0 && written > 0 && written % commitEvery == 0) {
                sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
            }
            ++written;
            const auto &note = item.notes.first();
            // The source entry has no note, so n may be dereferenced only where isSource is false.
            const std::pair<const ItemNote *, bool> docs[] = {{&note, false}, {nullptr, true}};
            for (const auto &[n, isSource] : docs) {
                bind(doc, 1, isSource ? item.itemId + QStringLiteral(":source") : n->id);
                bind(doc, 2, item.itemId);
                bind(doc, 3, isSource ? QStringLiteral("source") : *n->kind);
                if (isSource) {
                    // Bindings outlive sqlite3_reset, so without this the source row would take
                    // the title of the summary before it.
                    sqlite3_bind_null(doc, 4);
                } else {
                    bind(doc, 4, *n->title);
                }
                const QString &body = isSource ? *item.sourceMarkdown : *n->contentMd;
                bind(doc, 5, body);
                sqlite3_bind_int64(doc, 6, isSource ? item.sourceRevision : *n->revision);
                bind(doc, 7, body);
                sqlite3_step(doc);
                // A stepped statement must be reset before it takes new bindings.
                sqlite3_reset(doc);
            }
            bind(synced, 1, item.itemId);
            sqlite3_bind_blob(synced, 2, item.payload.constData(), static_cast<int>(item.payload.size()), SQLITE_TRANSIENT);
            bind(synced, 3, *item.fingerprint);
            sqlite3_step(synced);
            sqlite3_reset(synced);
        }
        // Both statements go before the connection does, as sqlite3_close refuses to close while
        // one is left.
        sqlite3_finalize(doc);
        sqlite3_finalize(synced);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["items"] = kItems;
}

void BM_OpenAndMigrateEmptyDatabase(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        state.ResumeTiming();
        // Only this call, with the check of its result, lies between the resumed and the paused
        // timer.
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        if (!store) {
            state.SkipWithError("open failed");
            return;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

} // namespace

// Real time is what gets reported, because the main thread's CPU time would miss the worker's
// share.
BENCHMARK(BM_SyncWriteInBatches)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3))->UseRealTime();
BENCHMARK(BM_BareSqliteBulkInsert)->Arg(0)->Arg(kBatch)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3))->UseRealTime();
// A single iteration even in a full run; a short run still shrinks it through kItems.
BENCHMARK(BM_SyncWriteOneTransactionPerItem)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenAndMigrateEmptyDatabase)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(20))->UseRealTime();

BENCHMARK_MAIN();
