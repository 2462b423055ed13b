// The nine entry points of the client device API. They are the library's only exported names: the
// header is included first under default visibility, everything else stays hidden.
#pragma GCC visibility push(default)
#include "client/kivlib32.h"
#pragma GCC visibility pop

#include "client/kivlib32/ClientSession.h"
#include "core/requests/PosStatus.h"

namespace {

// The status of the calling thread's last failed call.
thread_local int tLastStatus = POS_SUCCESS;

// A call's result: the value, or -1 with the thread's status set.
int finish(int status, int value) {
    if (status == POS_SUCCESS) return value;
    tLastStatus = status;
    return -1;
}

kivlib32::ClientSession& session() {
    return kivlib32::ClientSession::instance();
}

// No exception leaves the library: one that escapes a call fails it with 321.
template <class Call>
int guarded(Call&& call) {
    try {
        return call();
    } catch (...) {
        return finish(POSERR_SYS_INTERNAL_ERROR, 0);
    }
}

}  // namespace

extern "C" {

int PosInitialize(const char* applicationName, const char* resourceFileName, int /*reserved1*/,
                  int /*reserved2*/, PosArg* args, int argCount) {
    return guarded(
        [&] { return finish(session().initialize(applicationName, resourceFileName, args, argCount), 0); });
}

int PosOpen(const char* deviceName, const char* deviceClassName, PosArg* args, int argCount) {
    return guarded([&] {
        int handle = 0;
        const int status = session().open(deviceName, deviceClassName, args, argCount, handle);
        return finish(status, handle);
    });
}

int PosIOCtl(int handle, int request, PosArg* args, int argCount) {
    return guarded([&] {
        int value = 0;
        const int status = session().ioctl(handle, request, args, argCount, value);
        return finish(status, value);
    });
}

int PosRead(int handle, void* buffer, int length) {
    return guarded([&] {
        int count = 0;
        const int status = session().read(handle, buffer, length, count);
        return finish(status, count);
    });
}

int PosWrite(int handle, const void* buffer, int length) {
    return guarded([&] {
        int count = 0;
        const int status = session().write(handle, buffer, length, count);
        return finish(status, count);
    });
}

int PosClose(int handle) {
    return guarded([&] { return finish(session().close(handle), 0); });
}

int PosTerm(void) {
    return guarded([&] { return finish(session().term(), 0); });
}

int PosErrno(void) {
    return tLastStatus;
}

int PosVersion(int* version, int* release, int* modification) {
    return guarded([&] { return finish(session().version(version, release, modification), 0); });
}

}  // extern "C"
