// This machine's x87 limit on one core: the clock, the rate of independent x87 arithmetic
// and the steps of the iteration a core can make at most (9 operations a step). render_bench
// measures its views against the same figures.
#include <benchmark/benchmark.h>

#include "X87Limit.h"

namespace {

void BM_X87Limit(benchmark::State& state) {
    TX87Limit limit;
    for (auto _ : state) limit = MeasureX87Limit();
    state.counters["GHz"] = limit.ClockHz / 1e9;
    state.counters["x87ops/s"] = limit.OpsPerSecond;
    state.counters["ops/cycle"] = limit.OpsPerCycle();
    state.counters["limit_steps/s"] = limit.StepsPerSecond();
}
BENCHMARK(BM_X87Limit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
