// The client request record: a wire format shared with the client library (32,336 bytes,
// little-endian), kept by the application in shared memory it owns and copied by the server before it is
// looked at. Every string is zero-terminated inside its field; the server refuses one that is not.
// The fields that held the server's 32-bit addresses and handles (serverMemory, serverObject) hold
// opaque tokens that the server issues and checks; dataEvent is only ever read by the client.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Request codes (the record's msgType: REQ_POSINIT to REQ_POSVERSION) and the system I/O control
// requests (POS_SYS_ACQUIRE_DEVICE to POS_SYS_UNLOCK_DEVICE) are the client API's, in its public header.
#include "client/kivlib32.h"

// Argument entry types.
inline constexpr uint8_t kArgTypeString = 0;
inline constexpr uint8_t kArgTypeLastInteger = 3;  // 1, 2 and 3 are integers; any other type is ignored

// One argument entry of the data area (220 bytes).
struct __attribute__((packed)) AppMessageArg {
    char name[32];       // keyword; empty: a positional entry
    int32_t value;       // integer value (types 1-3); a positional entry's first word
    uint8_t noCopyBack;  // 1: a get-values does not write the value back
    uint8_t reserved1;
    uint8_t type;  // 0 string (text), 1-3 integer (value), other: ignored
    uint8_t reserved2;
    char text[180];  // string value
};

inline constexpr size_t kAppMessageSize = 32336;
inline constexpr size_t kAppMessageHeaderSize = 436;  // everything before the data area
inline constexpr size_t kAppMessageDataSize = 31900;
inline constexpr size_t kAppMessageArgSize = 220;
inline constexpr int32_t kMaxAppMessageArgs = kAppMessageDataSize / kAppMessageArgSize;  // 145
inline constexpr size_t kQueueMessageOffset = 32320;  // the last 16 bytes of the data area

struct __attribute__((packed)) _AppMessage {
    uint32_t version;  // the client library's record version; not interpreted
    uint32_t appType;  // 0xBBBB0016: the application wants 16-bit window-message parameters
    uint32_t pid;      // the application's process id; must be the sender's
    uint32_t tid;      // not interpreted
    // Result word: low half the handle (open), returned value (I/O control) or byte count (device read,
    // write, queue write); high half the byte count of a queue read.
    uint32_t LOE;
    uint32_t rc;                        // status (low half; high half for a queue read)
    uint16_t requestComplete;           // 1 once the server has answered
    uint16_t dataAvailable;             // a read: 1 when a queue read returned a message
    uint32_t msgType;                   // request code
    int32_t deviceHandle;               // close, read, write, I/O control; an open sets it to -1
    int32_t request;                    // I/O control request number
    int32_t nargs;                      // argument entries in the data area (initialise, open, I/O control)
    uint32_t nBytes;                    // byte count of a read or write
    char MemoryName[20];                // the client's name of its shared memory; not interpreted
    uint32_t sharedMemory;              // the client's address of the record; not interpreted
    uint32_t serverMemory;              // the server's token for this record, issued at initialise
    uint32_t sharedObject;              // the client's mapping handle; not interpreted
    uint32_t serverObject;              // the server's token for the mapping, issued at initialise
    char EventName[20];                 // the client's name of its semaphore; not interpreted
    uint32_t dataEvent;                 // the client's semaphore handle; never used by the server as a handle
    int32_t readTimeout;                // not interpreted (the read timeout is a process key)
    uint16_t codePage;                  // initialise, open
    uint16_t fUnicode;                  // initialise, open
    uint8_t dbcsVector[32];             // lead-byte ranges {first, last}, ended by {0, 0} or the field's end
    char applName[32];                  // initialise: the application name; open: the device name
    char resourceFile[256];             // initialise: the resource file name; open: the device class name
    uint8_t data[kAppMessageDataSize];  // argument entries, or the data of a read or write

    char* deviceName() { return applName; }
    const char* deviceName() const { return applName; }
    char* deviceClass() { return resourceFile; }
    const char* deviceClass() const { return resourceFile; }
    // The 16 bytes a queue read returns, overlapping the end of the data area.
    uint8_t* queueMessage() { return data + (kQueueMessageOffset - kAppMessageHeaderSize); }
    const uint8_t* queueMessage() const { return data + (kQueueMessageOffset - kAppMessageHeaderSize); }
};

// clang-format off
static_assert(std::endian::native == std::endian::little, "the record is read in host order");
static_assert(offsetof(AppMessageArg, name)       == 0);
static_assert(offsetof(AppMessageArg, value)      == 32);
static_assert(offsetof(AppMessageArg, noCopyBack) == 36);
static_assert(offsetof(AppMessageArg, reserved1)  == 37);
static_assert(offsetof(AppMessageArg, type)       == 38);
static_assert(offsetof(AppMessageArg, reserved2)  == 39);
static_assert(offsetof(AppMessageArg, text)       == 40);
static_assert(sizeof(AppMessageArg) == kAppMessageArgSize);

static_assert(offsetof(_AppMessage, version)         == 0);
static_assert(offsetof(_AppMessage, appType)         == 4);
static_assert(offsetof(_AppMessage, pid)             == 8);
static_assert(offsetof(_AppMessage, tid)             == 12);
static_assert(offsetof(_AppMessage, LOE)             == 16);
static_assert(offsetof(_AppMessage, rc)              == 20);
static_assert(offsetof(_AppMessage, requestComplete) == 24);
static_assert(offsetof(_AppMessage, dataAvailable)   == 26);
static_assert(offsetof(_AppMessage, msgType)         == 28);
static_assert(offsetof(_AppMessage, deviceHandle)    == 32);
static_assert(offsetof(_AppMessage, request)         == 36);
static_assert(offsetof(_AppMessage, nargs)           == 40);
static_assert(offsetof(_AppMessage, nBytes)          == 44);
static_assert(offsetof(_AppMessage, MemoryName)      == 48);
static_assert(offsetof(_AppMessage, sharedMemory)    == 68);
static_assert(offsetof(_AppMessage, serverMemory)    == 72);
static_assert(offsetof(_AppMessage, sharedObject)    == 76);
static_assert(offsetof(_AppMessage, serverObject)    == 80);
static_assert(offsetof(_AppMessage, EventName)       == 84);
static_assert(offsetof(_AppMessage, dataEvent)       == 104);
static_assert(offsetof(_AppMessage, readTimeout)     == 108);
static_assert(offsetof(_AppMessage, codePage)        == 112);
static_assert(offsetof(_AppMessage, fUnicode)        == 114);
static_assert(offsetof(_AppMessage, dbcsVector)      == 116);
static_assert(offsetof(_AppMessage, applName)        == 148);
static_assert(offsetof(_AppMessage, resourceFile)    == 180);
static_assert(offsetof(_AppMessage, data)            == kAppMessageHeaderSize);
static_assert(kQueueMessageOffset + 16 == kAppMessageSize);
static_assert(sizeof(_AppMessage) == kAppMessageSize);
static_assert(alignof(_AppMessage) == 1 && alignof(AppMessageArg) == 1);
static_assert(kMaxAppMessageArgs == 145);
// clang-format on
