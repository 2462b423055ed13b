// kivclient: a small client of the device server that runs the client device API end to end through
// the run-time binding, one output line per step. The end-to-end tests use it as a scripted client.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/ClientApiBinding.h"
#include "client/PosStatusName.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "core/requests/RequestStatus.h"
#include "platform/base/CommandLine.h"
#include "platform/ui/Ui.h"

namespace {

// The name, usage line and help text handed to plat::CommandLine in parseOptions; the help text is
// also where the exit codes 0, 1 and 2 that main returns are promised to callers.
constexpr plat::CommandLine::Program kProgram{
    "kivclient",
    "usage: kivclient [--loop N | --init-and-wait | --hold SLOT PORT ADDRESS CLASS] [--timeout MS]\n",
    "Runs the client device API against the running device server (KIVCTRL).\n"
    "  (no option)      the steps PosInitialize; PosVersion; drain (read what is already queued: the\n"
    "                   online message of each device present); queue (write a message to handle 0\n"
    "                   and read it back); timed read (the empty queue, with readTimeout MS); PosTerm\n"
    "  --loop N         PosInitialize; drain; loop (N queue round trips: write to handle 0, read\n"
    "                   back); PosTerm\n"
    "  --init-and-wait  initialise, print \"waiting\", then wait: SIGTERM or SIGINT terminates and\n"
    "                   exits; SIGKILL leaves the session for the server to end\n"
    "  --hold SLOT PORT ADDRESS CLASS\n"
    "                   initialise, open the device at SLOT.PORT.ADDRESS (numbers, 0x for hex) of the\n"
    "                   device class CLASS (PosKeyboard, PosMsr, ...), acquire it (trying again for up to\n"
    "                   10 s while another application holds it), print \"holding\", then wait as\n"
    "                   --init-and-wait does; terminating releases the device\n"
    "  --timeout MS     readTimeout of the timed read, in milliseconds (default 100)\n"
    "Numbers are 0-100000000.\n"
    "\n"
    "Prints one line per step: \"<step>: ok ...\" or \"<step>: failed status N NAME\", NAME the client\n"
    "API's name of the status (POSERR_...).\n"
    "Exit code: 0 when every step went as expected, 1 when one did not, 2 for a bad command line.\n",
    true};

constexpr int kLoopOption = 'l';
constexpr int kInitAndWaitOption = 'w';
constexpr int kHoldOption = 'H';
constexpr int kTimeoutOption = 't';
// --hold takes no argument of its own: SLOT, PORT, ADDRESS and CLASS arrive as the four operands,
// which parseOptions checks after the option loop.
constexpr option kOptions[] = {
    {"loop", required_argument, nullptr, kLoopOption},
    {"init-and-wait", no_argument, nullptr, kInitAndWaitOption},
    {"hold", no_argument, nullptr, kHoldOption},
    {"timeout", required_argument, nullptr, kTimeoutOption},
};

// What this program posts to its own queue: a code of the client message range, with its pid and a
// sequence number in the parameters so that it is told apart from device messages.
constexpr uint32_t kRoundTripMessage = 0x4216;
// Device messages (online messages at initialise, input) may come between ours; this many are skipped.
constexpr int kMaxForeignMessages = 256;

// Script is the mode when no mode option is given; InitAndWait and Hold both run through
// initAndWait, Script and Loop through main's own initialise and terminate.
enum class Mode { Script, Loop, InitAndWait, Hold };

struct Options {
    Mode mode = Mode::Script;
    long loops = 0;
    long timeoutMs = 100;
    long device[3] = {0, 0, 0};  // slot, port, address of --hold
    std::string deviceClass;
};

// Reads the binding's own error variable, which main selects with setClientApiPolicy before any
// call is made.
int lastStatus() {
    return kivclient::clientApiLastError();
}

// Always returns false so that a step can end with `return failed("step")`; when posStatusName
// knows no name for the status, the line ends right after the number.
bool failed(const char* step) {
    const int status = lastStatus();
    const char* name = kivclient::posStatusName(status);
    std::printf("%s: failed status %d%s%s\n", step, status, name ? " " : "", name ? name : "");
    return false;
}

// Accepts only text that strtol consumes to its end, within 0 to 100000000: "" and "12x" are
// refused, "-1" parses but fails the range, and an overflow yields LONG_MAX, which fails it too.
// With base 0, as --hold uses, "0x1F" reads as 31 and a leading 0 means octal, so "010" is 8.
bool parseNumber(const char* text, long& out, int base = 10) {
    if (text == nullptr) return false;
    char* end = nullptr;
    out = std::strtol(text, &end, base);
    return end != text && *end == '\0' && out >= 0 && out <= 100'000'000;
}

// Every option and operand, checked; -1 to go on, else the exit code (help, version, a wrong one).
int parseOptions(int argc, char** argv, Options& options) {
    plat::CommandLine line(kProgram, argc, argv, "", kOptions);
    int modes = 0;
    // CommandLine's own outcomes (help, version, an unknown option) are not handled in the switch;
    // they surface through exitStatus after the loop.
    for (int option; line.next(option);) {
        const char* value = line.argument();
        switch (option) {
            case kLoopOption:
                if (!parseNumber(value, options.loops))
                    return line.refuse(std::string("--loop: '") + value +
                                       "' is not a number within 0-100000000");
                options.mode = Mode::Loop;
                ++modes;
                break;
            case kInitAndWaitOption:
                options.mode = Mode::InitAndWait;
                ++modes;
                break;
            case kHoldOption:
                options.mode = Mode::Hold;
                ++modes;
                break;
            case kTimeoutOption:
                if (!parseNumber(value, options.timeoutMs))
                    return line.refuse(std::string("--timeout: '") + value +
                                       "' is not a number within 0-100000000");
                break;
            default:
                break;
        }
    }
    if (line.exitStatus()) return *line.exitStatus();
    // Counting modes rather than looking at the last one also refuses a repeated option: "--loop 3
    // --loop 4" counts two.
    if (modes > 1) return line.refuse("one of --loop, --init-and-wait and --hold at most");
    const auto operands = line.operands();
    if (options.mode != Mode::Hold) {
        if (!operands.empty()) return line.refuse(std::string("unexpected operand '") + operands[0] + "'");
        return -1;
    }
    // The first three operands are numbers read with base 0; the fourth, the device class name, is
    // kept as text.
    if (operands.size() != 4) return line.refuse("--hold: SLOT, PORT, ADDRESS and CLASS are needed");
    const char* names[] = {"SLOT", "PORT", "ADDRESS"};
    for (size_t i = 0; i < 3; ++i) {
        if (!parseNumber(operands[i], options.device[i], 0))
            return line.refuse(std::string("--hold ") + names[i] + ": '" + operands[i] +
                               "' is not a number within 0-100000000");
    }
    options.deviceClass = operands[3];
    return -1;
}

// Where this process looks for the server: its runtime directory, or why it has none.
std::string runtimeDirectoryText() {
    // An empty path means this process has no runtime directory; the refusal then supplies the
    // path that was rejected and why.
    const std::filesystem::path runtime = plat::uiRuntimeDirectory();
    if (!runtime.empty()) return "the runtime directory " + runtime.string();
    const plat::RuntimeDirectoryRefusal refusal = plat::uiRuntimeDirectoryRefusal();
    return "the runtime directory " + refusal.path.string() + ", which is refused: it " + refusal.reason;
}

bool initialize() {
    // Both reserved ints are 0 and no keywords are passed. Only the no-server status adds the
    // stderr line naming the runtime directory; every failure still prints the step line.
    if (kivclient::posInitialize("kivclient", "kivclient.res", 0, 0, nullptr, 0) < 0) {
        if (lastStatus() == POSERR_SYS_SERVICE_NOT_AVAILABLE)
            std::fprintf(stderr, "kivclient: no device server answers in %s\n",
                         runtimeDirectoryText().c_str());
        return failed("PosInitialize");
    }
    std::printf("PosInitialize: ok\n");
    return true;
}

bool terminate() {
    if (kivclient::termClientApi() < 0) return failed("PosTerm");
    std::printf("PosTerm: ok\n");
    return true;
}

bool version() {
    int v = 0;
    int r = 0;
    int m = 0;
    if (kivclient::posVersion(&v, &r, &m) < 0) return failed("PosVersion");
    std::printf("PosVersion: ok %d.%d.%d\n", v, r, m);
    return true;
}

// Reads what is already queued (the online messages of the devices present at the initialise).
bool drain() {
    QueueMsg msg{};
    int count = 0;
    // A read returning 0 bytes ends the drain: with readTimeout at 0 an empty queue answers at
    // once instead of waiting. Any negative result fails the step; count is the number of messages
    // read.
    for (int n; (n = kivclient::posRead(0, &msg, sizeof msg)) != 0; ++count) {
        if (n < 0) return failed("drain");
    }
    std::printf("drain: ok %d messages\n", count);
    return true;
}

// Posts {kRoundTripMessage, pid, sequence} to handle 0 and reads until it comes back.
bool roundTrip(uint32_t sequence, QueueMsg& back) {
    // The pid and the sequence tell this program's message apart from device messages and from
    // earlier round trips; loop passes 1, 2, ... as the sequence.
    const uint32_t words[3] = {kRoundTripMessage, static_cast<uint32_t>(::getpid()), sequence};
    if (kivclient::posWrite(0, words, sizeof words) < 0) return failed("queue write");
    // At most kMaxForeignMessages + 1 = 257 reads. A match needs the whole QueueMsg and all three
    // words echoed in msg, mp1 and mp2; running out of reads, or reading 0 bytes (the queue
    // emptied without it), fails the step.
    for (int i = 0; i <= kMaxForeignMessages; ++i) {
        const int n = kivclient::posRead(0, &back, sizeof back);
        if (n < 0) return failed("queue read");
        if (n == 0) break;
        if (n == sizeof back && back.msg == words[0] && back.mp1 == words[1] && back.mp2 == words[2])
            return true;
    }
    std::printf("queue read: failed message not returned\n");
    return false;
}

bool setReadTimeout(long ms) {
    // readTimeout is a key of handle 0, set with POS_SYS_SET_VALUES; the value goes in as an
    // intptr_t.
    PosArg args[] = {{"readTimeout", static_cast<intptr_t>(ms)}};
    if (kivclient::posIOCtl(0, POS_SYS_SET_VALUES, args, 1) < 0) return failed("readTimeout");
    return true;
}

// A read of the empty queue returns 0 bytes, and only after readTimeout.
bool timedRead(long timeoutMs) {
    if (!setReadTimeout(timeoutMs)) return false;
    QueueMsg msg{};
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    // Messages still queued are read away first (up to 257), so the timed read that returns 0
    // bytes is the one that found the queue empty; elapsed covers them all.
    for (int i = 0; i <= kMaxForeignMessages; ++i) {
        if ((n = kivclient::posRead(0, &msg, sizeof msg)) <= 0) break;
    }
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    if (n < 0) return failed("timed read");
    // The tick count the library waits on has whole milliseconds: a wait may end up to 1 ms early.
    if (n != 0 || elapsed + 1 < timeoutMs) {
        std::printf("timed read: failed %d bytes after %ld ms (readTimeout %ld)\n", n, elapsed, timeoutMs);
        return false;
    }
    std::printf("timed read: ok 0 bytes after %ld ms (readTimeout %ld)\n", elapsed, timeoutMs);
    // readTimeout goes back to 0 so that later reads of an empty queue return at once; the step's
    // result is this reset's result.
    return setReadTimeout(0);
}

bool script(const Options& options) {
    // The drain comes before the round trip so that the online messages of the devices are already
    // gone from the queue.
    if (!version() || !drain()) return false;
    QueueMsg back{};
    if (!roundTrip(1, back)) return false;
    std::printf("queue: ok msg 0x%x mp1 %u mp2 %u from pid %u\n", back.msg, back.mp1, back.mp2, back.pid);
    return timedRead(options.timeoutMs);
}

bool loop(long loops) {
    if (!drain()) return false;
    const auto start = std::chrono::steady_clock::now();
    QueueMsg back{};
    // With loops 0 only the drain runs and "0 round trips" is printed; the time measured covers
    // the round trips alone, not the drain.
    for (long i = 1; i <= loops; ++i) {
        if (!roundTrip(static_cast<uint32_t>(i), back)) return false;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::printf("loop: ok %ld round trips in %lld us\n", loops, static_cast<long long>(elapsed.count()));
    return true;
}

// Opens the device of --hold and acquires it, trying again while another application holds it (313).
bool hold(const Options& options) {
    PosArg where[] = {{"slotNumber", options.device[0]},
                      {"portNumber", options.device[1]},
                      {"deviceNumber", options.device[2]}};
    // The device name is "HELD"; on failure stderr names the runtime directory and the device
    // address before the step line.
    const int handle = kivclient::posOpen("HELD", options.deviceClass.c_str(), where, 3);
    if (handle < 0) {
        std::fprintf(stderr,
                     "kivclient: the device server of %s did not open %s at slot %ld, port %ld, "
                     "address %ld\n",
                     runtimeDirectoryText().c_str(), options.deviceClass.c_str(), options.device[0],
                     options.device[1], options.device[2]);
        return failed("PosOpen");
    }
    // Up to 201 tries 50 ms apart, about 10 s in all, and only while the status is
    // kStatusAcquiredByOther; any other failure ends the step at once.
    for (int attempt = 0;; ++attempt) {
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) >= 0) break;
        if (lastStatus() != kStatusAcquiredByOther || attempt == 200) return failed("acquire");
        struct timespec pause {
            0, 50'000'000
        };
        nanosleep(&pause, nullptr);
    }
    std::printf("holding %ld.%ld.%ld\n", options.device[0], options.device[1], options.device[2]);
    return true;
}

// Blocks SIGTERM and SIGINT before initialising, then takes one of them synchronously.
bool initAndWait(const Options& options) {
    // Blocking before the initialise makes each thread created afterwards inherit the mask, so
    // SIGTERM or SIGINT stays pending for sigwait instead of ending the process without a
    // terminate.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!initialize()) return false;
    // A failed open or acquire still ends the session before the step fails.
    if (options.mode == Mode::Hold && !hold(options)) {
        terminate();
        return false;
    }
    std::printf("waiting\n");
    // Makes sure "waiting" has reached a reading script before it sends the signal.
    std::fflush(stdout);
    int signal = 0;
    // Either signal leads to the same terminate; which one came is not used.
    sigwait(&signals, &signal);
    return terminate();
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each step's line reach a pipe as soon as it is printed, for scripts
    // that read output while the program runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    // parseOptions returns -1 to go on; any exit code it gives ends the program here, before the
    // server is contacted.
    if (const int exitCode = parseOptions(argc, argv, options); exitCode >= 0) return exitCode;

    // Errors in the binding's own variable; terminated explicitly on every path.
    kivclient::setClientApiPolicy(
        {kivclient::ErrorSink::BindingVariable, false, kivclient::TermMode::LoadAndKeepOnFailure});

    // The waiting modes initialise and terminate on their own.
    if (options.mode == Mode::InitAndWait || options.mode == Mode::Hold) return initAndWait(options) ? 0 : 1;
    if (!initialize()) return 1;
    const bool ok = options.mode == Mode::Loop ? loop(options.loops) : script(options);
    // The terminate runs even after a failed step, so every path past the initialise ends the
    // session; exit 0 needs both to succeed.
    const bool terminated = terminate();
    return ok && terminated ? 0 : 1;
}
