/*
 * Test doubles for the SIO link: FrameAdapter records each frame entry it accepts, CheckSentFrame
 * checks such an entry's layout, control and CRC, Incoming builds device frames with their check
 * bytes, and RecordingLink logs its handler calls by name. RecordingLink keeps what Send last
 * sent, so LastMsgLost can stage it and SendAnyPendingMessage can send it again.
 */
#include "core/tests/SioLinkTestSupport.h"

#include "core/channel/CalculateCRC.h"

namespace siotest {

int FrameAdapter::SendFrame(const unsigned char* frame, int length) {
    // A nonzero result refuses the entry before it is recorded, so sent holds only accepted
    // entries.
    if (result != 0) return result;
    // Bytes 2 to 6 are port, the two wait times, address and control; data runs from byte 7 up to
    // the two trailing CRC bytes.
    SentFrame entry{frame[2],
                    frame[3],
                    frame[4],
                    frame[5],
                    frame[6],
                    std::vector<uint8_t>(frame + 7, frame + length - 2),
                    std::vector<uint8_t>(frame, frame + length)};
    sent.push_back(std::move(entry));
    return 0;
}

std::vector<uint8_t> FrameAdapter::Controls() const {
    std::vector<uint8_t> controls;
    for (const SentFrame& frame : sent) controls.push_back(frame.control);
    return controls;
}

std::string CheckSentFrame(const SentFrame& frame, const DeviceID& id) {
    const std::vector<uint8_t>& raw = frame.raw;
    // Nine bytes are the two length bytes, port, two wait times, address, control and two CRC
    // bytes.
    if (raw.size() < 9) return "shorter than an entry without data: " + std::to_string(raw.size());
    const size_t checked = static_cast<size_t>(raw[0] | raw[1] << 8);
    if (checked + 5 != raw.size())
        return "length " + std::to_string(checked) + " for an entry of " + std::to_string(raw.size());
    if (raw[2] != id.port || raw[5] != id.address)
        return "port/address " + std::to_string(raw[2]) + "/" + std::to_string(raw[5]);
    const uint8_t control = raw[6];
    const size_t data = raw.size() - 9;
    // Bit 0 clear marks an information frame and bit 4 is poll/final; RR(2) gives 0x41, whose low
    // five bits are 0x01, a receive-ready.
    const bool information = (control & 0x11) == 0;
    const bool receiveReady = (control & 0x1F) == 0x01 && data == 0;
    const bool snrm = control == 0x83 && data == 0;
    const bool reset = control == 0x03 && data == 2 && raw[7] == 0x00 && raw[8] == 0x40;
    if (!information && !receiveReady && !snrm && !reset)
        return "control " + std::to_string(control) + " with " + std::to_string(data) + " data bytes";
    // The CRC covers address, control and data, and is stored low byte first.
    const uint16_t crc = CalculateCRC(std::span<const uint8_t>(raw).subspan(5, raw.size() - 7));
    if (raw[raw.size() - 2] != static_cast<uint8_t>(crc) ||
        raw[raw.size() - 1] != static_cast<uint8_t>(crc >> 8))
        return "check bytes";
    return "";
}

std::vector<uint8_t> Incoming(uint8_t port, uint8_t address, uint8_t control, std::vector<uint8_t> data) {
    // The length counts four bytes beyond the data: three data bytes give 7.
    const size_t checked = data.size() + 4;
    std::vector<uint8_t> frame{static_cast<uint8_t>(checked), static_cast<uint8_t>(checked >> 8), port,
                               address, control};
    frame.insert(frame.end(), data.begin(), data.end());
    // The CRC starts at the address, skipping the length bytes and the port.
    const uint16_t crc = CalculateCRC(std::span<const uint8_t>(frame).subspan(3));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

void RecordingLink::LastMsgLost(const unsigned char*, int) {
    calls.push_back("LastMsgLost");
    if (lastSent.empty()) return;
    pending = lastSent;
    hasPending = true;
}

void RecordingLink::InSequenceMsgRcvd(const unsigned char* data, int length) {
    calls.push_back("InSeq");
    received.emplace_back(data, data + length);
}

int RecordingLink::SendAnyPendingMessage() {
    calls.push_back("Pending");
    if (!hasPending) return -1;
    const int rc = SendMsg(pending.data(), static_cast<int>(pending.size()));
    // The pending copy is cleared only when SendMsg succeeds, so a refused resend is tried again
    // on the next call.
    if (rc == 0) hasPending = false;
    return rc;
}

int RecordingLink::Send(std::vector<uint8_t> message) {
    // Stored before sending so that a later LastMsgLost can stage it for a resend.
    lastSent = std::move(message);
    return SendMsg(lastSent.data(), static_cast<int>(lastSent.size()));
}

std::string RecordingLink::Calls() const {
    std::string text;
    for (const std::string& call : calls) text += (text.empty() ? "" : ",") + call;
    return text;
}

}  // namespace siotest
