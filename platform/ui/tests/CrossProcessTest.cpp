// Windows and messages between two processes: this test and the helper program (UiTestHelper.cpp),
// which plays the server's window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/SharedTable.h"
#include "tests/support/ReachableByOthers.h"

namespace {

using namespace plat;
using uitest::HelperProcess;
using uitest::kParams;
using uitest::startedServer;

// The helper's messages (see UiTestHelper.cpp).
constexpr uint32_t kBlock = WM_USER + 2;
constexpr uint32_t kCallBack = WM_USER + 3;
constexpr uint32_t kAnswer = WM_USER + 4;
constexpr uint32_t kTakeSecond = 0x7E57;

std::vector<std::string> serverArgs() {
    return {"server", std::to_string(getpid())};
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(CrossProcess, ClientRequestReachesTheServerWindowWithThePeersIdentity) {
    HelperProcess server(serverArgs());
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);

    EXPECT_EQ(findWindow("KIVCTRLWndClass", "KIVCTRL"), hwnd);
    EXPECT_EQ(findWindow("kivctrlwndclass", nullptr), hwnd);
    EXPECT_EQ(findWindow(nullptr, "KIVCTRL"), hwnd);
    // Only this user's windows when the finder asks for them.
    EXPECT_EQ(findWindowOfUser("KIVCTRLWndClass", "KIVCTRL", ::geteuid()), hwnd);
    EXPECT_EQ(findWindowOfUser("KIVCTRLWndClass", "KIVCTRL", ::geteuid() + 1), 0u);
    EXPECT_TRUE(isWindow(hwnd));
    EXPECT_EQ(getWindowText(hwnd), "KIVCTRL");
    uint32_t pid = 0;
    EXPECT_NE(getWindowThreadProcessId(hwnd, &pid), 0u);
    EXPECT_EQ(pid, static_cast<uint32_t>(server.pid()));

    // The 64-byte request envelope; the server checks the bytes, the code and who sent it.
    std::vector<uint8_t> envelope(64);
    for (size_t i = 0; i < envelope.size(); ++i) envelope[i] = static_cast<uint8_t>(i * 7 + 3);
    CopyDataStruct copy{0x1401, 64, envelope.data()};
    EXPECT_EQ(sendMessage(hwnd, WM_COPYDATA, 0x5151, reinterpret_cast<LParam>(&copy)), 0x600D);

    // Only 32 bits of each parameter cross: wParam's high half is lost, lParam keeps its sign.
    EXPECT_EQ(sendMessage(hwnd, kParams, 0x1'0000'0005ull, -3), 7);
    // What points into our memory stays here.
    LResult refused = 0;
    EXPECT_EQ(trySendMessage(hwnd, WM_CREATE, 0, 0, refused), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(postMessage(hwnd, WM_DEVICECHANGE, 0x8000, 0x1000));
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);

    // The socket files and the directory are for the user and the group only.
    const std::filesystem::path dir = uitest::runtimeDir();
    EXPECT_EQ(uiRuntimeDirectory(), dir);
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    EXPECT_EQ(modeOf(dir) & 07777, 01770u);
    const auto socket = dir / ("ui-" + std::to_string(server.pid()) + ".sock");
    EXPECT_TRUE(S_ISSOCK(modeOf(socket)));
    EXPECT_EQ(modeOf(socket) & 07777, 0660u);
    if (std::filesystem::exists(dir / "messages")) {
        EXPECT_EQ(modeOf(dir / "messages") & 07777, 0660u);
    }
    // Each process's windows are in a file of its own that only its user may write.
    int windowFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("windows.")) continue;
        ++windowFiles;
        EXPECT_EQ(modeOf(entry.path()) & 07777, 0640u) << entry.path();
    }
    EXPECT_GE(windowFiles, 1);

    // The launcher's way to stop the server: post WM_CLOSE; its loop ends with the quit code.
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.wait(), 7);
    EXPECT_FALSE(isWindow(hwnd));
    EXPECT_EQ(findWindow("KIVCTRLWndClass", "KIVCTRL"), 0u);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A posted message carries its poster as the kernel reported it, so that a window can judge who asked
// for what it is told to do (the server takes its stop only from its own user or root); a post of this
// process has no other process behind it, and a post is never taken for a send.
// A post meant for one process reaches the window only while the window is that process's: the one
// lookup of its owner serves the check and the post, so that a handle that passed to another process
// (or an id given again) carries nothing there.
TEST(CrossProcess, APostForOneProcessReachesTheWindowOnlyWhileItIsThatProcesss) {
    HelperProcess server(serverArgs());
    const Hwnd window = startedServer(server);
    ASSERT_NE(window, 0u);
    const auto pid = static_cast<uint32_t>(server.pid());
    const uint64_t started = ui::ProcessIdentity::startTime(pid);
    ASSERT_NE(started, 0u);
    EXPECT_FALSE(postMessageToProcess(window, pid, started + 1, 0x4200, 0, 0));
    EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(postMessageToProcess(window, pid + 1, started, 0x4201, 0, 0));
    EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(postMessageToProcess(window, pid, started, 0x4202, 0, 0));
    EXPECT_EQ(server.readLine(), "got 16898");
}

TEST(CrossProcess, APostFromAnotherProcessCarriesThePostersIdentity) {
    struct Seen {
        uint32_t pid = 0, uid = 0, gid = 0;
        bool inSend = true;
    };
    std::map<WParam, Seen> seen;  // by wParam: 1 from the helper, 2 from this process
    uitest::Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        if (message == WM_USER + 9)
            seen[wParam] = {currentSenderPid(), currentSenderUid(), currentSenderGid(), inSendMessage()};
        return 0;
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);
    HelperProcess poster({"post", std::to_string(hwnd), std::to_string(WM_USER + 9), "1"});
    EXPECT_EQ(poster.readLine(), "0");
    const pid_t posterPid = poster.pid();
    EXPECT_EQ(poster.wait(), 0);
    ASSERT_TRUE(postMessage(hwnd, WM_USER + 9, 2, 0));
    Msg msg;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (peekMessage(msg, hwnd, 0, 0, PM_REMOVE)) {
            dispatchMessage(msg);
        } else {
            msgWaitForMultipleObjects({}, 100);
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].pid, static_cast<uint32_t>(posterPid));
    EXPECT_EQ(seen[1].uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_EQ(seen[1].gid, static_cast<uint32_t>(::getegid()));
    EXPECT_FALSE(seen[1].inSend);
    EXPECT_EQ(seen[2].pid, 0u);
    EXPECT_EQ(seen[2].uid, UINT32_MAX);
    EXPECT_FALSE(seen[2].inSend);
    // Outside the procedure nobody is the sender.
    EXPECT_EQ(currentSenderPid(), 0u);
    destroyWindow(hwnd);
}

TEST(CrossProcess, DescriptorsTravelWithACopyDataAndWhatIsNotTakenIsClosed) {
    HelperProcess server(serverArgs());
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);
    uitest::SocketPairs pairs(4);
    CopyDataStruct copy{kTakeSecond, 0, nullptr};
    LResult result = 0;
    ASSERT_EQ(trySendMessageWithDescriptors(hwnd, WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy),
                                            pairs.far(), result),
              0u);
    EXPECT_EQ(result, 'b' + 4 * 256);  // the byte of the one it took, and all four came
    // It closed the one it took; the platform closed the rest.
    pairs.dropFar();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(pairs.farClosed(i)) << i;
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.wait(), 7);
}

LResult answerProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    if (message != kAnswer) return defWindowProc(hwnd, message, wParam, lParam);
    // Served while this thread waits for its own send to the other process.
    return inSendMessage() && currentSenderPid() != static_cast<uint32_t>(getpid()) ? 40 : 1;
}

TEST(CrossProcess, SendsNestAcrossProcessesWithoutDeadlock) {
    const uint32_t registered = registerClass("UiTestAnswer", answerProc, 0);
    ASSERT_TRUE(registered == 0 || registered == ERROR_CLASS_ALREADY_EXISTS);
    const Hwnd mine = createWindow("UiTestAnswer", "answer", 0, 0, nullptr);
    ASSERT_NE(mine, 0u);
    HelperProcess server(serverArgs());
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);
    // We send to the server, whose procedure sends back to us while we wait; twice over one link.
    EXPECT_EQ(sendMessage(hwnd, kCallBack, mine, 0), 42);
    EXPECT_EQ(sendMessage(hwnd, kCallBack, mine, 0), 42);
    destroyWindow(mine);
}

TEST(CrossProcess, KilledReceiverFailsThePendingSendAndItsWindowsAreGone) {
    // A sender without windows waits in the read; one with a window waits in poll, serving its own.
    for (const bool senderOwnsWindow : {false, true}) {
        SCOPED_TRACE(senderOwnsWindow ? "sender owns a window" : "sender without windows");
        HelperProcess server(serverArgs());
        const Hwnd hwnd = startedServer(server);
        ASSERT_NE(hwnd, 0u);
        std::future<std::pair<uint32_t, LResult>> sent = std::async(std::launch::async, [&] {
            uitest::Probe probe;
            const Hwnd own = senderOwnsWindow ? uitest::createProbe(probe) : 0;
            LResult result = -1;
            const uint32_t error = trySendMessage(hwnd, kBlock, 0, 0, result);
            if (own) destroyWindow(own);
            return std::pair{error, result};
        });
        EXPECT_EQ(server.readLine(), "blocking");
        server.kill();
        // Only a guard against hanging: the send ends as soon as the kernel closes the dead process's
        // socket.
        ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto [error, result] = sent.get();
        EXPECT_EQ(error, ERROR_BROKEN_PIPE);
        EXPECT_EQ(result, 0);

        EXPECT_EQ(server.wait(), 128 + SIGKILL);
        EXPECT_EQ(findWindow("KIVCTRLWndClass", "KIVCTRL"), 0u);
        EXPECT_FALSE(isWindow(hwnd));
        EXPECT_EQ(getWindowThreadProcessId(hwnd), 0u);
        LResult again = 0;
        EXPECT_EQ(trySendMessage(hwnd, kParams, 1, 1, again), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(postMessage(hwnd, kParams, 1, 1));
    }
}

TEST(CrossProcess, RegisteredMessageIdsAgreeBetweenProcesses) {
    const std::string first = "VeskUiTest.First." + std::to_string(getpid());
    const std::string second = "VeskUiTest.Second." + std::to_string(getpid());
    const uint32_t firstId = registerWindowMessage(first);
    ASSERT_NE(firstId, 0u);
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HelperProcess helper({"register", upper, second});
    EXPECT_EQ(helper.readLine(), std::to_string(firstId));
    const std::string secondId = helper.readLine();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(std::to_string(registerWindowMessage(second)), secondId);  // the helper's, now ours too
    EXPECT_NE(secondId, std::to_string(firstId));
}

TEST(CrossProcess, RuntimeDirectoryThatIsNotTheUsersIsRefused) {
    std::string pattern = (uitest::runtimeDir().parent_path() / "dirs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    struct Case {
        const char* what;
        std::filesystem::path dir;
        bool needsRoot;
    };
    const Case cases[] = {
        {"a symbolic link", base / "link", false},
        {"another user's directory", base / "foreign", true},
    };
    std::filesystem::create_directory(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "link");
    std::filesystem::create_directory(base / "foreign");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((base / "foreign").c_str(), 12345, 12345), 0);
    }
    for (const Case& c : cases) {
        if (c.needsRoot && !root) continue;
        HelperProcess helper({"create"}, c.dir.string());
        EXPECT_EQ(helper.readLine(), std::to_string(ERROR_ACCESS_DENIED)) << c.what;
        EXPECT_EQ(helper.wait(), 0);
    }
    // A fresh directory is made with the right mode whatever the umask: shared with the group, and with
    // the sticky bit, so that no member may delete or rename what another user made there.
    HelperProcess fresh({"create"}, (base / "fresh").string());
    EXPECT_EQ(fresh.readLine(), "0");
    EXPECT_EQ(fresh.wait(), 0);
    EXPECT_EQ(modeOf(base / "fresh") & 07777, 01770u);
}

// Directories that are found are checked and never changed; a refusal says why, for the program to say.
TEST(RuntimeDirectory, FoundDirectoriesAreCheckedAndNeverChanged) {
    std::string pattern = (uitest::runtimeDir().parent_path() / "found-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    const uid_t self = ::geteuid();
    const gid_t group = ::getegid();
    const uid_t kOther = self == 65534 ? 65533 : 65534;
    const std::string other = std::to_string(kOther);
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        gid_t group;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {"the user's own, private", 0700, self, group, ""},
        {"the user's own, with its group", 0770, self, group, ""},
        {"the user's own, with its group and the sticky bit", 01770, self, group, ""},
        {"the user's own, writable by everyone", 0777, self, group, "is writable by every user (mode 0777)"},
        {"another user's of our group", 0770, kOther, group, ""},
        {"another user's of our group, with the sticky bit", 01770, kOther, group, ""},
        {"another user's of our group, open to others", 0775, kOther, group,
         "belongs to user " + other + " and is open to users outside its group (mode 0775)"},
        {"another user's of our group, closed to the group", 0750, kOther, group,
         "belongs to user " + other + " and its group may not make files in it (mode 0750)"},
        {"another user's of another group", 0770, kOther, kOther,
         "belongs to user " + other + ", and this user (" + std::to_string(self) +
             ") is not a member of its group " + other},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != self && self != 0) continue;  // another user's directory needs root to make
        const std::filesystem::path dir = base / std::to_string(index++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        RuntimeDirectoryRefusal why;
        const uint32_t error = ui::RuntimeDirectory::check(dir, 0770, &why);
        EXPECT_EQ(error, c.reason.empty() ? 0u : ERROR_ACCESS_DENIED);
        EXPECT_EQ(why.reason, c.reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(why.path, dir);
        }
        EXPECT_EQ(modeOf(dir) & 07777, c.mode);  // never widened, never narrowed
    }
    // Not a directory at all.
    std::filesystem::create_directory(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "link");
    { std::ofstream(base / "file") << "x"; }
    for (const auto& [name, reason] :
         {std::pair{"link", "is a symbolic link"}, std::pair{"file", "is not a directory"}}) {
        RuntimeDirectoryRefusal why;
        EXPECT_EQ(ui::RuntimeDirectory::check(base / name, 0770, &why), ERROR_ACCESS_DENIED) << name;
        EXPECT_EQ(why.reason, reason);
    }
    // One the system makes gets the mode it asks for.
    EXPECT_EQ(ui::RuntimeDirectory::check(base / "made", 0700, nullptr), 0u);
    EXPECT_EQ(modeOf(base / "made") & 07777, 0700u);
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

// A service user's directory shared with its group: a member reaches the owner's windows and the owner
// a member's, but members neither send to each other (one might pose as the server) nor listen to each
// other, and a user outside the group is refused.
TEST(CrossProcess, MembersOfTheDirectorysGroupReachItsOwnerButNotEachOther) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    const std::filesystem::path setpriv = vesktest::kSetpriv;
    constexpr uid_t kOwner = 65530;
    constexpr uid_t kMember = 65531;
    constexpr uid_t kOtherMember = 65532;
    constexpr uid_t kOutsider = 65533;
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-group-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(::chown(dir.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    auto as = [&](uid_t uid, bool member) {
        return std::vector<std::string>{
            setpriv.string(), "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
            member ? "--groups=" + std::to_string(kOwner) : "--clear-groups", "--"};
    };
    {
        // A member comes first: the tables it makes still let the owner in.
        HelperProcess memberServer(serverArgs(), dir, as(kMember, true));
        const Hwnd memberWindow = startedServer(memberServer);
        HelperProcess ownerServer(serverArgs(), dir, as(kOwner, false));
        const Hwnd ownerWindow = startedServer(ownerServer);
        ASSERT_NE(memberWindow, 0u);
        ASSERT_NE(ownerWindow, 0u);
        auto call = [&](uid_t uid, bool member, Hwnd hwnd) {
            HelperProcess client({"call", std::to_string(hwnd)}, dir, as(uid, member));
            const std::string line = client.readLine();
            client.wait();
            return line;
        };
        EXPECT_EQ(call(kOtherMember, true, ownerWindow), "0 42");
        EXPECT_EQ(call(kOwner, false, memberWindow), "0 42");
        EXPECT_EQ(call(kOtherMember, true, memberWindow), std::to_string(ERROR_ACCESS_DENIED) + " 0");
        // Nor does a member that skips its own check get through: the receiver does not listen.
        HelperProcess raw({"raw", std::to_string(memberWindow)}, dir, as(kOtherMember, true));
        EXPECT_EQ(raw.readLine(), "closed");
        HelperProcess rawToOwner({"raw", std::to_string(ownerWindow)}, dir, as(kOtherMember, true));
        EXPECT_EQ(rawToOwner.readLine(), "42");

        HelperProcess outsider({"create"}, dir, as(kOutsider, false));
        EXPECT_EQ(outsider.readLine(), std::to_string(ERROR_ACCESS_DENIED));
        EXPECT_EQ(outsider.wait(), 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The service user's directory shared with its group, and the users that play the owner and members.
class GroupDirectory {
  public:
    static constexpr uid_t kOwner = 65530;
    static constexpr uid_t kMember = 65531;
    static constexpr uid_t kOtherMember = 65532;

    GroupDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-group-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        if (::chown(dir_.c_str(), kOwner, kOwner) != 0 || ::chmod(dir_.c_str(), 0770) != 0) dir_.clear();
    }
    ~GroupDirectory() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& path() const { return dir_; }
    // The command a helper runs under: the owner, or a member of the owner's group.
    static std::vector<std::string> as(uid_t uid) {
        return {vesktest::kSetpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                uid == kOwner ? "--clear-groups" : "--groups=" + std::to_string(kOwner), "--"};
    }
    // What a helper says first when it runs `args` as `uid`.
    std::string say(uid_t uid, const std::vector<std::string>& args) const {
        HelperProcess helper(args, dir_, as(uid));
        const std::string line = helper.readLine();
        if (line.empty()) helper.kill();  // held up: what it would say is too late
        helper.wait();
        return line;
    }

  private:
    std::string dir_;
};

// No process waits on a peer that does not read. A member that sends request after request to the
// owner's window and never reads a reply, or sends what is no frame, loses its connection, said once
// on standard error with its uid and pid, while another member is served all along.
TEST(CrossProcess, APeerThatLeavesItsRepliesUnreadOrSendsNoFrameIsDroppedAloneAndSaidOnce) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    GroupDirectory shared;
    ASSERT_FALSE(shared.path().empty());
    struct Case {
        const char* how;
        const char* why;
    };
    // The garbage comes three times, each on a connection of its own: said once all the same.
    for (const Case& c :
         {Case{"sends", "it leaves its replies unread"}, Case{"garbage", "it sent what is not a frame"}}) {
        SCOPED_TRACE(c.how);
        HelperProcess server({"server", std::to_string(getpid()), "errors-to-out"}, shared.path(),
                             GroupDirectory::as(GroupDirectory::kOwner));
        const Hwnd window = startedServer(server);
        ASSERT_NE(window, 0u);
        HelperProcess staller({"stall", std::to_string(window), c.how, "3"}, shared.path(),
                              GroupDirectory::as(GroupDirectory::kMember));
        EXPECT_EQ(staller.readLine().rfind("stalled ", 0), 0u);
        // The staller still holds its end: whoever else asks is served.
        EXPECT_EQ(shared.say(GroupDirectory::kOtherMember, {"call", std::to_string(window)}), "0 42");
        EXPECT_EQ(server.readLine(), "ui_test_helper: dropped the connection of uid " +
                                         std::to_string(GroupDirectory::kMember) + " pid " +
                                         std::to_string(staller.pid()) + ": " + c.why);
        // Said once: the next thing the server says is the answer to the next post.
        EXPECT_EQ(shared.say(GroupDirectory::kOtherMember, {"posts", std::to_string(window), "0x4200"}), "0");
        EXPECT_EQ(server.readLine(), "got 16896");
    }
}

// A peer that posts more than its share of a queue (a quarter of it) while the queue's thread takes none
// of them loses its connection, said once however often it comes back, and the others' posts still get
// in.
TEST(CrossProcess, APeerThatPostsMoreThanItsShareOfAQueueIsDroppedAndSaidOnce) {
    HelperProcess server({"server", std::to_string(getpid()), "errors-to-out", "hold-posts"});
    const Hwnd window = startedServer(server);
    ASSERT_NE(window, 0u);
    HelperProcess poster({"post-many", std::to_string(window), "0x4200", "3000"});
    EXPECT_NE(poster.readLine(), "");
    EXPECT_EQ(poster.wait(), 0);
    const std::string dropped = "ui_test_helper: dropped the connection of uid " + std::to_string(geteuid()) +
                                " pid " + std::to_string(poster.pid()) +
                                ": it posts more than its share of the queue";
    // Said once the server has read that far in what the poster left, whenever that is; and then not
    // again, while the poster's later connections are dropped too.
    std::vector<std::string> said;
    for (std::string line = server.readLine(); !line.empty(); line = server.readLine()) {
        said.push_back(line);
        if (line == dropped) break;
    }
    EXPECT_EQ(said, std::vector<std::string>{dropped});
    HelperProcess other({"posts", std::to_string(window), "0x4280"});
    EXPECT_EQ(other.readLine(), "0");
    other.wait();
    EXPECT_EQ(server.readLine(), "got 17024");
}

// Another user's messages reach only a window made to serve other users (the server's): a member's send
// to any other window of the owner's process is refused, its posted WM_CLOSE closes nothing, and its
// WM_QUIT ends no loop, not even the serving window's. The owner's own are heard as ever.
TEST(CrossProcess, AnotherUsersMessagesReachOnlyTheWindowsThatServeOtherUsers) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    GroupDirectory shared;
    ASSERT_FALSE(shared.path().empty());
    HelperProcess server({"server", std::to_string(getpid()), "plain"}, shared.path(),
                         GroupDirectory::as(GroupDirectory::kOwner));
    const Hwnd window = startedServer(server);
    ASSERT_NE(window, 0u);
    const std::string plainLine = server.readLine();
    ASSERT_EQ(plainLine.rfind("plain ", 0), 0u) << plainLine;
    const std::string plain = plainLine.substr(6);
    const std::string serving = std::to_string(window);
    using S = GroupDirectory;

    EXPECT_EQ(shared.say(S::kMember, {"call", plain}), std::to_string(ERROR_ACCESS_DENIED) + " 0");
    EXPECT_EQ(shared.say(S::kMember, {"call", serving}), "0 42");
    // WM_CLOSE and WM_QUIT to the plain window, WM_QUIT to the serving one, then a message it reports:
    // over one connection, so by the report all of them have been taken or dropped.
    EXPECT_EQ(
        shared.say(S::kMember, {"posts", plain, "0x10", plain, "0x12", serving, "0x12", serving, "0x4200"}),
        "0 0 0 0");
    EXPECT_EQ(server.readLine(), "got 16896") << "the loop ended";
    EXPECT_EQ(shared.say(S::kOwner, {"call", plain}), "0 42") << "the plain window was closed";
    // The owner's own are heard at every window.
    EXPECT_EQ(shared.say(S::kOwner, {"posts", plain, "0x4201"}), "0");
    EXPECT_EQ(server.readLine(), "got 16897");
}

// The table of registered messages is the directory owner's, and nothing a member of the group does to
// it holds up a process that registers a name or keeps the owner from registering: neither a member
// that holds the table's file locked for good, nor one that puts a file of its own in the table's place.
// Members use the owner's table, so their ids agree with the owner's, and never make one.
TEST(CrossProcess, AMemberCanNeitherHoldUpNorReplaceTheTableOfRegisteredMessages) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    const std::filesystem::path setpriv = vesktest::kSetpriv;
    constexpr uid_t kOwner = 65530;
    constexpr uid_t kMember = 65531;
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-table-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(::chown(dir.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    const std::string table = dir + "/messages";
    auto as = [&](uid_t uid) {
        return std::vector<std::string>{setpriv.string(), "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid),
                                        "--groups=" + std::to_string(kOwner), "--"};
    };
    // The id a process of `uid` gets for `name` ("" when it said nothing within the guard's time).
    auto registered = [&](uid_t uid, const std::string& name) {
        HelperProcess helper({"register", name}, dir, as(uid));
        const std::string id = helper.readLine();
        return id;
    };
    {
        // A member that comes first makes no table: its ids stay its own.
        const std::string own = registered(kMember, "VeskUiTest.Table.Own");
        EXPECT_NE(own, "");
        EXPECT_NE(own, "0");
        EXPECT_FALSE(std::filesystem::exists(table));

        const std::string first = registered(kOwner, "VeskUiTest.Table.First");
        ASSERT_NE(first, "");
        ASSERT_NE(first, "0");

        // A member's hand on the table, kept for good.
        HelperProcess holder({"hold", table}, dir, as(kMember));
        const std::string held = holder.readLine();
        const std::string second = registered(kOwner, "VeskUiTest.Table.Second");
        EXPECT_NE(second, "") << "held up by the member's hand (" << held << ")";
        EXPECT_NE(second, "0");
        EXPECT_NE(second, first);
        EXPECT_EQ(registered(kMember, "VeskUiTest.Table.First"), first);
        EXPECT_EQ(registered(kMember, "VeskUiTest.Table.Second"), second);
        holder.kill();

        // A file of the member's own where the table was.
        HelperProcess planter({"hold", table, "plant"}, dir, as(kMember));
        const std::string planted = planter.readLine();
        const std::string third = registered(kOwner, "VeskUiTest.Table.Third");
        EXPECT_NE(third, "") << planted;
        EXPECT_NE(third, "0") << planted;
        struct stat st {};
        ASSERT_EQ(::stat(table.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << planted;
        planter.kill();

        // A directory of the member's, with a file in it, where the table was: nobody can remove it,
        // but it moves out of the way.
        ASSERT_EQ(::unlink(table.c_str()), 0);
        ASSERT_EQ(::mkdir(table.c_str(), 0700), 0);
        std::ofstream(table + "/inside").put('x');
        ASSERT_EQ(::chown((table + "/inside").c_str(), kMember, kMember), 0);
        ASSERT_EQ(::chown(table.c_str(), kMember, kMember), 0);
        const std::string fourth = registered(kOwner, "VeskUiTest.Table.Fourth");
        EXPECT_NE(fourth, "");
        EXPECT_NE(fourth, "0");
        ASSERT_EQ(::lstat(table.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kOwner);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Every member may write the table of registered messages (their processes add names to it), and so may
// append or write over anything there. None of it makes another user's registration fail, and the names
// the system's own programs register resolve in every process to the ids they had before: one byte
// appended (a torn record at the end), a table full of the member's names, every record written over.
TEST(CrossProcess, NothingAMemberWritesToTheTableOfRegisteredMessagesHarmsAnotherUsersNames) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    constexpr uid_t kOwner = 65530;
    constexpr uid_t kMember = 65531;
    constexpr uid_t kOtherMember = 65532;
    auto as = [&](uid_t uid) {
        return std::vector<std::string>{vesktest::kSetpriv, "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid),
                                        "--groups=" + std::to_string(kOwner), "--"};
    };
    // The ids a process of `uid` gets for `names`, one line each ("" when it said nothing).
    auto ids = [&](const std::string& dir, uid_t uid, const std::vector<std::string>& names) {
        std::vector<std::string> args{"register"};
        args.insert(args.end(), names.begin(), names.end());
        HelperProcess helper(args, dir, as(uid));
        std::vector<std::string> out;
        for (size_t i = 0; i < names.size(); ++i) out.push_back(helper.readLine());
        helper.wait();
        return out;
    };
    // The relay messages of the OPOS controls (and the stand-in drawer control's) and the dialogs'.
    const std::vector<std::string> systemNames = {"ZUN_DSP_EVENTS", "ZUN_TONE_EVENTS", "ZUN_CDR_EVENTS",
                                                  "VeskDialogInput", "VeskModalDialogHand"};
    for (const char* how : {"byte", "flood", "rewrite"}) {
        SCOPED_TRACE(how);
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-table-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::string dir = pattern;
        ASSERT_EQ(::chown(dir.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 01770), 0);
        const std::vector<std::string> before = ids(dir, kOwner, systemNames);
        for (const std::string& id : before) {
            ASSERT_NE(id, "");
            ASSERT_NE(id, "0");
        }
        HelperProcess member({"tamper", dir + "/messages", how}, dir, as(kMember));
        ASSERT_EQ(member.readLine(), "done");
        EXPECT_EQ(member.wait(), 0);

        std::vector<std::string> names = systemNames;
        names.push_back("VeskUiTest.Table.New");
        const std::vector<std::string> owners = ids(dir, kOwner, names);
        const std::vector<std::string> others = ids(dir, kOtherMember, names);
        ASSERT_EQ(owners.size(), names.size());
        for (size_t i = 0; i < systemNames.size(); ++i) {
            EXPECT_EQ(owners[i], before[i]) << names[i];
            EXPECT_EQ(others[i], before[i]) << names[i];
        }
        EXPECT_NE(owners.back(), "");
        EXPECT_NE(owners.back(), "0");
        EXPECT_EQ(others.back(), owners.back());
        for (const std::string& id : before) EXPECT_NE(owners.back(), id);
        if (std::string_view(how) == "flood") {
            // The table is full: a name gets its id from its hash alone, the same in a process that
            // registered another name of the same hash first (two names that share a hash share the id).
            const std::vector<std::string> both = ids(dir, kOtherMember, {"PosAppMsg68", "PosAppMsg354"});
            const std::vector<std::string> alone = ids(dir, kOwner, {"PosAppMsg354"});
            ASSERT_EQ(both.size(), 2u);
            EXPECT_NE(alone[0], "");
            EXPECT_EQ(both[1], alone[0]);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// The owner makes its table whatever stands under its name (a directory with something in it) or
// under any name it might once have made it under first.
TEST(SharedTable, NothingPlantedUnderItsNameOrBesideItKeepsTheOwnerFromMakingIt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-table-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "table" / "inside");
    std::filesystem::create_directories(
        dir / ("table.new." + std::to_string(::getpid()) + "." + std::to_string(::gettid())) / "inside");
    ui::SharedTable table;
    ASSERT_EQ(table.open(dir, "table", 0x54534554, 1, 32), 0u);
    const std::vector<std::byte> record(32, std::byte{7});
    uint32_t index = 99;
    EXPECT_EQ(table.append(record, index), 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(table.count(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "table")));
    std::filesystem::remove_all(dir);
}

}  // namespace
