// The HID value functions as the USB devices' classes call them, beside a baseline measured in the same
// run: taking a 63-byte value array out of its report and putting one in (per call, beside a memcpy of
// the same 63 bytes), and parsing a 200-byte report descriptor (beside a plain pass over its bytes).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/hid/Hid.h"
#include "platform/hid/HidReportDescriptor.h"

namespace {

// A display's descriptor with a 63-byte text value out and in (report 1), as the USB display sends it.
const std::vector<uint8_t> kTextDescriptor = {0x06, 0x45, 0xFF, 0x0A, 0x00, 0x24, 0xA1, 0x01, 0x85, 0x01,
                                              0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x0A,
                                              0x01, 0x24, 0x91, 0x02, 0x0A, 0x02, 0x24, 0x81, 0x02, 0xC0};

// A 200-byte descriptor: a collection of 17 numbered value items with their own sizes, counts and
// limits, the shape of a UPS's or a keyboard's long descriptors.
std::vector<uint8_t> longDescriptor() {
    std::vector<uint8_t> d = {0x05, 0x84, 0x09, 0x04, 0xA1, 0x01};
    for (uint8_t id = 1; d.size() + 11 <= 199; ++id)
        d.insert(d.end(), {0x85, id, 0x09, static_cast<uint8_t>(0x30 + id), 0x75, 0x08, 0x95,
                           static_cast<uint8_t>(id % 4 + 1), 0xB1, 0x02, 0x00});
    while (d.size() < 199) d.push_back(0x00);
    d.push_back(0xC0);
    return d;
}

void BM_GetUsageValueArray63(benchmark::State& state) {
    auto data = plat::HidPreparsedData::parse(kTextDescriptor);
    std::vector<char> report(64, 'x');
    report[0] = 1;
    char value[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(plat::hidpGetUsageValueArray(plat::HidP_Input, 0xFF45, 0, 0x2402, value, 64,
                                                              data.get(), report.data(), 64));
        benchmark::ClobberMemory();
    }
}

void BM_SetUsageValueArray63(benchmark::State& state) {
    auto data = plat::HidPreparsedData::parse(kTextDescriptor);
    std::vector<char> report(64, 0);
    report[0] = 1;
    char value[64];
    std::memset(value, 'y', sizeof value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plat::hidpSetUsageValueArray(plat::HidP_Output, 0xFF45, 0, 0x2401, value, 64,
                                                              data.get(), report.data(), 64));
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy63Baseline(benchmark::State& state) {
    char from[63], to[63];
    std::memset(from, 'z', sizeof from);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        std::memcpy(to, from, sizeof to);
        benchmark::ClobberMemory();
    }
}

void BM_ParseDescriptor200(benchmark::State& state) {
    const auto d = longDescriptor();
    for (auto _ : state) benchmark::DoNotOptimize(plat::HidPreparsedData::parse(d));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_PassOver200Baseline(benchmark::State& state) {
    const auto d = longDescriptor();
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint8_t b : d) sum = sum * 31 + b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

}  // namespace

BENCHMARK(BM_GetUsageValueArray63);
BENCHMARK(BM_SetUsageValueArray63);
BENCHMARK(BM_Memcpy63Baseline);
BENCHMARK(BM_ParseDescriptor200);
BENCHMARK(BM_PassOver200Baseline);
BENCHMARK_MAIN();
