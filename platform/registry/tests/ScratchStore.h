// A registry store of the test's own in a fresh temporary directory, and a key handle that closes
// itself. The fixture checks that a test leaves no handle open.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/Handle.h"
#include "platform/registry/Registry.h"

namespace plat::test {

struct ScopedKey {
    Handle h = kNullHandle;
    ScopedKey() = default;
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    ~ScopedKey() { reset(); }
    void reset() {
        if (h) regCloseKey(h);
        h = kNullHandle;
    }
};

class ScratchStore : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        useStore(dir_ / "registry.dat");
        handlesBefore_ = openHandleCount();
    }

    void TearDown() override {
        EXPECT_EQ(openHandleCount(), handlesBefore_) << "key handles left open";
        regSetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void useStore(const std::filesystem::path& path) {
        store_ = path;
        regSetStorePath(path);
    }

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& store() const { return store_; }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return {};
        std::string text(static_cast<size_t>(size), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        return text;
    }

    // Replaces a file the way a writer does (new inode), or rewrites it in place.
    static void writeFile(const std::filesystem::path& path, std::string_view text, bool inPlace = false) {
        std::filesystem::path target = inPlace ? path : std::filesystem::path(path.string() + ".new");
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        if (!inPlace) std::filesystem::rename(target, path);
    }

  private:
    std::filesystem::path dir_;
    std::filesystem::path store_;
    size_t handlesBefore_ = 0;
};

}  // namespace plat::test
