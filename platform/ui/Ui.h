// Windows and messages, headless. The system's programs talk to each other through windows: the server
// has one window that clients find by class and title and send their requests to, the launcher posts it
// WM_CLOSE, programs run a message loop. This service gives them that, and nothing is ever drawn.
//
// Windows. A window handle (Hwnd) is a 32-bit number unique on the machine (among the processes that
// share the runtime directory), not only in the process: any process may find a window, ask who owns
// it and send or post to it. A window belongs to the thread
// that created it; its window procedure only ever runs on that thread.
//
// Queues. Every thread that owns windows, or that calls any function of this header that needs one,
// has a message queue. Posted messages wait in it until the thread's loop (getMessage/peekMessage) takes
// them. A sent message is different: sendMessage calls the window procedure directly when the caller
// owns the window, and otherwise blocks until the owner thread has run the procedure and returned its
// result. A thread blocked in sendMessage, getMessage, peekMessage or a modal loop still serves the
// messages sent to it, so two threads (or processes) sending to each other never deadlock.
//
// Across processes. Each process that uses this service listens on one SOCK_SEQPACKET socket in the
// runtime directory (VESK_RUNTIME_DIR; else $XDG_RUNTIME_DIR/vesk; else /tmp/vesk-<uid>; the user's
// own, or its group's: transport/RuntimeDirectory.h; the socket files are 0660 and of the directory's group).
// The sender finds the receiving process and thread from the handle. A process sends only to, and takes
// connections only from, processes of its own user or of the directory's owner (anyone, when it owns the
// directory itself): a member of the group cannot pose as the server to the others, nor reach their
// windows. Even the owner's processes take another user's messages only at windows whose class serves
// other users (kServesOtherUsers); a message to any other window is refused (a send fails with
// ERROR_ACCESS_DENIED, a post is dropped), and another user's WM_QUIT ends no loop. No process waits
// on a peer that does not read: a peer that leaves its replies unread, or posts more than its share of
// a queue, or sends what is not a frame, loses its connection, said once on standard error with its uid
// and pid. The receiver learns who sent a message from the kernel
// (SO_PEERCRED), never from the message: see currentSenderPid(). Only 32 bits of wParam and of lParam
// cross a process boundary, as on the system's home platform, where they were 32-bit values: the
// receiver gets wParam zero-extended and lParam sign-extended. WM_COPYDATA carries its bytes across (up
// to kMaxCopyData); the result of a send crosses whole. Messages whose lParam points into the sender's
// memory do not cross (WM_CREATE, WM_DEVICECHANGE with an lParam): ERROR_INVALID_PARAMETER.
//
// Failures. Functions that return a handle, a bool or a result report failures through getLastError()
// (platform/base/WinError.h and UiConstants.h): ERROR_INVALID_WINDOW_HANDLE for a handle that is no
// (longer a) window, ERROR_BROKEN_PIPE for a send whose receiving thread or process went away before it
// answered, ERROR_ACCESS_DENIED for a runtime directory the caller may not use or a receiver it does not
// trust.
//
// Time. Timers and time-outs run on the current clock (platform/base/Clock.h): with a manual clock a
// waiting loop looks at it every few milliseconds, so stepping the clock fires a timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/ui/UiConstants.h"

namespace plat {

using Hwnd = uint32_t;
using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

// A window procedure: runs on the window's thread for every message the window gets.
using WndProc = LResult (*)(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// A timer procedure (setTimer): called instead of the window procedure when the WM_TIMER is dispatched.
using TimerProc = void (*)(Hwnd hwnd, uint32_t message, uint64_t timerId, uint32_t tickCount);

// What WM_CREATE's lParam points to, valid during the call.
struct CreateStruct {
    void* createParam;  // as given to createWindow
    Hwnd parent;
    uint32_t style;
    const char* className;  // zero-terminated copies of createWindow's arguments
    const char* title;
};

// WM_COPYDATA's block: sendMessage(hwnd, WM_COPYDATA, senderHwnd, reinterpret_cast<LParam>(&block)).
// The receiver's lParam points to a block whose lpData holds cbData bytes, valid during the call: in the
// same process the sender's own block, from another process a copy. dwData is 32 bits, as on the home
// platform's 32-bit programs.
struct CopyDataStruct {
    uint32_t dwData;
    uint32_t cbData;
    void* lpData;
};
// A larger WM_COPYDATA is refused with ERROR_INVALID_PARAMETER (in the process too, so that a program
// does not work locally and fail once its peer moves to another process). One frame must fit in the
// socket's buffer; the system's own requests are 64 bytes.
inline constexpr uint32_t kMaxCopyData = 64 * 1024;

// A message as the loop sees it.
struct Msg {
    Hwnd hwnd = 0;  // 0: a thread message
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    uint32_t time = 0;  // tickCount() when it was posted
    // Who posted it when another process did, as the kernel reported that process for the connection
    // the post came over; 0 and UINT32_MAX for a message of this process. dispatchMessage hands them
    // to the window procedure as currentSenderPid/Uid/Gid.
    uint32_t senderPid = 0;
    uint32_t senderUid = UINT32_MAX;
    uint32_t senderGid = UINT32_MAX;
};

// ---- window classes (per process) ----

// Registers a class: its name (case-insensitive, 1 to 127 characters), its window procedure and the
// number of extra bytes every window of the class gets (at most 1024). Returns 0, or
// ERROR_CLASS_ALREADY_EXISTS, or ERROR_INVALID_PARAMETER.
uint32_t registerClass(std::string_view className, WndProc proc, uint32_t windowExtraBytes,
                       uint32_t classFlags = 0);
// A class flag: its windows take messages from processes of other users (the server's window, which
// judges each sender itself). Every other window of a process hears only its own user, the runtime
// directory's owner and root, and so does every message loop's WM_QUIT.
inline constexpr uint32_t kServesOtherUsers = 1;
// Removes a class: 0, ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it exist.
uint32_t unregisterClass(std::string_view className);

// ---- windows ----

// Creates a window of a registered class on the calling thread and sends it WM_CREATE (lParam: a
// CreateStruct). A WM_CREATE result of -1 fails the creation: the window is destroyed again (it gets
// WM_DESTROY) and 0 is returned with ERROR_GEN_FAILURE. Other failures return 0 with
// ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_PARAMETER (a title of more than 255 characters),
// ERROR_NOT_ENOUGH_MEMORY (the machine's window table is full) or the runtime directory's error.
// A window with no parent is a top-level window; a window starts hidden.
Hwnd createWindow(std::string_view className, std::string_view title, uint32_t style, Hwnd parent,
                  void* createParam);
// Destroys a window of the calling thread: sends it WM_DESTROY, destroys its child windows of the same
// thread, then removes it; its timers stop, and sends still waiting for it fail with
// ERROR_INVALID_WINDOW_HANDLE. false with ERROR_INVALID_WINDOW_HANDLE, or ERROR_ACCESS_DENIED when the
// window belongs to another thread. A window whose thread ends is removed without messages.
bool destroyWindow(Hwnd hwnd);
// True while `hwnd` is a window of a running process (this one or another).
bool isWindow(Hwnd hwnd);
// The id of the thread that owns the window (0 when it is none) and, when processId is given, its
// process id. Works for windows of other processes.
uint32_t getWindowThreadProcessId(Hwnd hwnd, uint32_t* processId = nullptr);
// A top-level window of any running process by class name and title, compared without regard to case;
// a null or empty class name or title matches any. 0 when there is none (ERROR_FILE_NOT_FOUND).
Hwnd findWindow(const char* className, const char* title);
// The same, among windows of processes running as user `uid` only: a program that acts on a window it
// found (a stop it posts) must not be led to one that another member of the runtime directory's group
// entered under the same class and title.
Hwnd findWindowOfUser(const char* className, const char* title, uint32_t uid);
// The same, among the windows of the runtime directory's owner only. The device server is always the
// owner's (only the owner takes its instance lock), so whoever looks for it, of any user, looks there:
// no member of the directory's group can stand in for it by entering a window under its class and title.
Hwnd findWindowOfDirectoryOwner(const char* className, const char* title);
// The parent given at creation (0 for a top-level window or an unknown handle). This process only.
Hwnd getParent(Hwnd hwnd);
// The window's title (empty for an unknown handle); works for windows of other processes.
std::string getWindowText(Hwnd hwnd);
// Changes the title of a window of this process (at most 255 characters).
bool setWindowText(Hwnd hwnd, std::string_view title);

// Window words: the class's extra bytes seen as a row of words, one per 4 bytes. `offset` is a byte
// offset, a multiple of 4 with offset + 4 <= the class's extra bytes, or GWLP_USERDATA. Each word keeps a
// full 64-bit value, so that a class that reserves 4 bytes for a pointer (as the system's classes do)
// can keep one: setWindowPtr/getWindowPtr store and read all 64 bits, setWindowLong/getWindowLong the low
// 32 (setWindowLong zero-extends into the word). The set functions return the previous value. A bad
// offset or handle gives 0 with ERROR_INVALID_INDEX or ERROR_INVALID_WINDOW_HANDLE. This process only;
// any thread may use them.
int32_t getWindowLong(Hwnd hwnd, int32_t offset);
int32_t setWindowLong(Hwnd hwnd, int32_t offset, int32_t value);
void* getWindowPtr(Hwnd hwnd, int32_t offset);
void* setWindowPtr(Hwnd hwnd, int32_t offset, void* value);

// Show state, recorded only (nothing is drawn). Returns whether the window was visible before.
// SW_HIDE hides it; every other command shows it (SW_MINIMIZE and SW_SHOWMINIMIZED as minimised).
bool showWindow(Hwnd hwnd, int32_t command);
bool isWindowVisible(Hwnd hwnd);
// The calling thread's active window: the top-level window it showed last that is still shown (a window
// that is hidden or destroyed hands the part back to the one active before it), 0 when none is. A dialog
// a component shows for the program (its owner) takes this window as owner.
Hwnd getActiveWindow();
// The last command given to showWindow, -1 when none was (tests look at it).
int32_t getShowCommand(Hwnd hwnd);
// Nothing to paint: true for a window of this process.
bool updateWindow(Hwnd hwnd);

// The default handling: WM_CLOSE destroys the window, WM_QUERYENDSESSION answers 1, anything else 0.
LResult defWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);

// ---- messages ----

// Makes sure the calling thread has a message queue (getMessage and the others make one themselves).
// Returns the calling thread's id.
uint32_t ensureMessageQueue();

// Posts a message to the queue of the window's thread and returns at once, in this process or another
// (across processes fire-and-forget: it is not known whether the receiver still took it). hwnd 0 posts
// to the calling thread. false with ERROR_INVALID_WINDOW_HANDLE, ERROR_MESSAGE_SYNC_ONLY for
// WM_COPYDATA, or ERROR_NOT_ENOUGH_QUOTA when the queue is full (10,000 messages, or the socket's buffer).
bool postMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// Posts as postMessage, but only while the window is one of process `pid` started at `startTime` (as
// ProcessIdentity tells it): the window's owner is looked up once, for the check and the post alike, so
// that a handle that passed to another process meanwhile never carries the message there. false with
// ERROR_INVALID_WINDOW_HANDLE when the window is not that process's (any more).
bool postMessageToProcess(Hwnd hwnd, uint32_t pid, uint64_t startTime, uint32_t message, WParam wParam,
                          LParam lParam);
// Posts a thread message (hwnd 0) to a thread of this process that has a queue; false with
// ERROR_INVALID_THREAD_ID when it has none.
bool postThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam);
// Asks the calling thread's loop to end: once no posted message is left, getMessage returns false with a
// WM_QUIT message whose wParam is `exitCode`.
void postQuitMessage(int32_t exitCode);

// Takes the next message of the calling thread's queue, waiting for one; sent messages are served
// meanwhile, and WM_TIMER is made when a timer is due and nothing else is waiting. `filter` (a window),
// `first` and `last` (a message range; both 0: all) restrict which posted messages are taken (a window
// filter leaves thread messages behind); WM_QUIT passes every filter. Returns false for WM_QUIT (msg
// holds it), else true.
bool getMessage(Msg& msg, Hwnd filter = 0, uint32_t first = 0, uint32_t last = 0);
// As getMessage without waiting: false when no message is there. PM_REMOVE takes it out of the queue,
// PM_NOREMOVE leaves it (and leaves a due timer due). Sent messages are served either way.
bool peekMessage(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, uint32_t removeFlags);
// Calls the window procedure of msg.hwnd with the message and returns its result; 0 for a thread
// message or a window that is gone (or of another thread). A WM_TIMER whose lParam is the procedure of
// one of the thread's running timers calls that procedure instead; any other WM_TIMER with an lParam
// calls nothing.
LResult dispatchMessage(const Msg& msg);

// Sends a message and returns the window procedure's result, or 0 on failure (getLastError(); a caller
// that must tell a 0 result from a failure uses trySendMessage). See the top of this header.
LResult sendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// The same with the outcome apart: 0 and the result, or the error number (the result is then 0).
uint32_t trySendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam, LResult& result);

// Open file descriptors may go with a sent WM_COPYDATA, so that a process can hand another user's
// process what that user could not open by name (its shared memory, say). The receiver gets duplicates
// (across processes they travel with the frame, SCM_RIGHTS); the sender keeps its own.
inline constexpr size_t kMaxSentDescriptors = 4;
// As trySendMessage, for WM_COPYDATA only, with up to kMaxSentDescriptors descriptors:
// ERROR_INVALID_PARAMETER for another message, more descriptors or one that is not open. Another process
// gets them only when it runs as the runtime directory's owner (the server they are meant for is always
// the owner's); to any other nothing is sent, ERROR_ACCESS_DENIED.
uint32_t trySendMessageWithDescriptors(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam,
                                       std::span<const int> descriptors, LResult& result);
// While a window procedure serves a sent WM_COPYDATA: how many descriptors came with it, and one of them
// handed over to the caller, who closes it (-1 when there is none at `index`, or it was taken before).
// The procedure takes those it keeps; the rest are closed when it returns. 0 and -1 outside such a call.
size_t sentDescriptorCount();
int takeSentDescriptor(size_t index);

// True while the calling thread runs a window procedure for a message sent from another thread or
// process (not for a posted message, nor for a send of the thread to its own window).
bool inSendMessage();
// The process id, user id and group id of the sender of that message, as the kernel reported them for a
// message from another process (our own ids for one from another thread); 0 and UINT32_MAX outside such
// a call. While dispatchMessage runs the procedure for a message another process posted, they are that
// process's (the Msg's sender fields), so that a window can tell who asked for what it is told to do.
uint32_t currentSenderPid();
uint32_t currentSenderUid();
uint32_t currentSenderGid();

// Waits for any of up to 63 sync handles (platform/sync/Sync.h) or for the calling thread's queue:
// WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) when handles[i] was signalled (the lowest index wins, and
// only that one is consumed), WAIT_OBJECT_0 + handles.size() when a message is waiting (posted or sent,
// a due timer, or a quit), WAIT_TIMEOUT, or WAIT_FAILED with getLastError(). Messages are not taken; the
// caller pumps them with peekMessage. Messages already waiting at the call count.
uint32_t msgWaitForMultipleObjects(std::span<const Handle> handles, uint32_t timeoutMs);

// ---- timers ----

// Starts (or restarts) timer `timerId` of a window of the calling thread: every `elapseMs` (at least
// USER_TIMER_MINIMUM) the loop makes a WM_TIMER with wParam = timerId and lParam = the timer procedure
// (when given, dispatchMessage calls it instead of the window procedure). A late timer fires once, not
// once per missed period. hwnd 0 makes a thread timer with a new id. Returns the timer id, 0 on failure.
uint64_t setTimer(Hwnd hwnd, uint64_t timerId, uint32_t elapseMs, TimerProc proc = nullptr);
// Stops a timer; false with ERROR_TIMER_NOT_FOUND when it does not run.
bool killTimer(Hwnd hwnd, uint64_t timerId);

// ---- registered messages ----

// The message id for a name (case-insensitive, 1 to 255 characters), 0xC000 to 0xFFFF, the same in every
// process on the machine that uses the same runtime directory. 0 on failure (getLastError()). The table
// of names is the runtime directory owner's (transport/RegisteredMessages.h): a process of a member of a
// shared directory's group that finds none of the owner's keeps its ids to itself.
uint32_t registerWindowMessage(std::string_view name);
// Opens that table now rather than at the first registration. The device server does at its start, so
// that the table is there, its own, for the processes of the group's members. 0 or an error.
uint32_t openRegisteredMessages();

// ---- modal loops and message boxes ----

// Runs a message loop on the calling thread (getMessage + dispatchMessage) until endModal is called on
// this thread, or `done` (when given, checked before each wait and after each message) returns true, or
// WM_QUIT arrives (it is posted again, so that the outer loop ends too). A thread that changes what `done`
// looks at posts the loop's thread any message (WM_NULL) to have it looked at. Returns endModal's value,
// 0 when `done` ended the loop, -1 on WM_QUIT. Loops nest; endModal ends the innermost.
int64_t runModalLoop(const std::function<bool()>& done = {});
void endModal(int64_t result);

// Shows a message box and returns the answer (IDOK, IDYES, ...). On a thread a view is attached to, the
// box is a dialog on the display and a person answers it. Headless: the caption and text go to stderr
// and the answer is the one set with setMessageBoxDefaultAnswer, or when none is set the first button of
// the type (IDOK, IDABORT, IDYES or IDRETRY).
int32_t messageBox(Hwnd hwnd, std::string_view text, std::string_view caption, uint32_t type);
using MessageBoxBackend =
    std::function<int32_t(Hwnd hwnd, std::string_view text, std::string_view caption, uint32_t type)>;
// Installs a backend for the whole process (tests record calls and script answers); an empty one
// restores the headless default. Returns the previous backend.
MessageBoxBackend setMessageBoxBackend(MessageBoxBackend backend);
// The headless answer; 0 goes back to the first button of each type.
void setMessageBoxDefaultAnswer(int32_t answer);

// ---- the runtime directory ----

// The directory this process's socket and the machine-wide tables live in (transport/RuntimeDirectory.h),
// created when missing. Fixed at the first use in a process. Empty with `error` set when it cannot be
// used (ERROR_ACCESS_DENIED for a directory that is not acceptable).
std::filesystem::path uiRuntimeDirectory(uint32_t* error = nullptr);

// Why this process's runtime directory was refused, for a program to say so: the error (0 when it was
// not refused), the directory and the reason in words, e.g. "is writable by every user (mode 0777)".
struct RuntimeDirectoryRefusal {
    uint32_t error = 0;
    std::filesystem::path path;
    std::string reason;
};
RuntimeDirectoryRefusal uiRuntimeDirectoryRefusal();

}  // namespace plat
