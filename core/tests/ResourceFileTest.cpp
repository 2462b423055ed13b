#include "core/resources/ResourceFile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/os/FsIdentityScope.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/ResourceScratch.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries EntriesOf(const std::optional<ResourceDatabase>& database) {
    return database ? database->Entries() : Entries{};
}

bool Logged(EventRecorder& recorder, uint32_t eventId) {
    std::vector<RecordedEvent> events = recorder.events();
    return std::any_of(events.begin(), events.end(),
                       [&](const RecordedEvent& e) { return e.eventId == eventId; });
}

TEST(ResourceFile, IncludesFollowTheResourceManagersRules) {
    ResourceScratch scratch;
    // Each file in another line-end convention; relative names from the including file's directory.
    scratch.write("sub/inner.res", "inner.value: from inner\rshared.value: inner\r");
    scratch.write("sub/middle.res", "#include \"inner.res\"\nmiddle.value: from middle\n");
    const std::string absolute = scratch.write("abs.res", "abs.value: yes\r\n");
    const std::string main = scratch.write("main.res",
                                           "shared.value: before\r\n"
                                           "  #  include \"sub/middle.res\"  trailing text\r\n"
                                           "#include \"" +
                                               absolute +
                                               "\"\r\n"
                                               "#include \"missing.res\"\r\n"
                                               "#include \"sub/inner.res\r\n"  // no closing quote: no include
                                               "#define nothing\r\n"
                                               "continued.value: a\\\r\n"
                                               "#include \"abs.res\"\r\n"  // part of the value above
                                               "after.value: last\r\n");
    const Entries expected = {
        {".abs.value", "yes"},
        {".after.value", "last"},
        {".continued.value", "a#include \"abs.res\""},
        {".inner.value", "from inner"},
        {".middle.value", "from middle"},
        {".shared.value", "inner"},  // the include comes after the first line
    };
    EXPECT_EQ(EntriesOf(ReadResourceFile(main.c_str(), OwnIdentity())), expected);
}

TEST(ResourceFile, ReadsAreBounded) {
    ResourceScratch scratch;
    EventRecorder recorder;

    // A file that includes itself stops at the nesting limit.
    const std::string self = scratch.write("self.res", "#include \"self.res\"\nself.value: 1\n");
    EXPECT_EQ(EntriesOf(ReadResourceFile(self.c_str(), OwnIdentity())), (Entries{{".self.value", "1"}}));
    EXPECT_TRUE(Logged(recorder, kEventResourceTooDeep));

    // Two includes per level would double the reads at each level: the number of files is bounded.
    const std::string twice =
        scratch.write("twice.res", "#include \"twice.res\"\n#include \"twice.res\"\nt.v: 2\n");
    EXPECT_EQ(EntriesOf(ReadResourceFile(twice.c_str(), OwnIdentity())), (Entries{{".t.v", "2"}}));
    EXPECT_TRUE(Logged(recorder, kEventResourceTooMany));

    const std::string large = scratch.write("large.res", std::string(kMaxResourceFileBytes + 1, '!'));
    EXPECT_FALSE(ReadResourceFile(large.c_str(), OwnIdentity()));
    EXPECT_TRUE(Logged(recorder, kEventResourceTooLarge));
    const std::string limit =
        scratch.write("limit.res", "a.b: 1\n" + std::string(kMaxResourceFileBytes - 7, '\n'));
    EXPECT_EQ(EntriesOf(ReadResourceFile(limit.c_str(), OwnIdentity())), (Entries{{".a.b", "1"}}));

    // Nothing that is not a plain file: a FIFO would block the server, /proc would show its own state.
    const std::string fifo = (scratch.path() / "fifo.res").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(ReadResourceFile(fifo.c_str(), OwnIdentity()));
    EXPECT_FALSE(ReadResourceFile("/proc/self/status", OwnIdentity()));
    EXPECT_FALSE(ReadResourceFile(scratch.path().c_str(), OwnIdentity()));
    EXPECT_TRUE(Logged(recorder, kEventResourceNotPlain));

    EXPECT_FALSE(ReadResourceFile((scratch.path() / "missing.res").c_str(), OwnIdentity()));
    EXPECT_FALSE(ReadResourceFile("", OwnIdentity()));
}

std::vector<gid_t> ThreadGroups() {
    std::vector<gid_t> groups(static_cast<size_t>(syscall(SYS_getgroups, 0, nullptr)));
    groups.resize(static_cast<size_t>(syscall(SYS_getgroups, groups.size(), groups.data())));
    return groups;
}

// Files are opened as the client: its user, its group, and none of the server's groups.
TEST(ResourceFile, ReadsWithTheClientsIdentity) {
    // Someone else than this process.
    const uid_t otherUid = geteuid() == 65534 ? 65533 : 65534;
    const gid_t otherGid = getegid() == 65534 ? 65533 : 65534;
    const PeerIdentity client{1, otherUid, otherGid};
    {
        FsIdentityScope probe(client);
        if (!probe.ok()) GTEST_SKIP() << "taking another identity needs CAP_SETUID and CAP_SETGID";
    }
    ResourceScratch scratch;
    chmod(scratch.path().c_str(), 0755);
    const uid_t uid = FsIdentityScope::CurrentFsUid();
    const gid_t gid = FsIdentityScope::CurrentFsGid();
    const std::vector<gid_t> groups = ThreadGroups();

    const std::string secret = scratch.write("secret.res", "s.v: secret\n", 0600);
    const std::string open = scratch.write("open.res", "o.v: open\n#include \"secret.res\"\n", 0644);
    EXPECT_FALSE(ReadResourceFile(secret.c_str(), client));
    EXPECT_EQ(EntriesOf(ReadResourceFile(open.c_str(), client)), (Entries{{".o.v", "open"}}));
    EXPECT_EQ(EntriesOf(ReadResourceFile(open.c_str(), OwnIdentity())),
              (Entries{{".o.v", "open"}, {".s.v", "secret"}}));

    // A file of one of the server's supplementary groups.
    auto serverGroup = std::find_if(groups.begin(), groups.end(), [&](gid_t g) { return g != client.gid; });
    if (serverGroup != groups.end()) {
        const std::string grouped = scratch.write("group.res", "g.v: group\n", 0640);
        ASSERT_EQ(chown(grouped.c_str(), static_cast<uid_t>(-1), *serverGroup), 0);
        EXPECT_FALSE(ReadResourceFile(grouped.c_str(), PeerIdentity{1, otherUid, *serverGroup + 1}));
        EXPECT_EQ(EntriesOf(ReadResourceFile(grouped.c_str(), PeerIdentity{1, otherUid, *serverGroup})),
                  (Entries{{".g.v", "group"}}));
    }

    EXPECT_EQ(FsIdentityScope::CurrentFsUid(), uid);
    EXPECT_EQ(FsIdentityScope::CurrentFsGid(), gid);
    EXPECT_EQ(ThreadGroups(), groups);
}

TEST(ResourceFile, AnIdentityThatCannotBeTakenReadsNothing) {
    ResourceScratch scratch;
    const std::string file = scratch.write("a.res", "a.b: 1\n");
    EventRecorder recorder;
    EXPECT_FALSE(ReadResourceFile(file.c_str(), PeerIdentity{1, static_cast<uid_t>(-1), 0}));
    EXPECT_TRUE(Logged(recorder, kEventResourceIdentity));
}

// Takes CAP_SETUID and CAP_SETGID from the calling thread (capabilities are per thread), as a server
// running as a service user lacks them.
void DropIdentityCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (auto& word : data) word.effective &= ~((1u << CAP_SETUID) | (1u << CAP_SETGID));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// A server that may not take the client's identity reads only what the client could read itself: the
// client's own files and those everyone may read; any other is refused with the identity's event.
TEST(ResourceFile, WithoutTheRightToTakeTheIdentityOnlyTheClientsOwnOrOpenFilesAreRead) {
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    const PeerIdentity client{1, other, other};
    const bool root = geteuid() == 0;
    ResourceScratch scratch;
    chmod(scratch.path().c_str(), 0755);
    const std::string own = scratch.write("own.res", "own.v: 1\n", 0600);
    if (root) {
        ASSERT_EQ(chown(own.c_str(), other, static_cast<gid_t>(-1)), 0);
    }
    const std::string secret = scratch.write("private.res", "private.v: 1\n", 0600);  // the server's
    const std::string open =
        scratch.write("open.res", "open.v: 1\n#include \"private.res\"\n#include \"own.res\"\n", 0644);
    std::thread([&] {
        DropIdentityCapabilities();
        {
            FsIdentityScope probe(client);
            ASSERT_FALSE(probe.ok());
        }
        EventRecorder recorder;
        // Without root the client's own file cannot be made here; it is refused as the server's is.
        const Entries expected =
            root ? Entries{{".open.v", "1"}, {".own.v", "1"}} : Entries{{".open.v", "1"}};
        EXPECT_EQ(EntriesOf(ReadResourceFile(open.c_str(), client)), expected);
        EXPECT_FALSE(ReadResourceFile(secret.c_str(), client));
        const std::vector<RecordedEvent> events = recorder.events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const RecordedEvent& e) {
                                    return e.eventId == kEventResourceIdentity && e.minor == EPERM;
                                }),
                  root ? 2 : 3);
    }).join();
}

}  // namespace
