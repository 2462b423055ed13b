#include "client/ClientApiBinding.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "core/requests/PosStatus.h"
#include "platform/base/Handle.h"
#include "platform/base/PathMap.h"
#include "platform/process/Library.h"

namespace kivclient {
namespace {

struct EntryPoints {
    decltype(&::PosClose) close = nullptr;
    decltype(&::PosErrno) posErrno = nullptr;
    decltype(&::PosInitialize) initialize = nullptr;
    decltype(&::PosIOCtl) ioctl = nullptr;
    decltype(&::PosOpen) open = nullptr;
    decltype(&::PosRead) read = nullptr;
    decltype(&::PosTerm) term = nullptr;
    decltype(&::PosVersion) version = nullptr;
    decltype(&::PosWrite) write = nullptr;
};

struct State {
    // Shared by calls in flight, exclusive while loading, unloading and terminating.
    std::shared_mutex mutex;
    plat::Handle library = plat::kNullHandle;
    EntryPoints api;
    ClientApiPolicy policy;
    std::atomic<int> lastError{0};
};

// Built on first use, so before any exit handler is registered and therefore destroyed after it ran.
State& state() {
    static State s;
    return s;
}

void setLastError(State& s, int code) {
    if (s.policy.errorSink == ErrorSink::BindingVariable)
        s.lastError.store(code, std::memory_order_relaxed);
    else
        errno = code;
}

void unloadLocked(State& s) {
    s.api = {};
    if (s.library != plat::kNullHandle) {
        plat::freeLibrary(s.library);
        s.library = plat::kNullHandle;
    }
}

template <class Fn>
bool bind(plat::Handle library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(plat::getProcAddress(library, name));
    return slot != nullptr;
}

int loadLocked(State& s) {
    if (s.library != plat::kNullHandle) return POS_SUCCESS;
    // Only the install tree's copy: never the system's library search path.
    const auto path = plat::libraryPath("kivlib32.dll");
    if (path.empty() || plat::loadLibrary(path, s.library) != 0) {
        s.library = plat::kNullHandle;
        return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    }
    EntryPoints& a = s.api;
    const plat::Handle l = s.library;
    const bool all = bind(l, "PosClose", a.close) && bind(l, "PosErrno", a.posErrno) &&
                     bind(l, "PosInitialize", a.initialize) && bind(l, "PosIOCtl", a.ioctl) &&
                     bind(l, "PosOpen", a.open) && bind(l, "PosRead", a.read) && bind(l, "PosTerm", a.term) &&
                     bind(l, "PosVersion", a.version) && bind(l, "PosWrite", a.write);
    if (!all) {
        unloadLocked(s);
        return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    }
    return POS_SUCCESS;
}

// PosTerm when bound, then unload; never loads, so it is safe at exit after the library has gone.
int termWhenBound(State& s) {
    std::unique_lock lock(s.mutex);
    if (!s.api.term) return 0;
    const int result = s.api.term();
    unloadLocked(s);
    return result;
}

// At exit the main thread's own window-layer objects (its message queue, its send context) are already
// destroyed, so the term's request to the server goes out from a thread of its own, which makes them
// anew.
void exitHandler() {
    try {
        std::thread([] { termWhenBound(state()); }).join();
    } catch (const std::system_error&) {
        // No thread to be had at exit: the server ends this client when it sees the process gone.
    }
}

// Loads on demand, calls the entry point while holding the library, and records its status on failure.
template <auto Slot, class... Args>
int callEntry(Args... args) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    if (!(s.api.*Slot)) {
        lock.unlock();
        if (loadClientApi() != POS_SUCCESS) {
            lock.lock();
            setLastError(s, POSERR_SYS_SERVICE_NOT_AVAILABLE);
            return -1;
        }
        lock.lock();
        // Terminated by another thread in between.
        if (!(s.api.*Slot)) {
            setLastError(s, POSERR_SYS_SERVICE_NOT_AVAILABLE);
            return -1;
        }
    }
    const int result = (s.api.*Slot)(args...);
    if (result < 0) setLastError(s, s.api.posErrno());
    return result;
}

}  // namespace

void setClientApiPolicy(const ClientApiPolicy& policy) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.policy = policy;
}

ClientApiPolicy clientApiPolicy() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.policy;
}

int loadClientApi() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return loadLocked(s);
}

void unloadClientApi() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    unloadLocked(s);
}

int termClientApi() {
    State& s = state();
    if (clientApiPolicy().termMode == TermMode::UnloadWhenBound) return termWhenBound(s);

    std::unique_lock lock(s.mutex);
    if (loadLocked(s) != POS_SUCCESS) {
        setLastError(s, POSERR_SYS_SERVICE_NOT_AVAILABLE);
        return -1;
    }
    const int result = s.api.term();
    if (result < 0) {
        setLastError(s, s.api.posErrno());
        return result;
    }
    unloadLocked(s);
    return result;
}

bool clientApiLoaded() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.library != plat::kNullHandle;
}

int clientApiLastError() {
    return state().lastError.load(std::memory_order_relaxed);
}

int posInitialize(const char* applicationName, const char* resourceFileName, int reserved1, int reserved2,
                  PosArg* args, int argCount) {
    const int result = callEntry<&EntryPoints::initialize>(applicationName, resourceFileName, reserved1,
                                                           reserved2, args, argCount);
    // Once per successful initialize; the handler finds PosTerm unbound after an earlier term.
    if (result >= 0 && clientApiPolicy().registerExitHandler) {
        const int saved = errno;  // a success leaves the error number as it was
        std::atexit(exitHandler);
        errno = saved;
    }
    return result;
}

int posOpen(const char* deviceName, const char* deviceClassName, PosArg* args, int argCount) {
    return callEntry<&EntryPoints::open>(deviceName, deviceClassName, args, argCount);
}

int posIOCtl(int handle, int request, PosArg* args, int argCount) {
    return callEntry<&EntryPoints::ioctl>(handle, request, args, argCount);
}

int posRead(int handle, void* buffer, int length) {
    return callEntry<&EntryPoints::read>(handle, buffer, length);
}

int posWrite(int handle, const void* buffer, int length) {
    return callEntry<&EntryPoints::write>(handle, buffer, length);
}

int posClose(int handle) {
    return callEntry<&EntryPoints::close>(handle);
}

int posVersion(int* version, int* release, int* modification) {
    return callEntry<&EntryPoints::version>(version, release, modification);
}

}  // namespace kivclient
