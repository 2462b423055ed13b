// What the SIO link and identification tests share: an adapter that records the frame entries queued
// with it, incoming frames as the card delivers them, and a link whose handlers record their calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/DeviceID.h"
#include "core/sio/SIODEVICE.h"
#include "core/slots/ADAPTER.h"

namespace siotest {

// Control bytes of information and receive-ready frames, and `sequence` bytes.
constexpr uint8_t I(int nr, int ns) {
    return static_cast<uint8_t>(nr << 5 | ns << 1);
}
constexpr uint8_t RR(int nr) {
    return static_cast<uint8_t>(nr << 5 | 1);
}
constexpr uint8_t Seq(int nr, int ns) {
    return I(nr, ns);
}

// One outgoing entry as the link built it.
struct SentFrame {
    uint8_t port, addressWaitTime, byteWaitTime, address, control;
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw;  // the whole entry
};

// Records every entry it accepts; answers `result` (entries refused are not recorded).
class FrameAdapter : public ADAPTER {
  public:
    explicit FrameAdapter(int slot = 0) : ADAPTER(slot, 0, "FRAMEADP") {}
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int, int) override { return 0; }
    int RequestBuffer() override {
        ++bufferRequests;
        return 0;
    }
    int SendFrame(const unsigned char* frame, int length) override;

    std::vector<uint8_t> Controls() const;

    int result = 0;
    int bufferRequests = 0;
    std::vector<SentFrame> sent;
};

// "" when `frame` is an entry the host may queue for the device at `id`'s port and address, else what is
// wrong with it: L + 5 bytes with L at least 4, that port and address, a control the host sends (an
// information frame, a receive-ready, SNRM, or the power-on reset with its two data bytes; the
// poll/final bit never set) and the CRC over address, control and data.
std::string CheckSentFrame(const SentFrame& frame, const DeviceID& id);

// A frame from a device, with its check bytes.
std::vector<uint8_t> Incoming(uint8_t port, uint8_t address, uint8_t control, std::vector<uint8_t> data = {});

// A link that records its handler calls by name ("InSeq", "LastAckLost", ...) and, like a device class,
// sends again what it sent last when told its frame was lost.
class RecordingLink : public SIODEVICE {
  public:
    explicit RecordingLink(const DeviceID& id) : SIODEVICE(id, "RECLINK") {}

    void CommandResetInProgress() override { calls.push_back("CommandReset"); }
    void LastAckLost(const unsigned char*, int) override { calls.push_back("LastAckLost"); }
    void LastMsgAcked() override { calls.push_back("LastMsgAcked"); }
    void LastMsgLost(const unsigned char* data, int length) override;
    void InSequenceMsgRcvd(const unsigned char* data, int length) override;
    void PowerOnResetInProgress() override { calls.push_back("PowerOnReset"); }
    void ResetComplete() override { calls.push_back("ResetComplete"); }
    int SendAnyPendingMessage() override;
    void SequenceResetInProgress(const unsigned char*, int) override { calls.push_back("SequenceReset"); }

    // SendMsg that remembers the message for a resend.
    int Send(std::vector<uint8_t> message);
    std::string Calls() const;

    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> received;  // data of InSequenceMsgRcvd
    std::vector<uint8_t> lastSent;
    std::vector<uint8_t> pending;
    bool hasPending = false;
};

}  // namespace siotest
