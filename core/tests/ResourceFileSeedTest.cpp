// The resource-file fuzz target over its seed corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/tests/ResourceFileFuzz.h"

TEST(ResourceFileFuzz, SeedCorpusReadsAsTheResourceManagerReadsIt) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VESK_RESOURCE_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        // Every seed must read the same both ways, and a failure names the seed file.
        EXPECT_EQ(CompareResourceFileWithResourceManager(bytes), "") << entry.path().filename();
        ++seeds;
    }
    // An empty corpus directory would pass vacuously, so at least one seed is required.
    EXPECT_GT(seeds, 0u);
}
