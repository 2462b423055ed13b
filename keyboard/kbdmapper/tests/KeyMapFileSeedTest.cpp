// The key-map fuzz target over its seed corpus, and over each seed cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "keyboard/kbdmapper/tests/KeyMapFileFuzz.h"

TEST(KeyMapFileFuzz, SeedCorpusRunsCleanly) {
    size_t seeds = 0;
    // Each file in the corpus directory is one seed.
    for (const auto& entry : std::filesystem::directory_iterator(VESK_KBDKMAP_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        // Every prefix length from zero to the whole file is tried, so the empty input is fed once
        // per seed.
        for (size_t cut = 0; cut <= bytes.size(); ++cut)
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0)
                << entry.path().filename() << " cut " << cut;
        ++seeds;
    }
    // Keeps an empty or missing corpus from passing with nothing run.
    EXPECT_GT(seeds, 0u);
}
