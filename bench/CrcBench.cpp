// CalculateCRC throughput beside a baseline measured in the same run: copying the same buffer with
// memcpy. Both report bytes per second; the ratio of the two is the figure to watch.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/channel/CalculateCRC.h"

namespace {

std::vector<uint8_t> randomBuffer(size_t size) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> buffer(size);
    for (auto& b : buffer) b = static_cast<uint8_t>(byte(random));
    return buffer;
}

void BM_CalculateCRC(benchmark::State& state) {
    const auto buffer = randomBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CalculateCRC(buffer.data(), static_cast<int>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MemcpyBaseline(benchmark::State& state) {
    const auto buffer = randomBuffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> target(buffer.size());
    for (auto _ : state) {
        std::memcpy(target.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_MemcpyBaseline)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_CalculateCRC)->Arg(4 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
