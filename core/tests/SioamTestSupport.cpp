#include "core/tests/SioamTestSupport.h"

#include <algorithm>
#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "core/slots/SLOT.h"

namespace siotest {

using plat::ScriptedReply;

namespace {

// The driver's answer: the envelope that came in with its status word and answer bytes.
ScriptedReply answer(std::span<const uint8_t> in, uint32_t status, std::span<const uint8_t> data = {}) {
    // Keeps the incoming envelope's leading bytes, puts the status word at bytes 4-7 and the
    // answer data from byte 8, then cuts the reply to 8 + data bytes.
    std::vector<uint8_t> out(in.begin(), in.end());
    out.resize(sizeof(DriverEnvelope));
    std::memcpy(out.data() + 4, &status, 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    out.resize(8 + data.size());
    return ScriptedReply::answer(out);
}

std::vector<uint8_t> u32s(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), std::data(words), out.size());
    return out;
}

}  // namespace

// The function number is bits 2-13 of the request code, e.g. code 0x0C gives 3, a window write.
int functionOf(uint32_t code) {
    return static_cast<int>(code >> 2 & 0xFFF);
}

ScriptedSioDrivers::ScriptedSioDrivers(uint8_t slot) : slot_(slot) {
    dcs_->setHandler([this](uint32_t code, std::span<const uint8_t> in) { return Dcs(code, in); });
    nvr_->setHandler([this](uint32_t code, std::span<const uint8_t> in) { return Nvr(code, in); });
}

void ScriptedSioDrivers::Unplug() {
    plat::unregisterDeviceBackend("KIVDCS");
    plat::unregisterDeviceBackend("KIVNVRAM");
}

void ScriptedSioDrivers::Plug() {
    plat::registerDeviceBackend("KIVDCS", dcs_);
    plat::registerDeviceBackend("KIVNVRAM", nvr_);
}

ScriptedReply ScriptedSioDrivers::Dcs(uint32_t code, std::span<const uint8_t> in) {
    const int function = functionOf(code);
    card.functions.push_back(function);
    switch (function) {
        case 2: {
            // A read answers bytes 8-15 of the request, then the whole 2,048-byte window.
            std::vector<uint8_t> data(in.begin() + 8, in.begin() + 16);
            data.insert(data.end(), card.window.begin(), card.window.end());
            return answer(in, card.readStatus, data);
        }
        case 3:
            card.written.emplace_back();
            // The image follows a 12-byte header in the write request.
            std::memcpy(card.written.back().data(), in.data() + 12, 2048);
            return answer(in, card.writeStatus);
        case 6:
            return answer(in, card.resetStatus);
        case 12:
            return answer(in, card.slotInfoStatus, u32s({slot_, card.adapterId, card.ports}));
        case 15:
        case 16:
            // Functions 15 and 16 answer just the request's first two bytes, with no status word.
            return ScriptedReply::answer({in[0], in[1]});
        default:
            return answer(in, kSuccess);
    }
}

ScriptedReply ScriptedSioDrivers::Nvr(uint32_t code, std::span<const uint8_t> in) {
    if (functionOf(code) != 7) return answer(in, kSuccess);
    std::vector<uint8_t> info(52);
    // Seven words at bytes 0-27 and area2Length at byte 44 are what the tests expect back as
    // area0Start 100, area0Length 200 and area2Length 300.
    const uint32_t words[] = {slot_, nvram.type, 3, 8192, 100, 200, 1};
    std::memcpy(info.data(), words, sizeof words);
    const uint32_t area2Length = 300;
    std::memcpy(info.data() + 44, &area2Length, 4);
    return answer(in, nvram.status, info);
}

FakePdev::FakePdev(const DeviceID& id, bool sniffer) : PDEV(id, sniffer ? "SNIFFER" : "FAKEPDEV") {
    if (sniffer) deviceType = kSnifferDeviceClass;
}

int FakePdev::TellPhys(const VDEV* vdev, int code, uint8_t* data, int length) {
    if (code != TELL_POLL_RATE) return PDEV::TellPhys(vdev, code, data, length);
    ++rateQuestions;
    // A negative rate leaves data unwritten and answers 311.
    if (rate >= 0) *data = static_cast<uint8_t>(rate);
    return rate >= 0 ? 0 : 311;
}

}  // namespace siotest
