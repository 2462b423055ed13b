// The keyboard hook chain: order, passing on and swallowing, per-thread hooks, the keyboard thread that
// reads the key source, Caps Lock through the source, and the system keyboard's key codes.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/keyboard/EvdevKeySource.h"
#include "platform/ui/keyboard/KeyboardHook.h"
#include "platform/ui/keyboard/SimulatedKeySource.h"

namespace {

using namespace plat;

// One hook call as seen by its procedure: which hook ('1' or '2'), its three arguments and the
// thread it ran on.
struct Call {
    char hook;
    int32_t code;
    WParam wParam;
    LParam lParam;
    uint32_t thread;
};

// Guards gCalls, because hooks can run on the keyboard thread while the test thread reads the
// calls.
std::mutex gMutex;
std::vector<Call> gCalls;
// Global because the hook procedures are free functions that need their own handle to call the
// next hook.
Hhook gFirst = 0, gSecond = 0;
bool gSecondSwallows = false;

void record(char hook, int32_t code, WParam w, LParam l) {
    std::lock_guard lock(gMutex);
    gCalls.push_back({hook, code, w, l, currentThreadId()});
}

// Returns a copy taken under the lock, so the caller can read it while hooks keep appending.
std::vector<Call> calls() {
    std::lock_guard lock(gMutex);
    return gCalls;
}

LResult firstProc(int32_t code, WParam w, LParam l) {
    record('1', code, w, l);
    return callNextHookEx(gFirst, code, w, l);
}

LResult secondProc(int32_t code, WParam w, LParam l) {
    record('2', code, w, l);
    // Returning 1 without calling the next hook swallows the key.
    if (gSecondSwallows) return 1;
    return callNextHookEx(gSecond, code, w, l);
}

// Counts the entries under /proc/self/task, one for each thread of the process.
size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Polls every 2 ms for up to 10 s; returns false if the condition never holds in that time.
template <class Condition>
bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class KeyboardHookTest : public ::testing::Test {
  protected:
    // Each test gets a fresh simulated source. setKeySource takes ownership, and source_ keeps a
    // raw pointer for feeding it keys.
    void SetUp() override {
        auto source = std::make_unique<SimulatedKeySource>();
        source_ = source.get();
        setKeySource(std::move(source));
        std::lock_guard lock(gMutex);
        gCalls.clear();
        gSecondSwallows = false;
    }
    void TearDown() override {
        // Removes the newest hook first and resets both handles so the next test starts with none.
        if (gSecond) unhookWindowsHookEx(gSecond);
        if (gFirst) unhookWindowsHookEx(gFirst);
        gFirst = gSecond = 0;
    }

    SimulatedKeySource* source_ = nullptr;
};

TEST_F(KeyboardHookTest, NewestHookRunsFirstAndPassesTheSameArgumentsOn) {
    gFirst = setWindowsHookEx(WH_KEYBOARD, firstProc, nullptr, 0);
    gSecond = setWindowsHookEx(WH_KEYBOARD, secondProc, nullptr, 0);
    ASSERT_NE(gFirst, 0u);
    ASSERT_NE(gSecond, 0u);

    // The fields are virtual key, scan code, extended, key up and repeat count.
    const KeyStroke stroke{0x41, 0x1E, false, false, 1};
    // dispatchKeyStroke returns true only when a hook swallowed the key; here both pass it on.
    EXPECT_FALSE(dispatchKeyStroke(stroke));
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hook, '2');
    EXPECT_EQ(seen[1].hook, '1');
    for (const Call& c : seen) {
        EXPECT_EQ(c.code, HC_ACTION);
        EXPECT_EQ(c.wParam, 0x41u);
        EXPECT_EQ(c.lParam, keyStrokeLParam(stroke));
    }

    // Swallowed by the newest: the older hook never hears of it.
    gSecondSwallows = true;
    EXPECT_TRUE(dispatchKeyStroke(stroke));
    // The third call is hook '2' alone.
    EXPECT_EQ(calls().size(), 3u);

    // Removed: the chain closes over the gap; a second removal is refused.
    ASSERT_TRUE(unhookWindowsHookEx(gSecond));
    EXPECT_FALSE(unhookWindowsHookEx(gSecond));
    EXPECT_EQ(getLastError(), ERROR_INVALID_HOOK_HANDLE);
    gSecond = 0;
    EXPECT_FALSE(dispatchKeyStroke(stroke));
    ASSERT_EQ(calls().size(), 4u);
    EXPECT_EQ(calls().back().hook, '1');
}

TEST_F(KeyboardHookTest, OnlyKeyboardHooksWithAProcedureAreTaken) {
    // 13 is not WH_KEYBOARD, so the call fails with ERROR_INVALID_PARAMETER; a null procedure is
    // refused as well.
    EXPECT_EQ(setWindowsHookEx(13, firstProc, nullptr, 0), 0u);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setWindowsHookEx(WH_KEYBOARD, nullptr, nullptr, 0), 0u);
}

TEST_F(KeyboardHookTest, AThreadHookHearsOnlyItsOwnThread) {
    uint32_t other = 0;
    // The id belongs to a thread that has already ended, so a hook bound to it never matches this
    // test's thread.
    std::thread t([&] { other = currentThreadId(); });
    t.join();
    gFirst = setWindowsHookEx(WH_KEYBOARD, firstProc, nullptr, 0);
    gSecond = setWindowsHookEx(WH_KEYBOARD, secondProc, nullptr, other);
    dispatchKeyStroke({0x42, 0x30, false, false, 1});
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hook, '1');
}

// Bits 0–15 hold the repeat count, 16–23 the scan code, 24 the extended flag, and 30–31 the key-up
// transition. For example, {0x26, 0x48, extended, down, 3} gives 0x01480003.
TEST_F(KeyboardHookTest, LParamCarriesRepeatScanExtendedAndTransition) {
    struct Case {
        KeyStroke stroke;
        uint32_t lParam;
    } cases[] = {
        {{0x41, 0x1E, false, false, 1}, 0x001E0001u},
        {{0x41, 0x1E, false, true, 1}, 0xC01E0001u},
        {{0x26, 0x48, true, false, 3}, 0x01480003u},
        {{0x14, 0x45, true, true, 1}, 0xC1450001u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyStrokeLParam(c.stroke), static_cast<LParam>(static_cast<int32_t>(c.lParam)))
            << std::hex << c.lParam;
    }
}

TEST_F(KeyboardHookTest, KeyboardThreadReadsTheSourceWhileHooksAreInstalled) {
    // A keyboard thread starts with the first hook, and the thread count must return to this value
    // once the last hook is removed.
    const size_t before = threadCount();
    gFirst = setWindowsHookEx(WH_KEYBOARD, firstProc, nullptr, 0);
    source_->press({0x43, 0x2E, false, false, 1});
    source_->press({0x43, 0x2E, false, true, 1});
    ASSERT_TRUE(eventually([] { return calls().size() == 2; }));
    const auto seen = calls();
    EXPECT_NE(seen[0].thread, currentThreadId());
    // Bit 31 is clear for the press and set for the release.
    EXPECT_EQ(seen[0].lParam & (1u << 31), 0);
    EXPECT_NE(seen[1].lParam & (1u << 31), 0);

    ASSERT_TRUE(unhookWindowsHookEx(gFirst));
    gFirst = 0;
    EXPECT_EQ(threadCount(), before);
}

TEST_F(KeyboardHookTest, CapsLockInjectionFlipsTheToggleAndReachesTheHooks) {
    source_->setCapsLockToggled(false);
    EXPECT_EQ(getKeyState(VK_CAPITAL) & 1, 0);
    gFirst = setWindowsHookEx(WH_KEYBOARD, firstProc, nullptr, 0);
    keybdEvent(VK_CAPITAL, 0x45, KEYEVENTF_EXTENDEDKEY, 0);
    keybdEvent(VK_CAPITAL, 0x45, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    // The toggle flips as soon as keybdEvent returns, while the hooks hear the keys later on the
    // keyboard thread.
    EXPECT_EQ(getKeyState(VK_CAPITAL) & 1, 1);
    ASSERT_TRUE(eventually([] { return calls().size() == 2; }));
    EXPECT_EQ(calls()[0].wParam, static_cast<WParam>(VK_CAPITAL));
    // Scan code 0x45 with the extended bit gives 0x145 in bits 16–24.
    EXPECT_EQ((calls()[0].lParam >> 16) & 0x1FF, 0x145);
    ASSERT_EQ(source_->injected().size(), 2u);
}

TEST(EvdevKeySourceTest, KeyCodesBecomeScanCodesAndVirtualKeys) {
    struct Case {
        uint16_t code;
        int32_t value;
        uint8_t scan;
        bool extended;
        uint8_t virtualKey;
        bool up;
    } cases[] = {
        {KEY_A, 1, 0x1E, false, 0x41, false},        {KEY_A, 0, 0x1E, false, 0x41, true},
        {KEY_CAPSLOCK, 1, 0x3A, false, 0x14, false}, {KEY_ENTER, 2, 0x1C, false, 0x0D, false},
        {KEY_UP, 1, 0x48, true, 0x26, false},        {KEY_KPENTER, 0, 0x1C, true, 0x0D, true},
        {KEY_F12, 1, 0x58, false, 0x7B, false},
    };
    for (const Case& c : cases) {
        // Value 1 is a press, 0 a release and 2 a repeat, which counts as down. KEY_UP and
        // KEY_KPENTER come out as extended.
        const auto stroke = EvdevKeySource::strokeOf(c.code, c.value);
        ASSERT_TRUE(stroke) << c.code;
        EXPECT_EQ(stroke->scanCode, c.scan) << c.code;
        EXPECT_EQ(stroke->extended, c.extended) << c.code;
        EXPECT_EQ(stroke->virtualKey, c.virtualKey) << c.code;
        EXPECT_EQ(stroke->up, c.up) << c.code;
    }
    // A code with no mapping gives an empty result.
    EXPECT_FALSE(EvdevKeySource::strokeOf(KEY_MUTE, 1));
    EXPECT_FALSE(EvdevKeySource::strokeOf(0, 1));
}

}  // namespace
