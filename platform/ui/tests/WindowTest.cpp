// Window classes, windows and their state, registered messages, modal loops and message boxes, in one
// process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using namespace plat;
using uitest::Probe;

// Suffixes the process id so each test process gets its own names, e.g. "UiTest.Case" in process
// 4321 becomes "UiTest.Case.4321".
std::string unique(const char* name) {
    return std::string(name) + "." + std::to_string(getpid());
}

TEST(WindowClass, NamesAreCaseInsensitiveAndClassesWithWindowsStay) {
    const std::string name = unique("UiTest.Case");
    ASSERT_EQ(registerClass(name, defWindowProc, 0), 0u);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the letter case differs, so this is the same class name and registering it again is
    // refused.
    EXPECT_EQ(registerClass(upper, defWindowProc, 0), ERROR_CLASS_ALREADY_EXISTS);

    // The window is made through the upper-case spelling, yet unregistering the original spelling
    // below is refused because of it, so both spellings reach one class.
    const Hwnd hwnd = createWindow(upper, "case", 0, 0, nullptr);
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(unregisterClass(name), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(destroyWindow(hwnd));
    // Once its last window is gone the class can be unregistered, by either spelling; a second
    // attempt then reports that it does not exist.
    EXPECT_EQ(unregisterClass(upper), 0u);
    EXPECT_EQ(unregisterClass(name), ERROR_CLASS_DOES_NOT_EXIST);
    // Creating from an unregistered class yields handle 0, with the reason left in the last error.
    EXPECT_EQ(createWindow(name, "gone", 0, 0, nullptr), 0u);
    EXPECT_EQ(getLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    struct Bad {
        std::string name;
        WndProc proc;
        uint32_t extra;
    };
    // Each entry breaks one rule: an empty name, a null window procedure, 1025 extra bytes, or a
    // 128-character name.
    for (const Bad& bad :
         {Bad{"", defWindowProc, 0}, Bad{unique("UiTest.NoProc"), nullptr, 0},
          Bad{unique("UiTest.Big"), defWindowProc, 1025}, Bad{std::string(128, 'x'), defWindowProc, 0}}) {
        // The name is streamed so a failing case can be told apart.
        EXPECT_EQ(registerClass(bad.name, bad.proc, bad.extra), ERROR_INVALID_PARAMETER) << bad.name;
    }
}

TEST(Window, CreateSendsWmCreateAndMinusOneDestroysTheWindow) {
    std::vector<uint32_t> seen;
    Hwnd created = 0;
    int param = 0;
    Probe probe;
    // Records every message in arrival order and answers WM_CREATE with whatever param holds at
    // that moment.
    probe.handler = [&](Hwnd hwnd, uint32_t message, WParam, LParam lParam) -> LResult {
        seen.push_back(message);
        if (message == WM_CREATE) {
            created = hwnd;
            const auto* create = reinterpret_cast<const CreateStruct*>(lParam);
            // createProbe passes the probe itself as the creation parameter.
            EXPECT_EQ(create->createParam, &probe);
            EXPECT_STREQ(create->title, "refused");
            EXPECT_STREQ(create->className, uitest::kProbeClass);
            EXPECT_TRUE(isWindow(hwnd));  // exists during WM_CREATE already
            return param;
        }
        return 0;
    };
    // A WM_CREATE result of -1 refuses creation: createWindow returns 0 and sets
    // ERROR_GEN_FAILURE.
    param = -1;
    EXPECT_EQ(uitest::createProbe(probe, "refused"), 0u);
    EXPECT_EQ(getLastError(), ERROR_GEN_FAILURE);
    // Even a refused window still receives WM_DESTROY right after its WM_CREATE.
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_CREATE, WM_DESTROY}));
    // The handle that WM_CREATE saw no longer names a window.
    EXPECT_FALSE(isWindow(created));

    // Any other result creates it.
    seen.clear();
    param = 0;
    const Hwnd hwnd = uitest::createProbe(probe, "refused");
    ASSERT_NE(hwnd, 0u);
    // The handle returned is the same one WM_CREATE received.
    EXPECT_EQ(hwnd, created);
    EXPECT_NE(hwnd, 0u);
    destroyWindow(hwnd);
}

TEST(Window, HandlesAreFoundByClassAndTitleUntilDestroyed) {
    Probe parentProbe, childProbe;
    std::vector<std::string> destroyed;
    parentProbe.handler = [&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        if (message == WM_DESTROY) destroyed.push_back("parent");
        return 0;
    };
    childProbe.handler = [&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        if (message == WM_DESTROY) destroyed.push_back("child");
        return 0;
    };
    const std::string title = unique("UiTest Title");
    const Hwnd parent = uitest::createProbe(parentProbe, title.c_str());
    // The third argument makes the new window a child of parent, and it carries the same title.
    const Hwnd child = uitest::createProbe(childProbe, title.c_str(), parent);
    ASSERT_NE(parent, 0u);
    ASSERT_NE(child, 0u);
    EXPECT_NE(parent, child);

    uint32_t pid = 0;
    // Returns the creating thread's id and writes the process id through the pointer.
    EXPECT_EQ(getWindowThreadProcessId(parent, &pid), currentThreadId());
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(getParent(child), parent);
    // Only top-level windows are found; names compare without regard to case; null or empty is any.
    std::string lowerTitle = title;
    for (char& c : lowerTitle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The child carries the same title but is never returned, because only top-level windows are
    // searched.
    EXPECT_EQ(findWindow("uitestprobe", lowerTitle.c_str()), parent);
    EXPECT_EQ(findWindow(nullptr, title.c_str()), parent);
    EXPECT_EQ(findWindow("", title.c_str()), parent);
    // One extra character finds nothing, so titles must match whole, not by prefix.
    EXPECT_EQ(findWindow(uitest::kProbeClass, (title + "x").c_str()), 0u);

    EXPECT_EQ(getWindowText(parent), title);
    EXPECT_TRUE(setWindowText(parent, title + " renamed"));
    EXPECT_EQ(getWindowText(parent), title + " renamed");
    // After a rename the old title no longer finds the window.
    EXPECT_EQ(findWindow(nullptr, title.c_str()), 0u);
    EXPECT_EQ(findWindow(nullptr, (title + " renamed").c_str()), parent);
    // A 256-character title is refused; the title set just before stays.
    EXPECT_FALSE(setWindowText(parent, std::string(256, 't')));

    EXPECT_TRUE(destroyWindow(parent));
    // Destroying the parent also destroys its child, and the parent receives WM_DESTROY first.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"parent", "child"}));
    EXPECT_FALSE(isWindow(parent));
    EXPECT_FALSE(isWindow(child));
    EXPECT_EQ(findWindow(nullptr, (title + " renamed").c_str()), 0u);
    // A dead handle reports thread id 0.
    EXPECT_EQ(getWindowThreadProcessId(parent), 0u);
    // A second destroy of the same handle fails with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(destroyWindow(parent));
    EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // The record is reused, the handle is not.
    Probe again;
    const Hwnd next = uitest::createProbe(again, title.c_str());
    // Handles of destroyed windows are never given out again, so stale handles cannot reach the
    // new window.
    EXPECT_NE(next, parent);
    EXPECT_NE(next, child);
    EXPECT_FALSE(isWindow(parent));
    destroyWindow(next);
}

TEST(Window, ExtraWordsKeepWholePointers) {
    Probe probe;
    const Hwnd hwnd = uitest::createProbe(probe);  // 4 extra bytes, as the server's class has
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(getWindowPtr(hwnd, 0), &probe);  // kept at WM_CREATE

    // The pointer value uses bits above 32, so any truncation would show.
    void* high = reinterpret_cast<void*>(uintptr_t{0x7FFF'1234'5678'9ABC});
    // setWindowPtr returns the value it replaced, here the probe stored at WM_CREATE.
    EXPECT_EQ(setWindowPtr(hwnd, 0, high), &probe);
    EXPECT_EQ(getWindowPtr(hwnd, 0), high);
    // getWindowLong reads only the low 32 bits: 0x56789ABC.
    EXPECT_EQ(getWindowLong(hwnd, 0), static_cast<int32_t>(0x5678'9ABC));
    // Writing -1 as a long stores 0xFFFFFFFF and returns the previous low word.
    EXPECT_EQ(setWindowLong(hwnd, 0, -1), static_cast<int32_t>(0x5678'9ABC));
    EXPECT_EQ(getWindowPtr(hwnd, 0), reinterpret_cast<void*>(uintptr_t{0xFFFF'FFFF}));  // zero-extended
    // GWLP_USERDATA is a slot apart from the extra bytes and starts as null.
    EXPECT_EQ(setWindowPtr(hwnd, GWLP_USERDATA, high), nullptr);
    EXPECT_EQ(getWindowPtr(hwnd, GWLP_USERDATA), high);

    // Every offset here is rejected: the read returns 0 and sets ERROR_INVALID_INDEX.
    for (int32_t offset : {4, 2, -1, -4, 1024}) {
        // Clearing the error first proves that this read is the one that set it.
        setLastError(0);
        EXPECT_EQ(getWindowLong(hwnd, offset), 0) << offset;
        EXPECT_EQ(getLastError(), ERROR_INVALID_INDEX) << offset;
    }
    // Puts the probe back in slot 0, where WM_CREATE left it, before the window is destroyed.
    setWindowPtr(hwnd, 0, &probe);
    destroyWindow(hwnd);
    setLastError(0);
    EXPECT_EQ(getWindowPtr(hwnd, 0), nullptr);
    EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Window, ShowStateIsRecordedAndCloseDestroysByDefault) {
    Probe probe;
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);
    EXPECT_FALSE(isWindowVisible(hwnd));
    // Before any showWindow call the recorded show command is -1.
    EXPECT_EQ(getShowCommand(hwnd), -1);
    // showWindow returns the previous visibility: false now, true on the SW_HIDE call.
    EXPECT_FALSE(showWindow(hwnd, SW_MINIMIZE));
    EXPECT_TRUE(isWindowVisible(hwnd));
    EXPECT_EQ(getShowCommand(hwnd), SW_MINIMIZE);
    EXPECT_TRUE(showWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(isWindowVisible(hwnd));
    EXPECT_TRUE(updateWindow(hwnd));

    // Only the owner thread destroys a window.
    std::thread([&] {
        EXPECT_FALSE(destroyWindow(hwnd));
        EXPECT_EQ(getLastError(), ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_TRUE(isWindow(hwnd));

    // The default procedure answers WM_QUERYENDSESSION with 1, allowing the session to end.
    EXPECT_EQ(sendMessage(hwnd, WM_QUERYENDSESSION, 0, 0), 1);
    // The default handling of WM_CLOSE destroys the window.
    EXPECT_EQ(sendMessage(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(isWindow(hwnd));
}

TEST(RegisteredMessage, OneIdPerNameWhateverItsCase) {
    const std::string name = unique("UiTest.Registered");
    const uint32_t id = registerWindowMessage(name);
    EXPECT_GE(id, kFirstRegisteredMessage);
    EXPECT_LE(id, kLastRegisteredMessage);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(registerWindowMessage(upper), id);
    EXPECT_NE(registerWindowMessage(name + ".other"), id);
    // Refused names: empty, 256 characters, and one with a NUL inside (the length argument keeps
    // the NUL).
    for (const std::string& bad : {std::string(), std::string(256, 'm'), std::string("a\0b", 3)}) {
        EXPECT_EQ(registerWindowMessage(bad), 0u);
        EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(ModalLoop, EndsByEndModalByPredicateOrByQuit) {
    constexpr uint32_t kEnd = WM_USER + 1;
    constexpr uint32_t kTick = WM_USER + 2;
    int ticks = 0;
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        // The wParam of kEnd becomes the value runModalLoop returns.
        if (message == kEnd) endModal(static_cast<int64_t>(wParam));
        if (message == kTick) ++ticks;
        return 0;
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);

    // Both messages are queued before the loop starts; the tick is dispatched first, so ticks
    // reaches 1 before the loop ends.
    postMessage(hwnd, kTick, 0, 0);
    postMessage(hwnd, kEnd, 42, 0);
    EXPECT_EQ(runModalLoop(), 42);
    EXPECT_EQ(ticks, 1);

    // endModal from inside a send served while the loop waits.
    std::thread sender([&] { sendMessage(hwnd, kEnd, 43, 0); });
    EXPECT_EQ(runModalLoop(), 43);
    sender.join();

    ticks = 0;
    // The predicate ends the loop after the fourth tick with result 0, leaving the fifth tick
    // queued.
    for (int i = 0; i < 5; ++i) postMessage(hwnd, kTick, 0, 0);
    EXPECT_EQ(runModalLoop([&] { return ticks == 4; }), 0);
    EXPECT_EQ(ticks, 4);

    // The quit comes after the message left over, and is there again for the outer loop.
    postQuitMessage(9);
    EXPECT_EQ(runModalLoop(), -1);
    EXPECT_EQ(ticks, 5);
    Msg msg;
    EXPECT_FALSE(getMessage(msg));
    EXPECT_EQ(msg.wParam, 9u);
    destroyWindow(hwnd);
}

TEST(MessageBoxTest, HeadlessAnswersTheFirstButtonAndABackendTakesOver) {
    struct Case {
        uint32_t type;
        int32_t answer;
    };
    // With no backend, each box type answers its first button; an icon flag does not change the
    // answer.
    for (const Case& c :
         {Case{MB_OK, IDOK}, Case{MB_OKCANCEL | MB_ICONQUESTION, IDOK}, Case{MB_ABORTRETRYIGNORE, IDABORT},
          Case{MB_YESNOCANCEL, IDYES}, Case{MB_YESNO, IDYES}, Case{MB_RETRYCANCEL, IDRETRY}}) {
        EXPECT_EQ(messageBox(0, "headless", "UiTest", c.type), c.answer) << c.type;
    }
    // A default answer overrides the first button until it is set back to 0.
    setMessageBoxDefaultAnswer(IDNO);
    EXPECT_EQ(messageBox(0, "headless", "UiTest", MB_YESNO), IDNO);
    setMessageBoxDefaultAnswer(0);

    struct Call {
        Hwnd hwnd;
        std::string text, caption;
        uint32_t type;
    };
    std::vector<Call> calls;
    std::vector<int32_t> answers{IDRETRY, IDCANCEL};
    // The backend answers from the list in order and returns the one it replaces.
    MessageBoxBackend previous =
        setMessageBoxBackend([&](Hwnd hwnd, std::string_view text, std::string_view caption, uint32_t type) {
            calls.push_back({hwnd, std::string(text), std::string(caption), type});
            const int32_t answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    // The owner handle, text and caption reach the backend unchanged.
    EXPECT_EQ(messageBox(0x10001, "Printer offline", "KIVCTRL", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(messageBox(0, "Again?", "KIVCTRL", MB_RETRYCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hwnd, 0x10001u);
    EXPECT_EQ(calls[0].text, "Printer offline");
    EXPECT_EQ(calls[1].caption, "KIVCTRL");
    EXPECT_EQ(calls[1].type, MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    // Restoring the previous backend brings back the headless first-button answers.
    setMessageBoxBackend(previous);
    EXPECT_EQ(messageBox(0, "headless again", "UiTest", MB_OK), IDOK);
}

}  // namespace
