// The note dialect from the editor's side, at volume: random lines of text marked as the
// editor's commands mark it, written with the note writer and read back, each character and
// its marks compared (a run of 1,000,000 texts); and one word typed at the end of each real
// document (QUILLARY_BENCH_DOCUMENTS, else the prose documents), saved and opened again. Any
// fault stops the run with an error.

#include "MixedNote.h"
#include "support/BenchSupport.h"

#include "platform/ProcessMemory.h"
#include "tests/markdown/fuzz/EditorMarks.h"

#include <QGuiApplication>

#include <cstdio>

using namespace quillary;

namespace {

void BM_EditorMarksRoundTrip(benchmark::State &state)
{
    std::mt19937 random(20261217);
    qint64 characters = 0;
    qint64 faults = 0;
    for (auto _ : state) {
        const std::vector<fuzz::EditorPiece> pieces = fuzz::randomPieces(random);
        const MDBlockType type = fuzz::randomLineType(random);
        for (const fuzz::EditorPiece &piece : pieces) {
            characters += piece.text.size();
        }
        if (const auto fault = fuzz::checkEditorLine(pieces, type)) {
            if (faults++ < 5) {
                std::fprintf(stderr, "%s\n", qPrintable(*fault));
            }
        }
    }
    state.counters["texts"] = double(state.iterations());
    state.counters["characters"] = double(characters);
    state.counters["faults"] = double(faults);
    if (faults > 0) {
        state.SkipWithError("a text did not come back");
    }
}
BENCHMARK(BM_EditorMarksRoundTrip)->Iterations(bench::iterations(1000000))->Unit(benchmark::kMicrosecond);

// The real documents one by one (the prose documents cut into their paragraphs' groups when
// none are named).
QStringList documents()
{
    QStringList result;
    const QString path = qEnvironmentVariable("QUILLARY_BENCH_DOCUMENTS");
    if (QFileInfo(path).isDir()) {
        QDirIterator it(path, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) {
                result << QString::fromUtf8(file.readAll());
            }
        }
    }
    if (result.isEmpty()) {
        const QString prose = bench::proseDocuments(bench::shortRun() ? 64 * 1024 : 1024 * 1024);
        for (qsizetype start = 0; start < prose.size();) {
            const qsizetype cut = prose.indexOf(QStringLiteral("\n\n"), start + 8000);
            const qsizetype end = cut < 0 ? prose.size() : cut;
            result << prose.mid(start, end - start);
            start = end + 2;
        }
    }
    return result;
}

void BM_OneTypedWordInEachDocument(benchmark::State &state)
{
    const QStringList notes = documents();
    qint64 faults = 0;
    for (auto _ : state) {
        for (const QString &note : notes) {
            if (const auto fault = fuzz::checkOneTypedWord(note)) {
                if (faults++ < 5) {
                    std::fprintf(stderr, "%s\n", qPrintable(*fault));
                }
            }
        }
    }
    state.counters["documents"] = double(notes.size());
    state.counters["faults"] = double(faults);
    if (faults > 0) {
        state.SkipWithError("a typed word changed other text");
    }
}
BENCHMARK(BM_OneTypedWordInEachDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
