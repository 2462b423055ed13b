// The program's start: the install root and its paths, the flag files and the debug file, one instance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/requests/PosStatus.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/LogTestSupport.h"
#include "server/ServerFlags.h"
#include "server/ServerPaths.h"
#include "server/SingleInstanceLock.h"
#include "server/StartFiles.h"
#include "server/SysLevel.h"
#include "server/tests/ServerTestSupport.h"

namespace {

// Each case gives ForProgram a program path and expects the root two levels up. The log, dll and
// syslevel paths are that root joined with a fixed name, so a refused, empty root gives the bare
// relative paths "log", "dll" and "syslevel.kiv".
TEST(Startup, InstallRootIsTheDirectoryAboveTheProgramsOwn) {
    struct Case {
        std::string program;
        std::string root;
    };
    // The deep root is "/" plus 250 characters, 251 in all, and is kept whole. The tooDeep root is
    // "/" plus 255, 256 in all, and its case expects an empty root.
    const std::string deep = "/" + std::string(250, 'r') + "/bin/KIVCTRL";  // a root of 251 characters
    const std::string tooDeep = "/" + std::string(255, 'r') + "/bin/KIVCTRL";
    const Case cases[] = {
        {"/opt/vesk/bin/KIVCTRL", "/opt/vesk"},
        {"/KIVCTRL", "/"},
        {deep, deep.substr(0, 251)},
        {tooDeep, ""},
    };
    for (const Case& c : cases) {
        const ServerPaths paths = ServerPaths::ForProgram(c.program);
        EXPECT_EQ(paths.root, c.root) << c.program;
        EXPECT_EQ(paths.log, std::filesystem::path(c.root) / "log");
        EXPECT_EQ(paths.dll, std::filesystem::path(c.root) / "dll");
        EXPECT_EQ(paths.sysLevel, std::filesystem::path(c.root) / "syslevel.kiv");
    }
}

// Each case writes its flag files, name and content, into a fresh root and compares all six
// fields. Only debug.on's content shows in the result: a trailing CR LF is dropped, backslashes
// become slashes, and 300 characters are cut to 255. The "x" in display.on changes nothing, and
// trace.off sets no flag.
TEST(Startup, FlagFilesTable) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        ServerFlags expected;
    };
    // Builds an expected ServerFlags. The file defaults to kDefaultDebugFile, so an empty or
    // absent debug.on expects the default name.
    auto flags = [](bool display, bool debug, bool trace, bool process, bool peek,
                    std::string file = ServerFlags::kDefaultDebugFile) {
        ServerFlags f;
        f.display = display;
        f.debug = debug;
        f.trace = trace;
        f.processDump = process;
        f.peekLoop = peek;
        f.debugFile = std::move(file);
        return f;
    };
    const Case cases[] = {
        {{}, flags(false, false, false, false, false)},
        {{{"display.on", "x"}}, flags(true, false, false, false, false)},
        {{{"trace.on", ""}}, flags(false, false, true, false, false)},
        {{{"process.on", ""}}, flags(false, false, false, true, false)},
        {{{"peek.on", ""}}, flags(false, false, false, false, true)},
        {{{"debug.on", ""}}, flags(false, true, false, false, false)},
        {{{"debug.on", "/tmp/ctl.log"}}, flags(false, true, false, false, false, "/tmp/ctl.log")},
        {{{"debug.on", "/tmp/ctl.log\r\n"}}, flags(false, true, false, false, false, "/tmp/ctl.log")},
        {{{"debug.on", "C:\\temp\\ctl.log"}}, flags(false, true, false, false, false, "C:/temp/ctl.log")},
        {{{"debug.on", std::string(300, 'd')}},
         flags(false, true, false, false, false, std::string(255, 'd'))},
        {{{"display.on", ""}, {"process.on", ""}, {"trace.off", ""}}, flags(true, false, false, true, false)},
    };
    for (const Case& c : cases) {
        // A new ScratchRoot per case keeps one case's files out of the next.
        srvtest::ScratchRoot root;
        for (const auto& [name, bytes] : c.files) root.write(name, bytes);
        const ServerFlags got = ReadFlagFiles(root.path());
        // The failure label names only the first file, which is enough to tell the cases apart.
        const std::string what = c.files.empty() ? "none" : c.files[0].first + "=" + c.files[0].second;
        EXPECT_EQ(got.display, c.expected.display) << what;
        EXPECT_EQ(got.debug, c.expected.debug) << what;
        EXPECT_EQ(got.trace, c.expected.trace) << what;
        EXPECT_EQ(got.processDump, c.expected.processDump) << what;
        EXPECT_EQ(got.peekLoop, c.expected.peekLoop) << what;
        EXPECT_EQ(got.debugFile, c.expected.debugFile) << what;
    }
}

// A start file that is there but is no plain file, or is too large, counts as missing, and is said: an
// error-log event and a line on standard error. A flag file that is only looked for is never read.
TEST(Startup, StartFilesThatAreRefusedCountAsMissingAndAreSaid) {
    srvtest::ScratchRoot root;
    const std::filesystem::path sysLevel = root.path() / "syslevel.kiv";
    const std::filesystem::path debugOn = root.path() / "debug.on";
    // FIFOs stand under the names: present, but not plain files.
    ASSERT_EQ(::mkfifo(sysLevel.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(debugOn.c_str(), 0600), 0);
    // display.on is a FIFO too, yet display comes out true and nothing is said for it. That is why
    // three events are expected, not four.
    ASSERT_EQ(::mkfifo((root.path() / "display.on").c_str(), 0600), 0);

    EventRecorder recorder;
    testing::internal::CaptureStderr();
    // The version is preset to 7, so the check for 0 shows that a refused file clears the record
    // rather than leaving it as it was.
    COMD::VersionRecord record;
    record.version = 7;
    EXPECT_EQ(ReadSysLevel(sysLevel, record), POSERR_SYS_INVALID_FILE);
    EXPECT_EQ(record.version, 0);
    const ServerFlags flags = ReadFlagFiles(root.path());
    EXPECT_FALSE(flags.debug);
    EXPECT_TRUE(flags.display);
    std::filesystem::remove(sysLevel);
    {
        // The name is recreated as a plain file of 2u << 20 = 2097152 bytes, over the 1048576-byte
        // limit named in the third expected line.
        std::ofstream(sysLevel).flush();
        std::filesystem::resize_file(sysLevel, 2u << 20);
    }
    EXPECT_EQ(ReadSysLevel(sysLevel, record), POSERR_SYS_INVALID_FILE);
    // The lines come in call order: syslevel as a FIFO, debug.on as a FIFO, then the oversized
    // syslevel.
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(said, "KIVCTRL: " + sysLevel.string() + ": not a plain file; not used\n" +
                        "KIVCTRL: " + debugOn.string() + ": not a plain file; not used\n" +
                        "KIVCTRL: " + sysLevel.string() + ": longer than 1048576 bytes; not used\n");
    const std::vector<RecordedEvent> logged = recorder.events();
    ASSERT_EQ(logged.size(), 3u);
    for (const RecordedEvent& e : logged) {
        EXPECT_EQ(e.eventId, kEventStartFileRefused);
        EXPECT_EQ(e.major, static_cast<uint32_t>(POSERR_SYS_INVALID_FILE));
    }
    // An event's minor value carries the refused file's mode bits for a wrong type. For an
    // oversized file it carries the size limit.
    EXPECT_EQ(logged[0].minor, static_cast<uint32_t>(S_IFIFO | 0600));
    EXPECT_EQ(logged[2].minor, 1048576u);
}

TEST(Startup, DebugOnSendsDebugOutputToTheFileItNames) {
    srvtest::ScratchRoot root;
    const auto file = root.path() / "log" / "ctl.log";
    // debug.on names a file in a log subdirectory of the root.
    root.write("debug.on", file.string());
    const ServerFlags flags = ReadFlagFiles(root.path());
    // Debug output must be off before the flags are applied, or the check below would prove
    // nothing.
    ASSERT_FALSE(clDebugOutputOn());
    ApplyDebugFlags(flags);
    EXPECT_TRUE(clDebugOutputOn());
    dprintf("to the named file\n");
    ToggleDebug();
    DebugFile("");
    // The file holds exactly the one dprintf line.
    EXPECT_EQ(logtest::readFile(file), "to the named file\n");

    // Without debug.on debug output stays off.
    ApplyDebugFlags(ReadFlagFiles(srvtest::ScratchRoot().path()));
    EXPECT_FALSE(clDebugOutputOn());
    DebugFile("");
}

// Two lock objects in one process already conflict: the second sees HeldElsewhere while the first
// is alive.
TEST(Startup, OneInstanceHoldsTheLock) {
    srvtest::ScratchRoot dir;
    {
        const SingleInstanceLock first(dir.path());
        EXPECT_EQ(first.state(), SingleInstanceLock::State::Held);
        const SingleInstanceLock second(dir.path());
        EXPECT_EQ(second.state(), SingleInstanceLock::State::HeldElsewhere);
        EXPECT_TRUE(second.AnotherInstanceRuns());
    }
    // The lock ends with its holder.
    const SingleInstanceLock again(dir.path());
    EXPECT_EQ(again.state(), SingleInstanceLock::State::Held);
    // A directory that is not there tells nothing.
    const SingleInstanceLock nowhere(dir.path() / "missing");
    // A missing directory gives Unavailable, and AnotherInstanceRuns reports false rather than
    // true.
    EXPECT_EQ(nowhere.state(), SingleInstanceLock::State::Unavailable);
    EXPECT_FALSE(nowhere.AnotherInstanceRuns());
}

// The lock is a file of the directory's owner that nobody else may open (so nobody else can hold it).
// Whatever else is found under its name, a hand some other user could keep on it, gives way to the
// owner's own file; what a symbolic link pointed at is left alone.
TEST(Startup, TheInstanceLockIsTheOwnersOwnFileAndWhatElseIsThereGivesWay) {
    namespace fs = std::filesystem;
    srvtest::ScratchRoot dir;
    const fs::path lock = dir.path() / SingleInstanceLock::kFileName;
    const fs::path target = dir.path() / "target";
    struct Case {
        const char* what;
        std::function<void()> make;
        // Only the case of another user's file sets this. Giving a file to uid 4242 needs root, so
        // the loop skips it for any other user.
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a symbolic link",
         [&] {
             dir.write("target", "kept");
             // The link points at a file holding "kept"; the check after the case shows taking the
             // lock left that file untouched.
             fs::create_symlink(target, lock);
         }},
        {"a directory", [&] { fs::create_directory(lock); }},
        {"a directory with a file in it",
         [&] {
             fs::create_directory(lock);
             // A directory with content under the lock's name must still give way to a regular
             // file.
             dir.write(std::string(SingleInstanceLock::kFileName) + "/inside", "");
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a file open to the group, as older versions made it",
         [&] {
             dir.write(SingleInstanceLock::kFileName, "");
             // Group read and write, 0660, must be replaced by the owner-only 0600 checked below.
             ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
         }},
        {"another user's file",
         [&] {
             dir.write(SingleInstanceLock::kFileName, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
             ASSERT_EQ(::chown(lock.c_str(), 4242, 4242), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        c.make();
        {
            // Whatever stood under the name, the lock is held and the name is then a regular file.
            // It is owned by the effective user with mode exactly 0600, and a second lock sees it
            // HeldElsewhere.
            const SingleInstanceLock taken(dir.path());
            EXPECT_EQ(taken.state(), SingleInstanceLock::State::Held);
            struct stat st {};
            ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(SingleInstanceLock(dir.path()).state(), SingleInstanceLock::State::HeldElsewhere);
        }
        if (fs::exists(target)) {
            EXPECT_EQ(logtest::readFile(target), "kept");
        }
        // Removing both names lets the next case start with nothing under either.
        fs::remove_all(lock);
        fs::remove(target);
    }

    // Only the directory's owner takes it: a process of another user (a member of its group) is told
    // that it may not, rather than making a file of its own there.
    if (::geteuid() == 0) {
        // As root, a directory given to uid 4242 makes this process a non-owner. The lock reports
        // OwnersOnly with owner 4242 and creates no file there.
        const fs::path shared = dir.path() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0);
        const SingleInstanceLock member(shared);
        EXPECT_EQ(member.state(), SingleInstanceLock::State::OwnersOnly);
        EXPECT_EQ(member.owner(), 4242u);
        EXPECT_FALSE(fs::exists(shared / SingleInstanceLock::kFileName));
    }
}

}  // namespace
