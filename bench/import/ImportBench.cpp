// Speed of reading Apple notes. One note: a 1 MB body of mixed blocks (headings, marks, lists,
// checklists, links, code) unwrapped, decoded and converted to Markdown; target under 20 ms.
// A library: a generated database of 10,000 notes with bodies of 1 to 200 KB read on a worker,
// with every body converted and as the scan reads it, bodies checked and kept for the import
// run (target under 5 s to the choose step), and the grouping that then runs on the main thread
// (target well under 50 ms, the longest stall the scan may cause), and the importer's whole
// scan from the picked file to the choose step with the longest main-thread stall seen
// meanwhile. Anchors of the same run: a bare SQLite read and zlib inflate of the same bodies
// (the floor under any reader), and the shared JSON parse. The database is written once into
// the temporary folder and kept for later runs.

#include "NotesFixture.h"
#include "support/BenchSupport.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "import/NotesImporter.h"
#include "import/NotesStore.h"
#include "platform/ProcessMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

const QByteArray &storedMegabyteBody()
{
    static const QByteArray stored = [] {
        const test::notes::Database database = test::notes::demoDatabase(1, 1 << 20, 1 << 20);
        return *database.notes.first().data;
    }();
    return stored;
}

const AppleNotesProto::NoteBody &megabyteNote()
{
    static const AppleNotesProto::NoteBody body =
        *AppleNotesProto::decodeNoteBody(*AppleNotesProto::gunzipNoteBody(storedMegabyteBody()));
    return body;
}

void BM_MegabyteNoteToMarkdown(benchmark::State &state)
{
    const AppleNotesProto::NoteBody &body = megabyteNote();
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleNotesMarkdown::notesToMarkdown(body.text, body.runs));
    state.counters["text_units"] = double(body.text.size());
    state.counters["runs"] = double(body.runs.size());
}
BENCHMARK(BM_MegabyteNoteToMarkdown)->Unit(benchmark::kMillisecond);

void BM_MegabyteNoteUnwrapAndDecode(benchmark::State &state)
{
    const QByteArray &stored = storedMegabyteBody();
    for (auto _ : state) {
        const auto inflated = AppleNotesProto::gunzipNoteBody(stored);
        benchmark::DoNotOptimize(AppleNotesProto::decodeNoteBody(*inflated));
    }
    state.counters["stored_bytes"] = double(stored.size());
}
BENCHMARK(BM_MegabyteNoteUnwrapAndDecode)->Unit(benchmark::kMillisecond);

// The test run of every benchmark (QUILLARY_BENCH_SHORT) reads a small library instead.
int libraryNotes()
{
    return qEnvironmentVariableIsSet("QUILLARY_BENCH_SHORT") ? 50 : 10000;
}

QString libraryPath()
{
    static const QString path = [] {
        const QString file = QDir::tempPath() + QStringLiteral("/quillary-import-bench-%1/NoteStore.sqlite").arg(libraryNotes());
        if (!QFile::exists(file)) {
            QDir().mkpath(QFileInfo(file).absolutePath());
            const QString error = test::notes::writeDatabase(file, test::notes::demoDatabase(libraryNotes(), 1024, 200 * 1024, 7));
            if (!error.isEmpty())
                qFatal("%s", qPrintable(error));
        }
        return file;
    }();
    return path;
}

void BM_LoadTenThousandNotes(benchmark::State &state)
{
    const QString path = libraryPath();
    qint64 notes = 0;
    for (auto _ : state)
        notes = AppleNotesStore::load(path).notes.size();
    state.counters["notes"] = double(notes);
    state.counters["database_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadTenThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same read as the scan makes it: bodies inflated and checked, their Markdown left for
// the import run (titles come from the database).
void BM_LoadTenThousandNotesForChoosing(benchmark::State &state)
{
    const QString path = libraryPath();
    qint64 notes = 0;
    for (auto _ : state)
        notes = AppleNotesStore::load(path, {}, AppleNotesStore::Bodies::deferred).notes.size();
    state.counters["notes"] = double(notes);
}
BENCHMARK(BM_LoadTenThousandNotesForChoosing)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor under any reader of the same file: every stored body read with bare SQLite and
// inflated with zlib, nothing decoded.
void BM_Anchor_BareReadAndInflate(benchmark::State &state)
{
    const QByteArray path = libraryPath().toUtf8();
    qint64 inflatedBytes = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT ZDATA FROM ZICNOTEDATA", -1, &statement, nullptr);
        QByteArray out(1 << 20, Qt::Uninitialized);
        inflatedBytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            z_stream stream{};
            inflateInit2(&stream, 16 + MAX_WBITS);
            stream.next_in = static_cast<Bytef *>(const_cast<void *>(sqlite3_column_blob(statement, 0)));
            stream.avail_in = uInt(sqlite3_column_bytes(statement, 0));
            int status = Z_OK;
            while (status == Z_OK) {
                stream.next_out = reinterpret_cast<Bytef *>(out.data());
                stream.avail_out = uInt(out.size());
                status = inflate(&stream, Z_NO_FLUSH);
                inflatedBytes += out.size() - stream.avail_out;
            }
            inflateEnd(&stream);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    state.counters["inflated_MB"] = double(inflatedBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Anchor_BareReadAndInflate)->Unit(benchmark::kMillisecond)->Iterations(1);

// The importer's scan as the sheet runs it, from the picked file to the choose step (during
// sign-up, so no service is asked), with the longest gap between ticks of a 5 ms main-thread
// timer: the stall a user would feel.
void BM_ScanToChooseStep(benchmark::State &state)
{
    const QString path = libraryPath();
    QTemporaryDir root;
    double longestStallMs = 0;
    for (auto _ : state) {
        AppleNotesImporter importer(nullptr, nullptr,
                                    AppleNotesImporter::SignupStagingContext{QUuid::createUuid(), QUuid::createUuid(),
                                                                             SignupNotesStageStore(QUuid(), QUuid(), root.path())});
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QEventLoop loop;
        QObject::connect(&importer, &AppleNotesImporter::changed, &loop, [&] {
            if (importer.step() == AppleNotesImporter::Step::choose)
                loop.quit();
        });
        sinceTick.start();
        ticker.start();
        importer.chooseFile(path);
        loop.exec();
        ticker.stop();
        state.counters["notes"] = double(importer.allRows().size());
    }
    state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_ScanToChooseStep)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor of that stall: the longest gap between ticks of the same timer on an idle event
// loop, for as long as the scan took, in the same run (the machine's own scheduling delays).
void BM_Anchor_IdleLoopStall(benchmark::State &state)
{
    double longestStallMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QEventLoop loop;
        QTimer::singleShot(qEnvironmentVariableIsSet("QUILLARY_BENCH_SHORT") ? 50 : 10000, &loop, &QEventLoop::quit);
        sinceTick.start();
        ticker.start();
        loop.exec();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_Anchor_IdleLoopStall)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GroupTenThousandNotes(benchmark::State &state)
{
    const QVector<AppleNotesStore::Note> notes = AppleNotesStore::load(libraryPath(), {}, AppleNotesStore::Bodies::deferred).notes;
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleNotesImporter::groupNotes(notes, {}));
}
BENCHMARK(BM_GroupTenThousandNotes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the app sets it, first thing (large blocks in mappings of their own, which
    // the window's thread frees without waiting on the arena of the worker that made them).
    limitFreedMemoryKept();
    // The scan resumes on the event loop, as in the app.
    QCoreApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
