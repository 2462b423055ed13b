// What a client sends the server for each request: a WM_COPYDATA to the server window whose dwData is
// the request code (REQ_POSINIT to REQ_POSVERSION) and whose data is this 64-byte envelope. The record
// itself stays in the client's named shared memory; the envelope names it at the initialise and quotes
// the server's token for it afterwards. A wire format shared by the server and the client library.
//
// The server may run as another user, who cannot open the client's names (and must not: a client's
// objects are its user's alone). So the initialise also carries the objects themselves, as descriptors
// of the WM_COPYDATA (trySendMessageWithDescriptors): the record's mapping, then the semaphore.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The server window clients find by class and title.
inline constexpr const char* kServerWindowClass = "KIVCTRLWndClass";
inline constexpr const char* kServerWindowTitle = "KIVCTRL";

struct __attribute__((packed)) RequestEnvelope {
    uint32_t msgType;        // request code; only printed (dwData selects what is done)
    uint32_t pid;            // the client's process id; only printed
    char mappingName[25];    // the client's file mapping holding its record; zero-terminated in the field
    char semaphoreName[27];  // the client's semaphore; zero-terminated in the field
    uint32_t serverRecord;   // the server's token for the record (its serverMemory), after the initialise
};

inline constexpr size_t kRequestEnvelopeSize = 64;

// Which of an initialise's descriptors is which.
inline constexpr size_t kInitialiseRecordDescriptor = 0;
inline constexpr size_t kInitialiseSemaphoreDescriptor = 1;
inline constexpr size_t kInitialiseDescriptors = 2;

// clang-format off
static_assert(std::endian::native == std::endian::little, "the envelope is read in host order");
static_assert(offsetof(RequestEnvelope, msgType)       == 0);
static_assert(offsetof(RequestEnvelope, pid)           == 4);
static_assert(offsetof(RequestEnvelope, mappingName)   == 8);
static_assert(offsetof(RequestEnvelope, semaphoreName) == 33);
static_assert(offsetof(RequestEnvelope, serverRecord)  == 60);
static_assert(sizeof(RequestEnvelope) == kRequestEnvelopeSize);
// clang-format on
