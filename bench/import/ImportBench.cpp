// Speed of reading Apple notes. One note: a 1 MB body of mixed blocks (headings, marks, lists,
// checklists, links, code) unwrapped, decoded and converted to Markdown; target under 20 ms.
// A library: a generated database of 10,000 notes with bodies of 1 to 200 KB read on a worker
// (target under 5 s to the choose step), and the grouping that then runs on the main thread
// (target well under 50 ms, the longest stall the scan may cause). The database is written
// once into the temporary folder and kept for later runs.

#include "NotesFixture.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "import/NotesImporter.h"
#include "import/NotesStore.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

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
BENCHMARK(BM_LoadTenThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GroupTenThousandNotes(benchmark::State &state)
{
    const QVector<AppleNotesStore::Note> notes = AppleNotesStore::load(libraryPath()).notes;
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleNotesImporter::groupNotes(notes, {}));
}
BENCHMARK(BM_GroupTenThousandNotes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
