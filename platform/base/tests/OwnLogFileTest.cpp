// Log files are written only when they are the writer's own: never through a link, never a FIFO or
// device, never another user's file or one others may write, and never emptied before that is known.
#include "platform/base/OwnLogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using plat::LogStart;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OwnLogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vesk-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `text` through the helper; whether the open was granted.
    bool write(const fs::path& path, LogStart start, const std::string& text) {
        const int fd = plat::openOwnLog(path, start);
        if (fd < 0) return false;
        const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return whole;
    }

    fs::path dir_;
};

TEST_F(OwnLogFileTest, OwnFilesAreMadeAppendedAndEmptied) {
    const fs::path log = dir_ / "made.log";
    ASSERT_TRUE(write(log, LogStart::Append, "one\n"));
    ASSERT_TRUE(write(log, LogStart::Append, "two\n"));
    EXPECT_EQ(readText(log), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << "made writable by its owner alone";
    ASSERT_TRUE(write(log, LogStart::Anew, "three\n"));
    EXPECT_EQ(readText(log), "three\n");
    const int fd = plat::openOwnLog(log, LogStart::Append);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "not handed to child processes";
    ::close(fd);
}

// What stands at the name and is not the writer's own plain file is neither written nor emptied.
TEST_F(OwnLogFileTest, WhatIsNotTheWritersOwnIsLeftAsItIs) {
    struct Case {
        const char* name;
        bool needsRoot;
        void (*make)(const fs::path& at, const fs::path& target);
        const char* remedy;  // what the line says to do, after the path; empty: nothing to say
    };
    const Case cases[] = {
        {"a symbolic link", false, [](const fs::path& at, const fs::path& t) { fs::create_symlink(t, at); },
         ""},
        {"a dangling link", false,
         [](const fs::path& at, const fs::path& t) { fs::create_symlink(t.string() + ".none", at); }, ""},
        {"a FIFO", false,
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, ""},
        // As earlier versions left their logs: the line names the remedy.
        {"a file the group may write", false,
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "kept\n";
             fs::permissions(at, fs::perms::group_write, fs::perm_options::add);
         },
         "' mends it (scripts/install-service does so for the service's log/)\n"},
        {"another user's file", true,
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "kept\n";
             ASSERT_EQ(::chown(at.c_str(), 65531, 65531), 0);
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        // Each case in a folder of its own, so that each refusal is said.
        const fs::path folder = dir_ / std::to_string(++n);
        fs::create_directories(folder);
        const fs::path target = folder / "target";
        std::ofstream(target) << "kept\n";
        const fs::path at = folder / "at.log";
        c.make(at, target);
        for (LogStart start : {LogStart::Append, LogStart::Anew}) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(write(at, start, "written\n")) << c.name;
            const std::string said = testing::internal::GetCapturedStderr();
            // Said once per name and process.
            EXPECT_EQ(said.find("log file " + at.string() + " is not written: ") != std::string::npos,
                      start == LogStart::Append)
                << c.name << ": " << said;
            if (start == LogStart::Append && *c.remedy != '\0') {
                EXPECT_NE(said.find("'chmod go-w " + at.string() + c.remedy), std::string::npos)
                    << c.name << ": " << said;
            }
        }
        EXPECT_EQ(readText(target), "kept\n") << c.name;
        if (fs::is_regular_file(fs::symlink_status(at))) {
            EXPECT_EQ(readText(at), "kept\n") << c.name;
        }
        EXPECT_FALSE(fs::exists(target.string() + ".none")) << c.name;
    }
}

}  // namespace
