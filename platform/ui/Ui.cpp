// Windows and messages: the functions of Ui.h over the process's window table, the thread queues and
// the machine-wide directory.
#include "platform/ui/Ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/ThreadQueue.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/WindowTable.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/Frame.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RegisteredMessages.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat {

using ui::SendContext;
using ui::ThreadQueue;
using ui::Window;
using ui::WindowDirectory;
using ui::WindowOwner;
using ui::WindowTable;

namespace {

bool fail(uint32_t error) {
    setLastError(error);
    return false;
}

std::shared_ptr<Window> localWindow(Hwnd hwnd) {
    return hwnd ? WindowTable::get().find(hwnd) : nullptr;
}

// The owner of a window of another process, from the directory (`kept`: see WindowDirectory::owner).
bool remoteOwner(Hwnd hwnd, WindowOwner& owner, bool kept = false) {
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    return hwnd && directory && directory->owner(hwnd, owner, kept) &&
           owner.pid != ui::ProcessIdentity::selfPid();
}

// Maps a byte offset to one stored word. GWLP_USERDATA is checked first, so it passes whatever the
// class's extra bytes are. Any other offset must be non-negative, a multiple of 4 and end within
// extraBytes: with extraBytes 12, offset 8 gives words[2] (8 + 4 = 12), while offset 12 fails (16
// > 12) with ERROR_INVALID_INDEX.
std::atomic<uint64_t>* windowWord(Window& window, int32_t offset) {
    if (offset == GWLP_USERDATA) return &window.userData;
    if (offset < 0 || offset % 4 != 0 || static_cast<uint32_t>(offset) + 4 > window.cls->extraBytes) {
        setLastError(ERROR_INVALID_INDEX);
        return nullptr;
    }
    return &window.words[static_cast<size_t>(offset) / 4];
}

// Shared by the four get/set functions below. On a bad window or offset it returns 0 with the last
// error set, so a stored 0 looks the same to a caller unless it checks the last error. With store
// it returns the old value.
uint64_t exchangeWord(Hwnd hwnd, int32_t offset, uint64_t value, bool store) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    if (!window) return fail(ERROR_INVALID_WINDOW_HANDLE);
    std::atomic<uint64_t>* word = windowWord(*window, offset);
    if (!word) return 0;
    return store ? word->exchange(value) : word->load();
}

}  // namespace

// ---- classes ----

uint32_t registerClass(std::string_view className, WndProc proc, uint32_t windowExtraBytes,
                       uint32_t classFlags) {
    return WindowTable::get().registerClass(className, proc, windowExtraBytes, classFlags);
}

uint32_t unregisterClass(std::string_view className) {
    return WindowTable::get().unregisterClass(className);
}

// ---- windows ----

Hwnd createWindow(std::string_view className, std::string_view title, uint32_t style, Hwnd parent,
                  void* createParam) {
    auto cls = WindowTable::get().findClass(className);
    if (!cls) return fail(ERROR_CANNOT_FIND_WND_CLASS);
    if (title.size() > ui::kMaxTitle || title.find('\0') != std::string_view::npos) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    // Without our socket nobody could reach a window that everybody can find.
    if (directory) ui::Endpoint::get(error);
    if (error != 0) return fail(error);
    ThreadQueue& queue = ThreadQueue::current();
    Hwnd hwnd = 0;
    // The directory hands out the handle, so the window is findable by other processes before it
    // is in this process's table or has had WM_CREATE.
    if ((error = directory->add(cls->name, title, parent == 0, queue.threadId(), hwnd)) != 0)
        return fail(error);
    auto window = std::make_shared<Window>(hwnd, cls, queue.threadId(), parent, style);
    WindowTable::get().insert(window);
    queue.windowCreated();

    const std::string titleText(title);
    CreateStruct create{createParam, parent, style, cls->name.c_str(), titleText.c_str()};
    // A procedure that answers WM_CREATE with -1 refuses creation. The window is destroyed again,
    // which also removes it from the table and the directory, and the caller gets 0.
    if (window->call(WM_CREATE, 0, reinterpret_cast<LParam>(&create)) == -1) {
        destroyWindow(hwnd);
        return fail(ERROR_GEN_FAILURE);
    }
    return hwnd;
}

namespace {
// Per thread, because only windows owned by the calling thread ever become active here
// (followActive checks the owner).
thread_local Hwnd tActiveWindow = 0;

// A top-level window of the calling thread shown (or hidden, or going): the thread's active window follows.
void followActive(Window& window, bool shown) {
    // Child windows and windows of other threads leave the active window alone.
    if (window.parent != 0 || window.ownerTid != currentThreadId()) return;
    // Each window remembers what was active before it. With A active, showing B sets
    // B.previousActive = A and makes B active. Hiding B then makes A active again, but only if A
    // is still visible; otherwise no window is active.
    if (shown && tActiveWindow != window.hwnd) {
        window.previousActive = tActiveWindow;
        tActiveWindow = window.hwnd;
    } else if (!shown && tActiveWindow == window.hwnd) {
        const Hwnd before = window.previousActive;
        tActiveWindow = before != 0 && isWindowVisible(before) ? before : 0;
    }
}
}  // namespace

// Only the owning thread may destroy a window. The order matters: the procedure gets WM_DESTROY
// while the window is still in the table and directory. Same-thread children go next, then the
// queue's, the table's and the directory's records.
bool destroyWindow(Hwnd hwnd) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    if (!window) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (window->ownerTid != currentThreadId()) return fail(ERROR_ACCESS_DENIED);
    // A repeated call returns at once, so the window is not torn down twice.
    if (window->destroying) return true;  // destroyWindow from its own WM_DESTROY
    window->destroying = true;
    followActive(*window, false);
    window->call(WM_DESTROY, 0, 0);
    if (auto view = attachedView()) view->windowDestroyed(hwnd);
    for (const auto& child : WindowTable::get().childrenOf(hwnd)) {
        // Children owned by another thread fail the owner check here and are left as they are.
        if (child->ownerTid == window->ownerTid) destroyWindow(child->hwnd);
    }
    ThreadQueue::current().windowDestroyed(hwnd);
    WindowTable::get().remove(hwnd);
    uint32_t error = 0;
    if (WindowDirectory* directory = WindowDirectory::get(error)) directory->remove(hwnd);
    return true;
}

bool isWindow(Hwnd hwnd) {
    // A window of this process answers from the table alone. One of another process also needs its
    // directory entry and a live owner, checked by pid together with its start time.
    if (localWindow(hwnd)) return true;
    WindowOwner owner;
    return remoteOwner(hwnd, owner) && ui::ProcessIdentity::isAlive(owner.pid, owner.startTime);
}

uint32_t getWindowThreadProcessId(Hwnd hwnd, uint32_t* processId) {
    // Cleared first, so a failed lookup never leaves a stale process id behind.
    if (processId) *processId = 0;
    if (std::shared_ptr<Window> window = localWindow(hwnd)) {
        if (processId) *processId = ui::ProcessIdentity::selfPid();
        return window->ownerTid;
    }
    WindowOwner owner;
    if (!remoteOwner(hwnd, owner) || !ui::ProcessIdentity::isAlive(owner.pid, owner.startTime)) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    if (processId) *processId = owner.pid;
    return owner.tid;
}

Hwnd findWindow(const char* className, const char* title) {
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    if (!directory) return fail(error);
    const Hwnd hwnd = directory->find(className, title);
    if (!hwnd) setLastError(ERROR_FILE_NOT_FOUND);
    return hwnd;
}

Hwnd findWindowOfUser(const char* className, const char* title, uint32_t uid) {
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    if (!directory) return fail(error);
    const Hwnd hwnd = directory->find(className, title, &uid);
    if (!hwnd) setLastError(ERROR_FILE_NOT_FOUND);
    return hwnd;
}

// The directory is opened here only to report its error. On success the search is limited to
// windows of the directory's owning user.
Hwnd findWindowOfDirectoryOwner(const char* className, const char* title) {
    uint32_t error = 0;
    if (!WindowDirectory::get(error)) return fail(error);
    return findWindowOfUser(className, title, ui::RuntimeDirectory::owner());
}

Hwnd getParent(Hwnd hwnd) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    return window ? window->parent : 0;
}

// Titles are read from the directory, so this works for windows of other processes too. On failure
// it returns an empty string and sets the last error.
std::string getWindowText(Hwnd hwnd) {
    std::string title;
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    if (!directory || !hwnd || !directory->title(hwnd, title)) setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return title;
}

bool setWindowText(Hwnd hwnd, std::string_view title) {
    if (!localWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (title.size() > ui::kMaxTitle || title.find('\0') != std::string_view::npos) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    // The title is kept in the directory, so other processes read the new title. The view is told
    // only once the store succeeded.
    if (!directory || !directory->setTitle(hwnd, title)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    viewWindowChanged(hwnd);
    return true;
}

int32_t getWindowLong(Hwnd hwnd, int32_t offset) {
    return static_cast<int32_t>(exchangeWord(hwnd, offset, 0, false));
}

int32_t setWindowLong(Hwnd hwnd, int32_t offset, int32_t value) {
    // The value is zero-extended to 64 bits: -1 is stored as 0xFFFFFFFF and read back as -1 by the
    // int32_t cast in getWindowLong.
    return static_cast<int32_t>(exchangeWord(hwnd, offset, static_cast<uint32_t>(value), true));
}

void* getWindowPtr(Hwnd hwnd, int32_t offset) {
    return reinterpret_cast<void*>(exchangeWord(hwnd, offset, 0, false));
}

void* setWindowPtr(Hwnd hwnd, int32_t offset, void* value) {
    return reinterpret_cast<void*>(exchangeWord(hwnd, offset, reinterpret_cast<uint64_t>(value), true));
}

Hwnd getActiveWindow() {
    // The thread-local value can name a window hidden or destroyed since, so visibility is checked
    // again on each read.
    return tActiveWindow != 0 && isWindowVisible(tActiveWindow) ? tActiveWindow : 0;
}

bool showWindow(Hwnd hwnd, int32_t command) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    if (!window) return fail(ERROR_INVALID_WINDOW_HANDLE);
    window->showCommand.store(command);
    // Every command other than SW_HIDE counts as shown. The return value is the visibility before
    // this call, not success.
    const bool was = window->visible.exchange(command != SW_HIDE);
    followActive(*window, command != SW_HIDE);
    if (auto view = attachedView()) view->windowShown(hwnd, command);
    return was;
}

bool isWindowVisible(Hwnd hwnd) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    return window && window->visible.load();
}

int32_t getShowCommand(Hwnd hwnd) {
    std::shared_ptr<Window> window = localWindow(hwnd);
    return window ? window->showCommand.load() : -1;
}

bool updateWindow(Hwnd hwnd) {
    return localWindow(hwnd) ? true : fail(ERROR_INVALID_WINDOW_HANDLE);
}

LResult defWindowProc(Hwnd hwnd, uint32_t message, WParam, LParam) {
    switch (message) {
        // Closing destroys the window, and agreeing to end the session answers 1; every other
        // message gets 0.
        case WM_CLOSE:
            destroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return 1;
        default:
            return 0;
    }
}

// ---- messages ----

uint32_t ensureMessageQueue() {
    return ThreadQueue::current().threadId();
}

bool postMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    // WM_COPYDATA points at caller memory that must stay valid until it is handled, so it may only
    // be sent, never posted.
    if (message == WM_COPYDATA) return fail(ERROR_MESSAGE_SYNC_ONLY);
    // A window handle of 0 posts to the calling thread as a thread message.
    if (hwnd == 0) return postThreadMessage(ThreadQueue::current().threadId(), message, wParam, lParam);
    // Stays ERROR_INVALID_WINDOW_HANDLE when the window is unknown or its owning thread has no
    // queue any more.
    uint32_t error = ERROR_INVALID_WINDOW_HANDLE;
    WindowOwner owner;
    if (std::shared_ptr<Window> window = localWindow(hwnd)) {
        if (auto queue = ThreadQueue::find(window->ownerTid)) {
            error = queue->post(Msg{hwnd, message, wParam, lParam, tickCount()});
        }
    } else if (remoteOwner(hwnd, owner)) {
        // Only messages that crossesProcesses allows for this lParam may leave the process; the
        // rest fail with ERROR_INVALID_PARAMETER.
        error = ui::crossesProcesses(message, lParam)
                    ? ThreadQueue::current().postToProcess(owner, hwnd, message, wParam, lParam)
                    : ERROR_INVALID_PARAMETER;
    }
    return error == 0 ? true : fail(error);
}

bool postMessageToProcess(Hwnd hwnd, uint32_t pid, uint64_t startTime, uint32_t message, WParam wParam,
                          LParam lParam) {
    if (message == WM_COPYDATA) return fail(ERROR_MESSAGE_SYNC_ONLY);
    if (hwnd == 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // For our own pid the start time must be ours too, and the window must be in our table. The
    // post then takes the ordinary local path.
    if (pid == ui::ProcessIdentity::selfPid()) {
        if (startTime != ui::ProcessIdentity::selfStartTime() || !localWindow(hwnd))
            return fail(ERROR_INVALID_WINDOW_HANDLE);
        return postMessage(hwnd, message, wParam, lParam);
    }
    WindowOwner owner;
    // The directory's owner must match both the given pid and start time and still be alive.
    // Otherwise the window is reported invalid, even if it exists under another owner.
    if (!remoteOwner(hwnd, owner) || owner.pid != pid || owner.startTime != startTime ||
        !ui::ProcessIdentity::isAlive(pid, startTime))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (!ui::crossesProcesses(message, lParam)) return fail(ERROR_INVALID_PARAMETER);
    const uint32_t error = ThreadQueue::current().postToProcess(owner, hwnd, message, wParam, lParam);
    return error == 0 ? true : fail(error);
}

bool postThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_COPYDATA) return fail(ERROR_MESSAGE_SYNC_ONLY);
    auto queue = ThreadQueue::find(threadId);
    if (!queue) return fail(ERROR_INVALID_THREAD_ID);
    const uint32_t error = queue->post(Msg{0, message, wParam, lParam, tickCount()});
    // A post with no window can only fail on the thread, so the queue's invalid-window error is
    // reported as an invalid thread id.
    return error == 0 ? true : fail(error == ERROR_INVALID_WINDOW_HANDLE ? ERROR_INVALID_THREAD_ID : error);
}

void postQuitMessage(int32_t exitCode) {
    ThreadQueue::current().quit(exitCode);
}

bool getMessage(Msg& msg, Hwnd filter, uint32_t first, uint32_t last) {
    // Waits until a message arrives and removes it. It returns false only for WM_QUIT, which ends
    // the usual get/dispatch loop.
    ThreadQueue::current().get(msg, filter, first, last, true, true);
    return msg.message != WM_QUIT;
}

bool peekMessage(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, uint32_t removeFlags) {
    // Never waits. A message is removed only when PM_REMOVE is among the flags.
    return ThreadQueue::current().get(msg, filter, first, last, false, (removeFlags & PM_REMOVE) != 0);
}

LResult dispatchMessage(const Msg& msg) {
    // While a posted message is handled, inSendMessage reports false and the sender ids come from
    // the message. No sent descriptors are available.
    ThreadQueue::ContextScope posted({false, msg.senderPid, msg.senderUid, msg.senderGid, nullptr});
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        // Called only when it is the procedure of one of our running timers: anyone may post a
        // WM_TIMER, and its lParam must never be taken for code on its word.
        TimerProc proc = ThreadQueue::current().timerProc(msg.hwnd, msg.wParam);
        if (proc && reinterpret_cast<LParam>(proc) == msg.lParam)
            proc(msg.hwnd, WM_TIMER, msg.wParam, tickCount());
        return 0;
    }
    std::shared_ptr<Window> window = localWindow(msg.hwnd);
    // A message for a window that is unknown or belongs to another thread is dropped with result
    // 0, and no procedure is called.
    if (!window || window->ownerTid != currentThreadId()) return 0;
    return window->call(msg.message, msg.wParam, msg.lParam);
}

namespace {

uint32_t send(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam, std::span<const int> descriptors,
              LResult& result) {
    result = 0;
    // Checked before any path is taken, so the same limits hold for a send to our own window as
    // for one that crosses processes.
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const CopyDataStruct*>(lParam);
        if (!copy || copy->cbData > kMaxCopyData || (copy->cbData != 0 && !copy->lpData)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    if (std::shared_ptr<Window> window = localWindow(hwnd)) {
        ThreadQueue& self = ThreadQueue::current();
        if (window->ownerTid == self.threadId()) {
            // To our own window: the procedure sees the descriptors as it would from anyone else.
            ui::SentDescriptors copies;
            for (int fd : descriptors) {
                // Each descriptor is duplicated close-on-exec, so a procedure that takes one owns
                // its copy and the caller's descriptor stays open. If one duplication fails, the
                // send fails before the procedure runs.
                const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (copy < 0) return errorFromErrno(errno);
                copies.add(copy);
            }
            SendContext context = ThreadQueue::context();
            // When nothing is sent, the descriptors of an enclosing send stay in view.
            context.descriptors = descriptors.empty() ? context.descriptors : &copies;
            ThreadQueue::ContextScope scope(context);
            result = window->call(message, wParam, lParam);
            return 0;
        }
        auto receiver = ThreadQueue::find(window->ownerTid);
        if (!receiver) return ERROR_INVALID_WINDOW_HANDLE;
        // Another thread of this process: the send goes through that thread's queue.
        return self.sendToThread(receiver, hwnd, message, wParam, lParam, result, descriptors);
    }
    // Every request goes this way: its owner as we last read it, without a system call to ask whether
    // its file changed since. The receiver answers only for a window of its own, so an owner that no
    // longer holds it fails the send; then the file is checked and, when another holds the window now,
    // the send goes to it, as long as nothing was handled (refused, or never delivered).
    WindowOwner owner;
    if (!remoteOwner(hwnd, owner, true)) return ERROR_INVALID_WINDOW_HANDLE;
    if (!ui::crossesProcesses(message, lParam)) return ERROR_INVALID_PARAMETER;
    ThreadQueue& self = ThreadQueue::current();
    bool delivered = false;
    const uint32_t error =
        self.sendToProcess(owner, hwnd, message, wParam, lParam, result, descriptors, &delivered);
    if (error == 0) return 0;
    WindowOwner now;
    if (!remoteOwner(hwnd, now)) return ERROR_INVALID_WINDOW_HANDLE;
    // The owner is unchanged if pid, thread and start time all match; then the first error stands.
    const bool same = now.pid == owner.pid && now.tid == owner.tid && now.startTime == owner.startTime;
    // Once the receiver handled the message, the send is not repeated. The exception is an
    // invalid-window refusal, which means the old owner no longer held the window.
    if (same || (delivered && error != ERROR_INVALID_WINDOW_HANDLE)) return error;
    // At most one retry, to the current owner, without tracking delivery.
    return self.sendToProcess(now, hwnd, message, wParam, lParam, result, descriptors);
}

}  // namespace

uint32_t trySendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam, LResult& result) {
    return send(hwnd, message, wParam, lParam, {}, result);
}

uint32_t trySendMessageWithDescriptors(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam,
                                       std::span<const int> descriptors, LResult& result) {
    result = 0;
    // Descriptors ride only on WM_COPYDATA, up to kMaxSentDescriptors of them.
    if (message != WM_COPYDATA || descriptors.size() > kMaxSentDescriptors) return ERROR_INVALID_PARAMETER;
    for (int fd : descriptors) {
        // F_GETFD fails on a descriptor that is not open, so a closed or never-opened number is
        // refused before anything is sent.
        if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return ERROR_INVALID_PARAMETER;
    }
    return send(hwnd, message, wParam, lParam, descriptors, result);
}

LResult sendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    LResult result = 0;
    const uint32_t error = trySendMessage(hwnd, message, wParam, lParam, result);
    // On failure the caller still gets result 0, and only the last error tells it apart from a
    // real 0 answer.
    if (error != 0) setLastError(error);
    return result;
}

bool inSendMessage() {
    return ThreadQueue::context().inSend;
}
uint32_t currentSenderPid() {
    return ThreadQueue::context().pid;
}
uint32_t currentSenderUid() {
    return ThreadQueue::context().uid;
}
uint32_t currentSenderGid() {
    return ThreadQueue::context().gid;
}

// Outside a send, or in a send that carried none, this is 0.
size_t sentDescriptorCount() {
    const ui::SentDescriptors* descriptors = ThreadQueue::context().descriptors;
    return descriptors ? descriptors->count() : 0;
}

int takeSentDescriptor(size_t index) {
    ui::SentDescriptors* descriptors = ThreadQueue::context().descriptors;
    // Returns -1 when the current message carried no descriptors, as with any posted message.
    return descriptors ? descriptors->take(index) : -1;
}

uint32_t msgWaitForMultipleObjects(std::span<const Handle> handles, uint32_t timeoutMs) {
    return ThreadQueue::current().msgWait(handles, timeoutMs);
}

// ---- timers ----

uint64_t setTimer(Hwnd hwnd, uint64_t timerId, uint32_t elapseMs, TimerProc proc) {
    std::shared_ptr<ThreadQueue> queue;
    if (hwnd == 0) {
        // A thread timer always goes on the calling thread's queue. A window timer goes on the
        // queue of the thread that owns the window, whichever thread sets it.
        queue = ThreadQueue::current().shared_from_this();
    } else if (std::shared_ptr<Window> window = localWindow(hwnd)) {
        queue = ThreadQueue::find(window->ownerTid);
    }
    if (!queue) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return queue->setTimer(hwnd, timerId, elapseMs, proc);
}

bool killTimer(Hwnd hwnd, uint64_t timerId) {
    std::shared_ptr<ThreadQueue> queue;
    if (hwnd == 0) {
        // Looks the queue up rather than taking current(), and a missing queue is reported as an
        // unknown timer.
        queue = ThreadQueue::find(currentThreadId());
    } else if (std::shared_ptr<Window> window = localWindow(hwnd)) {
        queue = ThreadQueue::find(window->ownerTid);
    }
    // A missing window, a missing queue and a timer that is not there all give
    // ERROR_TIMER_NOT_FOUND.
    return queue && queue->killTimer(hwnd, timerId) ? true : fail(ERROR_TIMER_NOT_FOUND);
}

// ---- registered messages ----

uint32_t registerWindowMessage(std::string_view name) {
    uint32_t error = 0;
    ui::RegisteredMessages* table = ui::RegisteredMessages::get(error);
    uint32_t id = 0;
    // The error comes either from opening the table or from looking up the name. In both cases the
    // id returned is 0 with the last error set.
    if (table) error = table->idOf(name, id);
    if (error != 0) setLastError(error);
    return id;
}

uint32_t openRegisteredMessages() {
    uint32_t error = 0;
    // Only opens the table, so a caller can learn early whether registered messages will work; the
    // error is returned instead of set.
    ui::RegisteredMessages::get(error);
    return error;
}

// ---- the runtime directory ----

RuntimeDirectoryRefusal uiRuntimeDirectoryRefusal() {
    uint32_t error = 0;
    // The directory is asked for first, so the refusal read next reflects an attempt to open it.
    ui::RuntimeDirectory::get(error);
    return ui::RuntimeDirectory::refusal();
}

std::filesystem::path uiRuntimeDirectory(uint32_t* error) {
    uint32_t status = 0;
    std::filesystem::path path = ui::RuntimeDirectory::get(status);
    // The error pointer is optional, and the path is returned whatever the status was.
    if (error) *error = status;
    return path;
}

}  // namespace plat
