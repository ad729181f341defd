#include <benchmark/benchmark.h>

// Gives up at once, as a case does when what it measures could not be set up.
static void BM_GivesUp(benchmark::State &state)
{
    state.SkipWithError("nothing to measure");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_GivesUp);

BENCHMARK_MAIN();
