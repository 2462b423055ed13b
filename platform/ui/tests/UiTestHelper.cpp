// The other process of the window and message tests.
//   server <parentPid> [option]...
//                        makes the server's window ("KIVCTRLWndClass", "KIVCTRL"), says "ready <hwnd>"
//                        and runs its message loop, saying "got <message>" for each message from
//                        kReported to kReported + 255 it takes; exits with the quit code. Options:
//                        stop-at-socket <n>  at the n-th listening socket it makes, says "made <path>"
//                                            and stops (SIGSTOP) before the socket gets its mode
//                        fds-on-signal       keeps at most 256 descriptors; SIGUSR1 takes every free
//                                            one (says "hogged"), SIGUSR2 gives them back ("freed")
//                        errors-to-out       standard error goes where standard output goes
//                        say-requests        says "copydata <dwData> <descriptors>" for each WM_COPYDATA
//                                            and "command <id>" for each WM_COMMAND it takes
//                        plain               also makes a window of a class that does not serve other
//                                            users (as the UPS monitor's), on the same thread, and says
//                                            "plain <hwnd>" after "ready"
//                        hold-posts          takes only the messages from kReported + 128 on: every
//                                            other message posted to it stays in its queue
//                        The server's window serves other users, as the server's does.
//   register <name>...   says the registered message id of each name
//   create               says the error of a window creation (0 when it worked)
//   call <hwnd>          sends kParams (20, 2) to the window, says "<error> <result>"
//   post <hwnd> <message> [wParam [times]]
//                        posts the message to the window, says the error (0 when it went)
//   send <hwnd> <message> [wParam [times]]
//                        sends it, says "<error> <result>". For both, <hwnd> "server" is the window
//                        found by the server's class and title, and numbers may be given in hex (0x);
//                        with `times`, as often as that, and what the last one gave is said
//   hand <hwnd>          sends the window a WM_COPYDATA with two descriptors along (as a client's
//                        initialise hands the server its record and semaphore), says "<error> <result>"
//   hand-later <hwnd>    calls the window first (says "called <error> <result>"), then waits for SIGUSR1
//                        and hands it two descriptors as "hand" does, on the connection it has
//   flood <first> <last> makes a window, then a whole windows file naming this process (a copy of its
//                        own, under another slot) at every free name from windows.<first> to
//                        windows.<last>; says "flooded <count>" and keeps them until it is killed
//   plant <path>         deletes what is at <path> and makes a directory there with a file in it, as
//                        often as it takes to come before whoever puts the old entry back; says
//                        "planted" (or "failed" after 100000 tries)
//   raw <hwnd>           the same by hand over the window owner's socket, past this process's own
//                        checks; says the result, or "closed" when the receiver would not listen
//   post-many <hwnd> <message> <count>
//                        posts the message to the window until <count> went or one fails otherwise
//                        than for a full socket, says "<posted> <last error>"
//   posts <hwnd> <message> [<hwnd> <message>]...
//                        posts each message to its window in turn, says the errors in one line
//   stall <hwnd> <how>   by hand over the window owner's socket: "sends" sends kParams frames without
//                        ever reading a reply, as long as the receiver takes them; "garbage" sends a
//                        packet that is no frame. Says "stalled <frames sent>" and keeps the connection
//                        until it is killed
//   hold <file> [plant]  a hand on a shared file: opens it as it may (for reading and writing, else for
//                        reading), takes its flock and says "held", then keeps it until it is killed;
//                        "plant" first removes what is there, where it may, and makes an empty file of
//                        its own. Says "refused <errno>" when it cannot open it, "busy" when it is held
//   tamper <table> <how> what anyone who may write the table of registered messages may do to it: "byte"
//                        appends one byte; "flood" appends 16384 names of its own; "rewrite" writes a name
//                        of its own over every record there is. Says "done", or "refused <errno>"
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/WinError.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/Frame.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/StagingFolder.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace {

using namespace plat;

// Messages of the test conversation.
constexpr uint32_t kParams = WM_USER + 1;    // returns wParam * 2 + lParam, as received
constexpr uint32_t kBlock = WM_USER + 2;     // says "blocking" and never returns
constexpr uint32_t kCallBack = WM_USER + 3;  // sends kAnswer to the window in wParam, returns its result + 2
constexpr uint32_t kAnswer = WM_USER + 4;
// A WM_COPYDATA with this dwData takes descriptor 1 of those that came with it, reads a byte from it
// and returns the byte + 256 * the number that came; the rest it leaves to be closed.
constexpr uint32_t kTakeSecond = 0x7E57;
constexpr uint32_t kReported = 0x4200;

uint32_t gParentPid = 0;
bool gSayRequests = false;
bool gPlain = false;
bool gHoldPosts = false;

int gStopAtSocket = 0;
int gSocketsMade = 0;

void stopAtSocket(ui::StagingFolder::Made kind, const std::filesystem::path& path) {
    if (kind != ui::StagingFolder::Made::Socket || ++gSocketsMade != gStopAtSocket) return;
    std::fputs(("made " + path.string() + "\n").c_str(), stdout);
    std::fflush(stdout);
    ::raise(SIGSTOP);
}

constexpr rlim_t kDescriptorLimit = 256;
int gHogged[kDescriptorLimit];
int gHoggedCount = 0;

void hogDescriptors(int) {
    int fd;
    while (gHoggedCount < static_cast<int>(kDescriptorLimit) &&
           (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        gHogged[gHoggedCount++] = fd;
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "hogged\n", 7);
}

void freeDescriptors(int) {
    while (gHoggedCount > 0) ::close(gHogged[--gHoggedCount]);
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "freed\n", 6);
}

void serverOptions(int argc, char** argv) {
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "stop-at-socket") == 0 && i + 1 < argc) {
            gStopAtSocket = std::atoi(argv[++i]);
            ui::StagingFolder::setMadeHook(stopAtSocket);
        } else if (std::strcmp(argv[i], "fds-on-signal") == 0) {
            const rlimit limit{kDescriptorLimit, kDescriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
            struct sigaction action {};
            action.sa_handler = hogDescriptors;
            ::sigaction(SIGUSR1, &action, nullptr);
            action.sa_handler = freeDescriptors;
            ::sigaction(SIGUSR2, &action, nullptr);
        } else if (std::strcmp(argv[i], "errors-to-out") == 0) {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        } else if (std::strcmp(argv[i], "say-requests") == 0) {
            gSayRequests = true;
        } else if (std::strcmp(argv[i], "plain") == 0) {
            gPlain = true;
        } else if (std::strcmp(argv[i], "hold-posts") == 0) {
            gHoldPosts = true;
        }
    }
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

LResult takeSecond() {
    const int fd = takeSentDescriptor(1);
    char byte = 0;
    const bool read = fd >= 0 && ::read(fd, &byte, 1) == 1;
    if (fd >= 0) ::close(fd);
    return read ? byte + 256 * static_cast<LResult>(sentDescriptorCount()) : -1;
}

// The request a client sends the server: a 64-byte envelope, request code in dwData.
LResult copyData(WParam wParam, const CopyDataStruct& copy) {
    if (copy.dwData == kTakeSecond) return takeSecond();
    uint32_t failed = 0;
    if (copy.dwData != 0x1401) failed |= 1;
    if (copy.cbData != 64 || !copy.lpData) {
        failed |= 2;
    } else {
        const auto* bytes = static_cast<const uint8_t*>(copy.lpData);
        for (uint32_t i = 0; i < 64; ++i) {
            if (bytes[i] != static_cast<uint8_t>(i * 7 + 3)) failed |= 4;
        }
    }
    if (currentSenderPid() != gParentPid) failed |= 8;
    if (currentSenderUid() != geteuid() || currentSenderGid() != getegid()) failed |= 16;
    if (!inSendMessage()) failed |= 32;
    if (wParam != 0x5151) failed |= 64;
    return failed ? 0x1000 | failed : 0x600D;
}

LResult serverProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case WM_COPYDATA:
            if (gSayRequests) {
                say("copydata " + std::to_string(reinterpret_cast<const CopyDataStruct*>(lParam)->dwData) +
                    " " + std::to_string(sentDescriptorCount()));
            }
            return copyData(wParam, *reinterpret_cast<const CopyDataStruct*>(lParam));
        case WM_COMMAND:
            if (gSayRequests) say("command " + std::to_string(wParam & 0xFFFF));
            return defWindowProc(hwnd, message, wParam, lParam);
        case kParams:
            return static_cast<LResult>(wParam) * 2 + lParam;
        case kBlock:
            say("blocking");
            for (;;) ::pause();
        case kCallBack:
            return sendMessage(static_cast<Hwnd>(wParam), kAnswer, 0, 0) + 2;
        case WM_DESTROY:
            postQuitMessage(7);
            return 0;
        default:
            if (message >= kReported && message <= kReported + 255) {
                say("got " + std::to_string(message));
                return 0;
            }
            return defWindowProc(hwnd, message, wParam, lParam);
    }
}

int server() {
    if (registerClass("KIVCTRLWndClass", serverProc, 4, kServesOtherUsers) != 0) return 2;
    const Hwnd hwnd = createWindow("KIVCTRLWndClass", "KIVCTRL", 0, 0, nullptr);
    if (!hwnd) return 3;
    showWindow(hwnd, SW_HIDE);
    say("ready " + std::to_string(hwnd));
    if (gPlain) {
        if (registerClass("UiTestHelperPlain", serverProc, 0) != 0) return 2;
        const Hwnd plain = createWindow("UiTestHelperPlain", "plain", 0, 0, nullptr);
        if (!plain) return 3;
        say("plain " + std::to_string(plain));
    }
    Msg msg;
    while (gHoldPosts ? getMessage(msg, 0, kReported + 128, kReported + 255) : getMessage(msg))
        dispatchMessage(msg);
    return static_cast<int>(msg.wParam);
}

int flood(uint32_t first, uint32_t last) {
    registerClass("UiTestHelperClass", defWindowProc, 0);
    const Hwnd hwnd = createWindow("UiTestHelperClass", "helper", 0, 0, nullptr);
    const std::filesystem::path dir = uiRuntimeDirectory();
    ui::WindowFileHeader header{};
    const int own =
        hwnd ? ::open((dir / ui::WindowDirectory::fileName(hwnd >> 20)).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (own < 0 || ::pread(own, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        say("failed");
        return 1;
    }
    ::close(own);
    constexpr off_t kSize = sizeof(ui::WindowFileHeader) + ui::kWindowRecords * sizeof(ui::WindowRecord);
    uint32_t count = 0;
    for (uint32_t slot = first; slot <= last; ++slot) {
        const std::string path = (dir / ui::WindowDirectory::fileName(slot)).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0) continue;
        header.slot = slot;
        // Of the directory's group, as the process's own is: every process there may read it.
        if (::fchown(fd, static_cast<uid_t>(-1), ui::RuntimeDirectory::group()) == 0 &&
            ::pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            ::ftruncate(fd, kSize) == 0)
            ++count;
        ::close(fd);
    }
    say("flooded " + std::to_string(count));
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "server") == 0) {
        gParentPid = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        serverOptions(argc, argv);
        return server();
    }
    if (argc >= 2 && std::strcmp(argv[1], "register") == 0) {
        for (int i = 2; i < argc; ++i) say(std::to_string(registerWindowMessage(argv[i])));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
        const char* path = argv[2];
        if (argc >= 4 && std::strcmp(argv[3], "plant") == 0) {
            ::unlink(path);
            const int made = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (made >= 0) ::close(made);
        }
        int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            say("refused " + std::to_string(errno));
            return 1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            say("busy");
            return 1;
        }
        say("held");
        for (;;) ::pause();
    }
    if (argc >= 4 && std::strcmp(argv[1], "tamper") == 0) {
        constexpr size_t kRecord = 256;  // a record of the table: a name and zero bytes up to the end
        const int fd = ::open(
            argv[2], O_RDWR | O_CLOEXEC | O_NOFOLLOW | (std::strcmp(argv[3], "rewrite") == 0 ? 0 : O_APPEND));
        if (fd < 0) {
            say("refused " + std::to_string(errno));
            return 1;
        }
        auto record = [](const std::string& name) {
            std::string bytes(kRecord, '\0');
            bytes.replace(0, name.size(), name);
            return bytes;
        };
        std::string written;
        off_t at = 0;
        if (std::strcmp(argv[3], "byte") == 0) {
            written = "x";
        } else if (std::strcmp(argv[3], "flood") == 0) {
            for (int i = 0; i < 16384; ++i) written += record("Flood." + std::to_string(i));
        } else {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return 1;
            at = kRecord;  // the head stays
            for (off_t i = 1; i < st.st_size / static_cast<off_t>(kRecord); ++i)
                written += record("Rewritten." + std::to_string(i));
        }
        const ssize_t n = std::strcmp(argv[3], "rewrite") == 0
                              ? ::pwrite(fd, written.data(), written.size(), at)
                              : ::write(fd, written.data(), written.size());
        say(n == static_cast<ssize_t>(written.size()) ? "done" : "refused " + std::to_string(errno));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "flood") == 0) {
        return flood(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                     static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    if (argc >= 3 && std::strcmp(argv[1], "hand-later") == 0) {
        const auto hwnd = static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 10));
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &signals, nullptr);
        LResult result = 0;
        uint32_t error = trySendMessage(hwnd, kParams, 20, 2, result);
        say("called " + std::to_string(error) + " " + std::to_string(result));
        int signal = 0;
        sigwait(&signals, &signal);
        const int objects[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                               ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
        CopyDataStruct copy{kTakeSecond, 0, nullptr};
        error = trySendMessageWithDescriptors(hwnd, WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy), objects,
                                              result);
        say(std::to_string(error) + " " + std::to_string(result));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "hand") == 0) {
        const int objects[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                               ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
        CopyDataStruct copy{kTakeSecond, 0, nullptr};
        LResult result = 0;
        const uint32_t error =
            trySendMessageWithDescriptors(static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 10)), WM_COPYDATA,
                                          0, reinterpret_cast<LParam>(&copy), objects, result);
        say(std::to_string(error) + " " + std::to_string(result));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "call") == 0) {
        LResult result = 0;
        const uint32_t error =
            trySendMessage(static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 10)), kParams, 20, 2, result);
        say(std::to_string(error) + " " + std::to_string(result));
        return 0;
    }
    if (argc >= 4 && (std::strcmp(argv[1], "post") == 0 || std::strcmp(argv[1], "send") == 0)) {
        const Hwnd hwnd = std::strcmp(argv[2], "server") == 0
                              ? findWindow("KIVCTRLWndClass", "KIVCTRL")
                              : static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 0));
        const auto message = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        const WParam wParam = argc >= 5 ? std::strtoul(argv[4], nullptr, 0) : 0;
        const unsigned long times = argc >= 6 ? std::strtoul(argv[5], nullptr, 0) : 1;
        if (argv[1][0] == 'p') {
            uint32_t error = 0;
            for (unsigned long i = 0; i < times; ++i)
                error = postMessage(hwnd, message, wParam, 0) ? 0 : getLastError();
            say(std::to_string(error));
            return 0;
        }
        LResult result = 0;
        uint32_t error = 0;
        for (unsigned long i = 0; i < times; ++i) error = trySendMessage(hwnd, message, wParam, 0, result);
        say(std::to_string(error) + " " + std::to_string(result));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "raw") == 0) {
        const auto hwnd = static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 10));
        uint32_t pid = 0;
        const uint32_t tid = getWindowThreadProcessId(hwnd, &pid);
        sockaddr_un address{};
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (tid == 0 || !ui::Endpoint::socketAddress(pid, address) ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            say("no connection");
            return 0;
        }
        ui::FrameHeader hello = ui::makeFrame(ui::FrameKind::Hello);
        hello.threadId = tid;
        ui::FrameHeader send = ui::makeFrame(ui::FrameKind::Send);
        send.seq = 1;
        send.hwnd = hwnd;
        send.message = kParams;
        send.wParam = 20;
        send.lParam = 2;
        ui::FrameHeader reply{};
        if (::send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello ||
            ::send(fd, &send, sizeof send, MSG_NOSIGNAL) != sizeof send ||
            ::recv(fd, &reply, sizeof reply, 0) != sizeof reply) {
            say("closed");
        } else {
            say(std::to_string(reply.result));
        }
        ::close(fd);
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "post-many") == 0) {
        const auto hwnd = static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 0));
        const auto message = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        const unsigned long count = std::strtoul(argv[4], nullptr, 0);
        unsigned long posted = 0;
        uint32_t error = 0;
        // As long as the receiver takes them: a full socket is waited out, anything else ends it.
        while (posted < count) {
            if (postMessage(hwnd, message, posted, 0)) {
                ++posted;
            } else if ((error = getLastError()) == ERROR_NOT_ENOUGH_QUOTA) {
                sched_yield();
            } else {
                break;
            }
        }
        say(std::to_string(posted) + " " + std::to_string(error));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "posts") == 0) {
        std::string errors;
        for (int i = 2; i + 1 < argc; i += 2) {
            const bool posted =
                postMessage(static_cast<Hwnd>(std::strtoul(argv[i], nullptr, 0)),
                            static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0)), 0, 0);
            errors += (errors.empty() ? "" : " ") + std::to_string(posted ? 0 : getLastError());
        }
        say(errors);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "stall") == 0) {
        const auto hwnd = static_cast<Hwnd>(std::strtoul(argv[2], nullptr, 10));
        uint32_t pid = 0;
        const uint32_t tid = getWindowThreadProcessId(hwnd, &pid);
        sockaddr_un address{};
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ui::FrameHeader hello = ui::makeFrame(ui::FrameKind::Hello);
        hello.threadId = tid;
        if (tid == 0 || !ui::Endpoint::socketAddress(pid, address) ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello) {
            say("no connection");
            return 0;
        }
        uint32_t sent = 0;
        if (std::strcmp(argv[3], "garbage") == 0) {
            // Once on each of `times` connections, each after the receiver has dropped the one before.
            const int times = argc >= 5 ? std::atoi(argv[4]) : 1;
            const char junk[] = "no frame at all";
            for (int connection = 0, next = fd; connection < times && next >= 0; ++connection) {
                if (::send(next, junk, sizeof junk, MSG_NOSIGNAL) == sizeof junk) ++sent;
                char answer = 0;
                if (connection + 1 == times || ::recv(next, &answer, 1, 0) != 0) break;
                ::close(next);
                next = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                if (::connect(next, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                    ::send(next, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello)
                    break;
            }
        } else {
            ui::FrameHeader send = ui::makeFrame(ui::FrameKind::Send);
            send.hwnd = hwnd;
            send.message = kParams;
            // As long as the receiver takes them: until it drops us, or our sends find no room for a
            // second (a receiver that stopped reading).
            for (;;) {
                send.seq = sent + 1;
                if (::send(fd, &send, sizeof send, MSG_NOSIGNAL | MSG_DONTWAIT) == sizeof send) {
                    ++sent;
                    continue;
                }
                if (errno != EAGAIN) break;
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0 || (p.revents & (POLLHUP | POLLERR))) break;
            }
        }
        say("stalled " + std::to_string(sent));
        for (;;) ::pause();
    }
    if (argc >= 3 && std::strcmp(argv[1], "plant") == 0) {
        const std::string path = argv[2];
        for (int attempt = 0; attempt < 100000; ++attempt) {
            ::unlink(path.c_str());
            if (::mkdir(path.c_str(), 0700) != 0) continue;
            // The server may have moved the directory aside already: then plant again.
            const int fd = ::open((path + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            ::close(fd);
            say("planted");
            return 0;
        }
        say("failed");
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "create") == 0) {
        registerClass("UiTestHelperClass", defWindowProc, 0);
        const Hwnd hwnd = createWindow("UiTestHelperClass", "helper", 0, 0, nullptr);
        say(std::to_string(hwnd ? 0 : getLastError()));
        return 0;
    }
    return 1;
}
