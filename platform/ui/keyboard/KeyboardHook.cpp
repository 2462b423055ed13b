#include "platform/ui/keyboard/KeyboardHook.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/keyboard/EvdevKeySource.h"
#include "platform/ui/keyboard/SimulatedKeySource.h"

namespace plat {
namespace {

struct HookEntry {
    Hhook id = 0;
    HookProc proc = nullptr;
    uint32_t threadId = 0;
    uint32_t processId = 0;
};

// How long the keyboard thread waits on its source before it looks whether it should stop.
constexpr uint32_t kPollMs = 100;
// At process exit the keyboard thread may be inside a hook procedure that never returns (a runtime
// shutting down under it): it is left to end with the process after this long.
constexpr auto kExitGrace = std::chrono::seconds(1);

std::unique_ptr<KeySource> defaultKeySource() {
    const char* wanted = std::getenv("VESK_KEY_SOURCE");
    if (wanted == nullptr || std::string_view(wanted) != "simulated") {
        if (auto keyboard = EvdevKeySource::openSystemKeyboard()) return keyboard;
    }
    return std::make_unique<SimulatedKeySource>();
}

class KeyboardState {
  public:
    ~KeyboardState() { stopThread(true); }

    Hhook install(HookProc proc, uint32_t threadId) {
        std::lock_guard lock(mutex_);
        const Hhook id = ++lastId_;
        chain_.insert(chain_.begin(), {id, proc, threadId, currentProcessId()});
        if (!running_) startThreadLocked();
        return id;
    }

    bool remove(Hhook hook) {
        std::unique_lock lock(mutex_);
        const auto it =
            std::find_if(chain_.begin(), chain_.end(), [&](const HookEntry& e) { return e.id == hook; });
        if (it == chain_.end()) return false;
        chain_.erase(it);
        const bool last = chain_.empty();
        lock.unlock();
        if (last) stopThread(false);
        return true;
    }

    // The first hook after `after` (0: from the head) that applies to the calling thread of this process.
    HookProc next(Hhook after, bool& found) {
        std::lock_guard lock(mutex_);
        auto it = chain_.begin();
        if (after != 0) {
            it =
                std::find_if(chain_.begin(), chain_.end(), [&](const HookEntry& e) { return e.id == after; });
            found = it != chain_.end();
            if (!found) return nullptr;
            ++it;
        } else {
            found = true;
        }
        const uint32_t process = currentProcessId();
        const uint32_t thread = currentThreadId();
        for (; it != chain_.end(); ++it) {
            if (it->processId == process && (it->threadId == 0 || it->threadId == thread)) return it->proc;
        }
        return nullptr;
    }

    KeySource& source() {
        std::lock_guard lock(mutex_);
        return sourceLocked();
    }

    void replaceSource(std::unique_ptr<KeySource> source) {
        bool wasRunning = false;
        {
            std::lock_guard lock(mutex_);
            wasRunning = running_;
        }
        if (wasRunning) stopThread(false);
        std::lock_guard lock(mutex_);
        source_ = std::move(source);
        if (wasRunning && !chain_.empty() && !running_) startThreadLocked();
    }

  private:
    KeySource& sourceLocked() {
        if (!source_) source_ = defaultKeySource();
        return *source_;
    }

    void startThreadLocked() {
        KeySource& source = sourceLocked();
        auto run = std::make_shared<Run>();
        run_ = run;
        running_ = true;
        thread_ = std::thread([this, run, &source] {
            while (!run->stop.load()) {
                KeyStroke stroke;
                if (source.nextStroke(stroke, kPollMs) && !run->stop.load()) dispatchKeyStroke(stroke);
            }
            std::lock_guard lock(run->mutex);
            run->finished = true;
            run->done.notify_all();
        });
    }

    // Stops the keyboard thread and waits for it, unless it is the calling thread (a hook procedure
    // removing the last hook): then it ends on its own once the procedure returns.
    void stopThread(bool atExit) {
        std::thread thread;
        std::shared_ptr<Run> run;
        KeySource* source = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            running_ = false;
            thread = std::move(thread_);
            run = std::move(run_);
            source = source_.get();
        }
        run->stop.store(true);
        if (source != nullptr) source->interrupt();
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        std::unique_lock lock(run->mutex);
        const bool ended = atExit ? run->done.wait_for(lock, kExitGrace, [&] { return run->finished; })
                                  : (run->done.wait(lock, [&] { return run->finished; }), true);
        lock.unlock();
        if (ended)
            thread.join();
        else
            thread.detach();
    }

    struct Run {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    std::mutex mutex_;
    std::vector<HookEntry> chain_;  // newest first
    Hhook lastId_ = 0;
    std::unique_ptr<KeySource> source_;
    std::thread thread_;
    std::shared_ptr<Run> run_;
    bool running_ = false;
};

KeyboardState& state() {
    static KeyboardState s;
    return s;
}

}  // namespace

Hhook setWindowsHookEx(int32_t idHook, HookProc proc, const void* /*module*/, uint32_t threadId) {
    if (idHook != WH_KEYBOARD || proc == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return state().install(proc, threadId);
}

bool unhookWindowsHookEx(Hhook hook) {
    if (hook == 0 || !state().remove(hook)) {
        setLastError(ERROR_INVALID_HOOK_HANDLE);
        return false;
    }
    return true;
}

LResult callNextHookEx(Hhook hook, int32_t code, WParam wParam, LParam lParam) {
    bool found = false;
    const HookProc proc = state().next(hook, found);
    if (proc == nullptr) return 0;
    return proc(code, wParam, lParam);
}

LParam keyStrokeLParam(const KeyStroke& stroke) {
    uint32_t bits = stroke.repeat;
    bits |= static_cast<uint32_t>(stroke.scanCode) << 16;
    if (stroke.extended) bits |= 1u << 24;
    if (stroke.up) bits |= 1u << 30 | 1u << 31;
    return static_cast<int32_t>(bits);
}

bool dispatchKeyStroke(const KeyStroke& stroke) {
    bool found = false;
    const HookProc first = state().next(0, found);
    if (first == nullptr) return false;
    return first(HC_ACTION, stroke.virtualKey, keyStrokeLParam(stroke)) != 0;
}

int16_t getKeyState(int32_t virtualKey) {
    if (virtualKey != VK_CAPITAL) return 0;
    return keySource().capsLockToggled() ? 1 : 0;
}

void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t /*extraInfo*/) {
    KeyStroke stroke;
    stroke.virtualKey = virtualKey;
    stroke.scanCode = scanCode;
    stroke.extended = (flags & KEYEVENTF_EXTENDEDKEY) != 0;
    stroke.up = (flags & KEYEVENTF_KEYUP) != 0;
    keySource().inject(stroke);
}

KeySource& keySource() {
    return state().source();
}

void setKeySource(std::unique_ptr<KeySource> source) {
    state().replaceSource(std::move(source));
}

}  // namespace plat
