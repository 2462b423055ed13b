#include "core/tests/SioLinkTestSupport.h"

#include "core/CalculateCRC.h"

namespace siotest {

int FrameAdapter::SendFrame(const unsigned char* frame, int length) {
    if (result != 0) return result;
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

std::vector<uint8_t> Incoming(uint8_t port, uint8_t address, uint8_t control, std::vector<uint8_t> data) {
    const size_t checked = data.size() + 4;
    std::vector<uint8_t> frame{static_cast<uint8_t>(checked), static_cast<uint8_t>(checked >> 8), port,
                               address, control};
    frame.insert(frame.end(), data.begin(), data.end());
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
    if (rc == 0) hasPending = false;
    return rc;
}

int RecordingLink::Send(std::vector<uint8_t> message) {
    lastSent = std::move(message);
    return SendMsg(lastSent.data(), static_cast<int>(lastSent.size()));
}

std::string RecordingLink::Calls() const {
    std::string text;
    for (const std::string& call : calls) text += (text.empty() ? "" : ",") + call;
    return text;
}

}  // namespace siotest
