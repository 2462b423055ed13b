// What the keyboard tests share: the request envelope, keyboard request codes, and a keyboard entered
// into the device namespace for the length of a test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contracts/KeyboardRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/sync/Sync.h"

namespace kbdtest {

constexpr uint32_t kEnvelopeSize = 4104;
constexpr uint32_t kReadWrite = plat::GENERIC_READ | plat::GENERIC_WRITE;
constexpr uint32_t kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

constexpr uint32_t keyboardCode(int n) {
    return 0x000B4000u | static_cast<uint32_t>(n) << 2;
}

// A request as the channel layer sends it: the caller's bytes from offset 8 of 4,104.
struct Envelope {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kEnvelopeSize, 0);

    Envelope() = default;
    // The caller's bytes.
    explicit Envelope(const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + 8);
    }

    uint32_t status() const {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4, sizeof value);
        return value;
    }
    uint16_t data16(size_t offset) const {
        uint16_t value;
        std::memcpy(&value, bytes.data() + 8 + offset, sizeof value);
        return value;
    }
    uint8_t data8(size_t offset) const { return bytes[8 + offset]; }
    // The input event of a read's reply: kind, then its data.
    kbd::InputKind eventKind() const { return static_cast<kbd::InputKind>(data16(0)); }
    std::vector<uint8_t> eventData() const {
        const uint16_t length = data16(2);
        return {bytes.begin() + 12, bytes.begin() + 12 + length};
    }
};

struct Reply {
    uint32_t error = 0;
    uint32_t bytes = 0;
    Envelope envelope;
};

// A synchronous request on a device file.
inline Reply call(plat::Handle file, uint32_t code, Envelope e = {}) {
    Reply r;
    r.error = plat::deviceIoControl(file, code, e.bytes.data(), kEnvelopeSize, e.bytes.data(), kEnvelopeSize,
                                    &r.bytes, nullptr);
    r.envelope = std::move(e);
    return r;
}

// A read (request 97) left to complete on its own: its envelope and block live here.
struct Read {
    Envelope envelope;
    plat::Overlapped ov;
    uint32_t started = 0;

    explicit Read(plat::Handle file) {
        plat::createEvent(nullptr, true, false, ov.event);
        uint32_t bytes = 0;
        started = plat::deviceIoControl(file, keyboardCode(kbd::kReadInput), envelope.bytes.data(),
                                        kEnvelopeSize, envelope.bytes.data(), kEnvelopeSize, &bytes, &ov);
    }
    ~Read() { plat::closeHandle(ov.event); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    bool ended() const { return plat::waitForSingleObject(ov.event, 0) == plat::WAIT_OBJECT_0; }
    // The outcome without waiting; ERROR_IO_INCOMPLETE while it waits.
    uint32_t result(uint32_t* bytes = nullptr) {
        uint32_t n = 0;
        const uint32_t error = plat::getOverlappedResult(plat::kNullHandle, ov, n, false);
        if (bytes) *bytes = n;
        return error;
    }
};

inline plat::Handle openDevice(const std::string& name, uint32_t* error = nullptr) {
    plat::Handle h = plat::kNullHandle;
    const uint32_t e = plat::createFile("\\\\.\\" + name, kReadWrite, kShareAll, true, h);
    if (error) *error = e;
    return h;
}

// A request of kivsim's control device with plain records in and out: its error; `out` keeps the bytes
// returned.
inline uint32_t controlRequest(plat::Handle file, uint32_t code, const std::vector<uint8_t>& in,
                               std::vector<uint8_t>& out) {
    uint32_t bytes = 0;
    const uint32_t error =
        plat::deviceIoControl(file, code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                              static_cast<uint32_t>(out.size()), &bytes, nullptr);
    out.resize(bytes);
    return error;
}

// The outcome a control request answers in its one-word result record, or its error as 100 + error.
inline uint32_t controlOutcome(plat::Handle file, uint32_t code, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(sizeof(uint32_t));
    if (const uint32_t error = controlRequest(file, code, in, out)) return 100 + error;
    uint32_t outcome = 0;
    std::memcpy(&outcome, out.data(), sizeof outcome);
    return outcome;
}

}  // namespace kbdtest
