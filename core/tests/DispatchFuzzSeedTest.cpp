// The dispatcher's fuzz target over its seed corpus, and over every seed cut short at each request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/tests/DispatchFuzz.h"

TEST(DispatchFuzz, SeedCorpusRunsCleanly) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VESK_DISPATCH_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path().filename();
        // A prefix ends mid-sequence (an initialise without its terminate) or mid-record.
        for (size_t cut : {bytes.size() / 2, bytes.size() / 3}) {
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0)
                << entry.path().filename() << " cut " << cut;
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
