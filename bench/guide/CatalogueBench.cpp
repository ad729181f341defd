// The release-notes catalogue is read once per process, on the main thread, when the notes or
// settings first need it: the shipped file and a long history must both load well under 5 ms.
#include "guide/ReleaseHighlights.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>

using namespace quillary;

namespace {

void BM_LoadShippedCatalogue(benchmark::State &state)
{
    for (auto _ : state) {
        QList<ReleaseHighlights> catalog = loadReleaseHighlights();
        benchmark::DoNotOptimize(catalog);
    }
}
BENCHMARK(BM_LoadShippedCatalogue)->Unit(benchmark::kMicrosecond);

// Many years of releases, each with several highlights, in file order oldest first.
QByteArray longHistory(int releases)
{
    QByteArray json = R"({"releases":[)";
    for (int i = 0; i < releases; ++i) {
        const QByteArray n = QByteArray::number(i);
        json += (i ? "," : "");
        json += R"({"id":"r-)" + n + R"(","date":"20)" + QByteArray::number(10 + i / 12) + "-" +
                QByteArray::number(1 + i % 12).rightJustified(2, '0') + R"(-01","title":"Release )" + n +
                R"(","intro":"A paragraph about what this release brings to the library and the notes.","highlights":[)";
        for (int h = 0; h < 6; ++h) {
            json += (h ? "," : "");
            json += R"({"title":"Highlight )" + QByteArray::number(h) +
                    R"(","body":"What changed, in a sentence or two that the panel wraps.","platforms":["ios","mac"]})";
        }
        json += "]}";
    }
    return json + "]}";
}

void BM_DecodeLongHistory(benchmark::State &state)
{
    const QByteArray file = longHistory(int(state.range(0)));
    for (auto _ : state) {
        QList<ReleaseHighlights> catalog = decodeReleaseHighlights(file);
        benchmark::DoNotOptimize(catalog);
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_DecodeLongHistory)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
