// A stand-in for kivlib32 with just enough behaviour for the binding's tests. Built twice: complete, and
// without PosErrno (VESK_FAKE_WITHOUT_POSERRNO), which the binding must refuse.
//
//   PosRead on handle 7 fails with status 317 (device offline); other handles read `length` bytes.
//   PosIOCtl request 9999 sets PosTerm's next result (args[0]) and its status on failure (args[1]).
//   PosInitialize keeps the application name as a file path; PosTerm appends "term" to that file.
//   PosTerm returns 7 until told otherwise, so a test sees that it ran.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/kivlib32.h"

namespace {
thread_local int lastStatus = 0;
std::string markerPath;
int termResult = 7;
int termStatus = 0;

int fail(int status) {
    lastStatus = status;
    return -1;
}
}  // namespace

extern "C" {

int PosInitialize(const char* applicationName, const char*, int, int, PosArg*, int) {
    markerPath = applicationName ? applicationName : "";
    return 0;
}

int PosOpen(const char*, const char*, PosArg*, int) {
    return 1;
}

int PosIOCtl(int, int request, PosArg* args, int argCount) {
    if (request == 9999 && argCount == 2) {
        termResult = static_cast<int>(args[0].value);
        termStatus = static_cast<int>(args[1].value);
    }
    return 0;
}

int PosRead(int handle, void* buffer, int length) {
    if (handle == 7) return fail(317);
    std::memset(buffer, 0x5A, static_cast<size_t>(length));
    return length;
}

int PosWrite(int, const void*, int length) {
    return length;
}

int PosClose(int) {
    return 0;
}

int PosTerm(void) {
    if (!markerPath.empty()) {
        if (FILE* f = std::fopen(markerPath.c_str(), "a")) {
            std::fputs("term\n", f);
            std::fclose(f);
        }
    }
    return termResult < 0 ? fail(termStatus) : termResult;
}

#ifndef VESK_FAKE_WITHOUT_POSERRNO
int PosErrno(void) {
    return lastStatus;
}
#endif

int PosVersion(int* version, int* release, int* modification) {
    *version = 2;
    *release = 1;
    *modification = 3;
    return 0;
}

}  // extern "C"
