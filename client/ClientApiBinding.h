// Run-time binding of the client device API: programs that are clients of the device server call these
// wrappers instead of linking kivlib32, so that they start, and report status 337, on a machine where
// the device service is not installed. The library is loaded on the first call, by absolute path from
// the install tree's dll directory only, and its nine entry points are looked up by name.
//
// Each wrapper has the arguments and result of its entry point. A negative result is returned unchanged
// and the entry point's status (PosErrno) becomes the last error; when the library is missing or lacks
// an entry point, the wrapper returns -1 with last error 337 and nothing stays loaded.
//
// Thread safety: loading and unloading happen under a lock, and calls in flight hold the library, so
// termClientApi never unloads it under a running call.
#pragma once

#include "client/kivlib32.h"

namespace kivclient {

// Where a wrapper puts the last error.
enum class ErrorSink {
    CRuntimeErrno,    // the C runtime's errno of the calling thread
    BindingVariable,  // one variable of the program, read through clientApiLastError()
};

// How termClientApi behaves.
enum class TermMode {
    // PosTerm bound: call it, unload, return its result; not bound: return 0 and load nothing.
    UnloadWhenBound,
    // Load when not loaded; a negative result sets the last error and keeps the library loaded;
    // unload only after a result of 0 or more.
    LoadAndKeepOnFailure,
};

// The differences between the programs' uses of the binding; chosen once at start-up, before the first
// call.
struct ClientApiPolicy {
    ErrorSink errorSink = ErrorSink::CRuntimeErrno;
    // Registers termClientApi as an exit handler after each successful initialize.
    bool registerExitHandler = true;
    TermMode termMode = TermMode::UnloadWhenBound;

    // The Java native bridge: errno, exit handler, term only when bound.
    static constexpr ClientApiPolicy bridge() { return {}; }
    // The key-mapping utility: no exit handler; term loads and unloads only on success.
    static constexpr ClientApiPolicy keyMapper() {
        return {ErrorSink::CRuntimeErrno, false, TermMode::LoadAndKeepOnFailure};
    }
    // The download utilities: the last error in the binding's own variable.
    static constexpr ClientApiPolicy loader() {
        return {ErrorSink::BindingVariable, true, TermMode::UnloadWhenBound};
    }
};

void setClientApiPolicy(const ClientApiPolicy& policy);
ClientApiPolicy clientApiPolicy();

// Binds libkivlib32.so and all nine entry points: 0 (also when already bound), or 337 with nothing
// loaded.
int loadClientApi();
// Clears the entry points and frees the library when it is loaded.
void unloadClientApi();
// Ends the use of the library as the policy's TermMode says; returns PosTerm's result, or 0.
int termClientApi();
// True while the library is bound.
bool clientApiLoaded();
// The last error of the BindingVariable sink (0 until a call fails).
int clientApiLastError();

int posInitialize(const char* applicationName, const char* resourceFileName, int reserved1, int reserved2,
                  PosArg* args, int argCount);
int posOpen(const char* deviceName, const char* deviceClassName, PosArg* args, int argCount);
int posIOCtl(int handle, int request, PosArg* args, int argCount);
int posRead(int handle, void* buffer, int length);
int posWrite(int handle, const void* buffer, int length);
int posClose(int handle);
int posVersion(int* version, int* release, int* modification);

}  // namespace kivclient
