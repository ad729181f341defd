// Speed of reading one Apple note: a 1 MB body of mixed blocks (headings, marks, lists,
// checklists, links, code) unwrapped, decoded and converted to Markdown. Target: the
// conversion to Markdown under 20 ms.

#include "NotesFixture.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"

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

} // namespace

BENCHMARK_MAIN();
