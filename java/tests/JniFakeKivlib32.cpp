// A stand-in for kivlib32 for the Java natives' tests: it describes every argument list it is given and
// writes into the arguments as the real library's request 302 would, by the keyword's name:
//
//   int...   an int: described as its value; replaced by value * 2 + 1
//   str...   a text: described between quotes
//   zero16   a 16-byte area: described as "ok" when all 16 bytes and the two after are zero; "written by
//            lib" is written into it
//   bytes    bytes whose first byte counts them: described in hex; each counted byte is raised by one
//   swap     the value is replaced by 99
//   <null>   described with its value; replaced by 5
//   describe a StringBuffer's area (512 bytes): receives the description of the call before this one
//
// PosRead fills the buffer with 'A', 'B', ... and returns its length (handle 7 fails with 317). PosWrite
// is described as "write=<length>:<hex>". PosVersion gives 2.1.3.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/kivlib32.h"

namespace {

thread_local int lastStatus = 0;
std::string lastDescription;

std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

bool startsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

void handleArgs(PosArg* args, int count) {
    std::string description;
    for (int i = 0; i < count; ++i) {
        PosArg& a = args[i];
        const char* name = a.name != nullptr ? a.name : "(none)";
        description += name;
        description += '=';
        if (std::strcmp(name, "describe") == 0) {
            std::snprintf(reinterpret_cast<char*>(a.value), 512, "%s", lastDescription.c_str());
            continue;
        }
        if (startsWith(name, "int")) {
            description += std::to_string(a.value);
            a.value = a.value * 2 + 1;
        } else if (startsWith(name, "str")) {
            description += "'" + std::string(reinterpret_cast<const char*>(a.value)) + "'";
        } else if (std::strcmp(name, "zero16") == 0) {
            const auto* area = reinterpret_cast<const unsigned char*>(a.value);
            bool zero = true;
            for (int k = 0; k < 18; ++k) zero = zero && area[k] == 0;
            description += zero ? "ok" : "dirty";
            std::memcpy(reinterpret_cast<char*>(a.value), "written by lib", 14);
        } else if (std::strcmp(name, "bytes") == 0) {
            auto* bytes = reinterpret_cast<unsigned char*>(a.value);
            description += hex(bytes, bytes[0] + 1u);
            for (int k = 1; k <= bytes[0]; ++k) ++bytes[k];
        } else if (std::strcmp(name, "swap") == 0) {
            a.value = 99;
        } else if (std::strcmp(name, "<null>") == 0) {
            description += std::to_string(a.value);
            a.value = 5;
        } else {
            description += std::to_string(a.value);
        }
        description += ';';
    }
    lastDescription = description;
}

}  // namespace

extern "C" {

int PosInitialize(const char*, const char*, int, int, PosArg* args, int argCount) {
    handleArgs(args, argCount);
    return 0;
}

int PosOpen(const char* device, const char* deviceClass, PosArg* args, int argCount) {
    handleArgs(args, argCount);
    lastDescription =
        std::string(device ? device : "") + "/" + (deviceClass ? deviceClass : "") + ":" + lastDescription;
    return 1;
}

int PosIOCtl(int, int, PosArg* args, int argCount) {
    handleArgs(args, argCount);
    return 0;
}

int PosRead(int handle, void* buffer, int length) {
    if (handle == 7) {
        lastStatus = 317;
        return -1;
    }
    for (int i = 0; i < length; ++i) static_cast<char*>(buffer)[i] = static_cast<char>('A' + i % 26);
    return length;
}

int PosWrite(int, const void* buffer, int length) {
    lastDescription = "write=" + std::to_string(length) + ":" +
                      hex(static_cast<const unsigned char*>(buffer), static_cast<size_t>(length));
    return length;
}

int PosClose(int) {
    return 0;
}

int PosTerm(void) {
    return 0;
}

int PosErrno(void) {
    return lastStatus;
}

int PosVersion(int* version, int* release, int* modification) {
    *version = 2;
    *release = 1;
    *modification = 3;
    return 0;
}

}  // extern "C"
