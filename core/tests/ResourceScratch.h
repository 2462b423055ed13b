// A scratch directory for resource-file tests, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Owns a temporary directory for the length of a test: the constructor creates it, write adds
// files under it, and the destructor deletes it with all its contents. Copying is deleted, so only
// one object ever removes the directory.
class ResourceScratch {
  public:
    ResourceScratch() {
        // mkdtemp fills in the trailing XXXXXX in place, so it needs a writable buffer that ends
        // in exactly those six characters; pattern.data() supplies that buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-res-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~ResourceScratch() {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing inside a destructor; a failed
        // removal is ignored.
        std::filesystem::remove_all(path_, ignored);
    }
    ResourceScratch(const ResourceScratch&) = delete;
    ResourceScratch& operator=(const ResourceScratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Creates the parent directories first, so a name such as "sub/app.res" also works. The file
    // is written in binary mode, so CR LF line ends stay exactly as given. The mode is set
    // afterwards, and the full path is returned.
    std::string write(const std::string& name, std::string_view bytes, mode_t mode = 0644) const {
        std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        chmod(file.c_str(), mode);
        return file.string();
    }

  private:
    std::filesystem::path path_;
};
