// The store as several processes share it: each sees the others' changes, concurrent writers lose
// nothing, and a writer killed at any moment leaves a whole store behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "platform/registry/StoreFile.h"
#include "platform/registry/tests/ChurnBlob.h"
#include "platform/registry/tests/ScratchStore.h"
#include "platform/testsupport/ClockPusher.h"
#include "tests/support/ReachableByOthers.h"

extern char** environ;

namespace plat {
namespace {

using test::ScopedKey;

// The helper program runs with its stdout on a pipe that the test reads line by line; `runAs` (when
// not empty) is a command it runs under, e.g. setpriv with another user.
class Helper {
  public:
    explicit Helper(const std::vector<std::string>& args, const std::vector<std::string>& runAs = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string helper = (programDirectory() / "registry_helper").string();
        const std::string program = runAs.empty() ? helper : runAs.front();
        std::vector<char*> argv;
        for (const std::string& a : runAs) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>(helper.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_) std::fclose(out_);
    }

    bool started() const { return pid_ > 0 && out_; }

    // The next line of its output without the newline; false at its end.
    bool readLine(std::string& line) {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, out_)) return false;
        line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }

    // Waits for it to end: its exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Its exit code once it ended within `limit` (a guard against a writer that hangs), else nothing.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > end) return std::nullopt;
            const timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void kill() { ::kill(pid_, SIGKILL); }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

class RegistryProcessTest : public test::ScratchStore {
  protected:
    std::vector<std::string> args(std::initializer_list<std::string> rest) {
        std::vector<std::string> all{store().string()};
        all.insert(all.end(), rest);
        return all;
    }

    // Runs the helper to its end; its output.
    std::string run(std::initializer_list<std::string> rest, int expectedExit = 0) {
        Helper helper(args(rest));
        EXPECT_TRUE(helper.started());
        std::string all, line;
        while (helper.readLine(line)) all += line + "\n";
        EXPECT_EQ(helper.wait(), expectedExit);
        return all;
    }
};

TEST_F(RegistryProcessTest, EachProcessSeesTheOthersChanges) {
    ScopedKey k;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", k.h), ERROR_SUCCESS);
    ASSERT_EQ(regSetString(k.h, "Ioaddr", "220 2A0"), ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(k.h, "PosSystemAttachedKeyboard", 1), ERROR_SUCCESS);
    EXPECT_EQ(run({"get", "SOFTWARE\\zun\\vesk", "ioaddr"}), "220 2A0\n");
    EXPECT_EQ(run({"get", "Software\\ZUN\\Vesk", "PosSystemAttachedKeyboard"}), "1\n");

    run({"set", "Software\\ZUN\\Vesk", "PosSystemAttachedKeyboard", "0"});
    uint32_t value = 7;
    EXPECT_EQ(regQueryDword(k.h, "PosSystemAttachedKeyboard", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);

    ASSERT_EQ(regDeleteTree(HKEY_LOCAL_MACHINE, "Software"), ERROR_SUCCESS);
    run({"get", "Software\\ZUN\\Vesk", "Ioaddr"}, 1);
    run({"set", "Software\\ZUN\\Vesk", "Ioaddr", "1"});
    // The other process made the key anew: the handle here belongs to the deleted one.
    EXPECT_EQ(regQueryDword(k.h, "Ioaddr", value), ERROR_KEY_DELETED);
}

TEST_F(RegistryProcessTest, ConcurrentWritersLoseNothing) {
    constexpr int kEach = 30;
    Helper a(args({"fill", "Shared", "a", std::to_string(kEach)}));
    Helper b(args({"fill", "Shared", "b", std::to_string(kEach)}));
    ASSERT_TRUE(a.started() && b.started());
    {
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Shared", k.h), ERROR_SUCCESS);
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(regSetDword(k.h, "c" + std::to_string(i), i), ERROR_SUCCESS);
    }
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);

    ScopedKey k;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Shared", k.h), ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(regQueryInfoKey(k.h, info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, 3u * kEach);
    for (const char* prefix : {"a", "b", "c"}) {
        for (int i = 0; i < kEach; ++i) {
            uint32_t value = 0xFFFF;
            EXPECT_EQ(regQueryDword(k.h, prefix + std::to_string(i), value), ERROR_SUCCESS) << prefix << i;
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
}

// A store shared with a group, as the service kit keeps it: in the service user's directory (mode 0770),
// written by the service user and read by store applications whose users are in its group. Nothing a
// reader does stops the owner's writer: neither a reader that came first, before any lock file was
// there, nor one that holds on to the lock file.
TEST_F(RegistryProcessTest, AReaderOfTheGroupNeverStopsTheWriterOfTheStoresOwner) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    const std::string setpriv = vesktest::kSetpriv;
    constexpr uid_t kOwner = 65530;
    constexpr uid_t kReader = 65531;
    ASSERT_EQ(::chown(dir().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(dir().c_str(), 0770), 0);
    ::umask(022);  // the helpers' too: a store the owner makes is 0644
    const std::vector<std::string> owner = {setpriv, "--reuid=" + std::to_string(kOwner),
                                            "--regid=" + std::to_string(kOwner), "--clear-groups", "--"};
    const std::vector<std::string> reader = {setpriv, "--reuid=" + std::to_string(kReader),
                                             "--regid=" + std::to_string(kReader),
                                             "--groups=" + std::to_string(kOwner), "--"};
    // Runs the helper as `user` to its end (20 s at most): its exit code and what it said.
    const auto runAs = [&](const std::vector<std::string>& user, std::initializer_list<std::string> rest,
                           std::string* said = nullptr) {
        Helper helper(args(rest), user);
        EXPECT_TRUE(helper.started());
        std::string line;
        if (said) {
            while (helper.readLine(line)) *said += line + "\n";
        }
        const std::optional<int> code = helper.waitFor(std::chrono::seconds(20));
        if (!code) helper.kill();
        return code.value_or(-1);
    };

    // The reader comes first, before anything was written.
    EXPECT_EQ(runAs(reader, {"get", "Software\\ZUN\\Vesk", "Mode"}), 1);  // no key yet
    EXPECT_EQ(runAs(owner, {"set", "Software\\ZUN\\Vesk", "Mode", "1"}), 0);
    std::string said;
    EXPECT_EQ(runAs(reader, {"get", "Software\\ZUN\\Vesk", "Mode"}, &said), 0);
    EXPECT_EQ(said, "1\n");
    // The lock file is the store's group's, open only to those who may write the store (its owner).
    struct stat stored {};
    struct stat lock {};
    ASSERT_EQ(::stat(store().c_str(), &stored), 0);
    ASSERT_EQ(::stat((store().string() + ".lock").c_str(), &lock), 0);
    EXPECT_EQ(stored.st_mode & 07777, 0644u);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_EQ(lock.st_uid, kOwner);
    EXPECT_EQ(lock.st_gid, stored.st_gid);

    // A reader's hand on the lock file, held for as long as it likes.
    Helper holder(args({"hold"}), reader);
    ASSERT_TRUE(holder.started());
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    EXPECT_EQ(runAs(owner, {"set", "Software\\ZUN\\Vesk", "Mode", "2"}), 0);
    holder.kill();
    holder.wait();
    said.clear();
    EXPECT_EQ(runAs(reader, {"get", "Software\\ZUN\\Vesk", "Mode"}, &said), 0);
    EXPECT_EQ(said, "2\n");
}

// A writer waits for the store's lock only so long (on the injected clock). A process that never lets
// go, here a member of the group that put a lock file of its own in the place of the store's (the
// directory is the group's to write in), makes the write fail, with the lock file named, rather than
// hang.
TEST_F(RegistryProcessTest, AWriterWaitsForTheLockOnlySoLong) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    const std::string setpriv = vesktest::kSetpriv;
    constexpr uid_t kOwner = 65530;
    constexpr uid_t kMember = 65531;
    ASSERT_EQ(::chown(dir().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(dir().c_str(), 0770), 0);
    {
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", k.h), ERROR_SUCCESS);
    }
    Helper holder(args({"hold", "plant"}),
                  {setpriv, "--reuid=" + std::to_string(kMember), "--regid=" + std::to_string(kMember),
                   "--groups=" + std::to_string(kOwner), "--"});
    ASSERT_TRUE(holder.started());
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "held");

    ClockPusher pusher;
    auto writing = std::async(std::launch::async, [] {
        ScopedKey k;
        uint32_t error = regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", k.h);
        if (error == ERROR_SUCCESS) error = regSetDword(k.h, "Mode", 1);
        return std::make_pair(error, regErrorText());
    });
    // Only a guard: a writer that waits for good is let go by ending the holder.
    const bool ended = writing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) holder.kill();
    const auto [error, said] = writing.get();
    EXPECT_TRUE(ended) << "the writer waited for good";
    EXPECT_EQ(error, ERROR_TIMEOUT);
    EXPECT_EQ(said, store().string() + ".lock is held by another process that does not let go");
}

class RegistryCrashTest : public RegistryProcessTest {
  protected:
    // Another key whose big value makes each write long enough to be hit by a kill.
    void SetUp() override {
        RegistryProcessTest::SetUp();
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Anchor", k.h), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "Ballast", REG_BINARY, ballast_), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.h, "Check", "intact"), ERROR_SUCCESS);
    }

    // The store reads as a whole file with the ballast untouched and a whole blob, whose count it gives.
    testing::AssertionResult storeIsWhole(uint32_t& count) {
        ScopedKey churn, anchor;
        std::vector<uint8_t> data(20000);
        uint32_t size = static_cast<uint32_t>(data.size());
        uint32_t error = regOpenKey(HKEY_LOCAL_MACHINE, "Churn", churn.h);
        if (!error) error = regQueryValue(churn.h, "Blob", nullptr, data.data(), size);
        if (error) return testing::AssertionFailure() << "blob: error " << error;
        if (size < 4) return testing::AssertionFailure() << "blob of " << size << " bytes";
        std::memcpy(&count, data.data(), sizeof count);
        data.resize(size);
        if (data != test::churnBlob(count)) return testing::AssertionFailure() << "torn blob " << count;

        std::string text;
        std::vector<uint8_t> ballast(ballast_.size());
        size = static_cast<uint32_t>(ballast.size());
        error = regOpenKey(HKEY_LOCAL_MACHINE, "Anchor", anchor.h);
        if (!error) error = regQueryString(anchor.h, "Check", text);
        if (!error) error = regQueryValue(anchor.h, "Ballast", nullptr, ballast.data(), size);
        if (error) return testing::AssertionFailure() << "anchor: error " << error;
        if (text != "intact" || ballast != ballast_) return testing::AssertionFailure() << "anchor changed";
        return testing::AssertionSuccess();
    }

    void writeBlob(uint32_t n) {
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Churn", k.h), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "Blob", REG_BINARY, test::churnBlob(n)), ERROR_SUCCESS);
    }

  private:
    const std::vector<uint8_t> ballast_ = std::vector<uint8_t>(100000, 0x5A);
};

// A writer dies at each step of its write in turn: up to the rename the store is the old one, from the
// rename on the new one, and whole either way.
TEST_F(RegistryCrashTest, WriterDyingAtEachStepLeavesOldOrNewStore) {
    writeBlob(0);
    uint32_t n = 0;
    for (int round = 0; round < 8; ++round) {
        const int step = round % 4;
        SCOPED_TRACE(testing::Message() << "dies at step " << step);
        run({"die", "Churn", std::to_string(n + 1), std::to_string(step)}, 128 + SIGKILL);
        uint32_t stored = 0;
        ASSERT_TRUE(storeIsWhole(stored));
        const bool renamed = step == static_cast<int>(reg::WriteStep::Renamed);
        EXPECT_EQ(stored, renamed ? n + 1 : n);
        n = stored;
    }
}

// A writer is killed from outside wherever it has got to, round after round. It says which blob it is
// about to write, so the store must hold that one or the one before.
TEST_F(RegistryCrashTest, KilledWriterLeavesOldOrNewStore) {
    writeBlob(0);
    uint32_t next = 1;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        uint32_t announced = 0;
        {
            Helper writer(args({"churn", "Churn", std::to_string(next)}));
            ASSERT_TRUE(writer.started());
            std::string line;
            for (int seen = 0; seen <= round % 3; ++seen) {
                ASSERT_TRUE(writer.readLine(line)) << "the writer ended early";
                announced = static_cast<uint32_t>(std::stoul(line));
            }
            writer.kill();
            EXPECT_EQ(writer.wait(), 128 + SIGKILL);
        }
        uint32_t stored = 0;
        ASSERT_TRUE(storeIsWhole(stored));
        EXPECT_GE(stored + 1, announced);
        next = stored + 1;
    }
}

}  // namespace
}  // namespace plat
