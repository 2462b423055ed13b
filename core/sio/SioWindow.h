// The 2,048-byte window image of a serial I/O adapter card as the adapter manager reads and writes it,
// the command and status bits, the messages, the frame entries and the poll list, and the driver
// requests that carry the image. The driver never moves bytes 8-11 and keeps byte 2047 as its own
// control byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "contracts/DcsRequests.h"
#include "contracts/NvramRequests.h"

namespace siowin {

inline constexpr size_t kImageSize = sizeof(kivdcs::DcsReadWindowData::image);

// Offsets in the image.
inline constexpr size_t kCommandOffset = 0;
inline constexpr size_t kModeOffset = 1;
inline constexpr size_t kParametersOffset = 2;  // three bytes
inline constexpr size_t kFrameCountOffset = 5;
inline constexpr size_t kFrameAreaOffsetOffset = 6;  // u16, the frame area's offset (303)
inline constexpr size_t kStatusOffset = 12;
inline constexpr size_t kPollListOffset = 15;
inline constexpr size_t kPollListSize = 96;  // 48 pairs (port, address)
inline constexpr size_t kMessageLengthOffset = 271;
inline constexpr size_t kMessagesOffset = 273;
inline constexpr size_t kMessagesSize = 30;
inline constexpr size_t kFrameAreaOffset = 303;
inline constexpr size_t kFrameAreaSize = 1743;  // 303-2045
inline constexpr size_t kEcLevelOffset = 305;

// Command bits (byte 0).
inline constexpr uint8_t kCmdWrapTest = 0x01;
inline constexpr uint8_t kCmdEcLevel = 0x02;
inline constexpr uint8_t kCmdMemoryDump = 0x04;
inline constexpr uint8_t kCmdPollList = 0x08;
inline constexpr uint8_t kCmdFrames = 0x10;
inline constexpr uint8_t kCmdMode = 0x20;
inline constexpr uint8_t kCmdParameters = 0x40;
inline constexpr uint8_t kCmdReset = 0x80;

// Status bits (byte 12).
inline constexpr uint8_t kStWrapTestComplete = 0x01;
inline constexpr uint8_t kStEcLevel = 0x02;
inline constexpr uint8_t kStMemoryDump = 0x04;
inline constexpr uint8_t kStMessages = 0x08;
inline constexpr uint8_t kStFrame = 0x10;
inline constexpr uint8_t kStManufacturingTest = 0x40;
inline constexpr uint8_t kStTestsComplete = 0x80;

// Mode byte: configuring and polling.
inline constexpr uint8_t kModeConfigure = 0x48;
inline constexpr uint8_t kModeConfigureKeep = 0x33;
inline constexpr uint8_t kModePoll = 0xA4;
inline constexpr uint8_t kModePollKeep = 0x03;

// Parameters (bytes 2-4): two fixed values and the poll rate.
inline constexpr uint8_t kParameter0 = 235;
inline constexpr uint8_t kParameter1 = 250;
inline constexpr uint8_t kPollRateUnasked = 96;  // the value handed to the sniffer to fill in
inline constexpr uint8_t kPollRateNoSniffer = 32;

// Ports of a card.
inline constexpr uint8_t kPortA = 0x11;
inline constexpr uint8_t kPortB = 0x22;

// Message types.
inline constexpr uint8_t kMsgLost = 0x13;  // the card's poll got no answer
inline constexpr uint8_t kMsgError = 0x20;
inline constexpr uint8_t kMsgIgnored = 0x80;

// Whether a message of this type carries a port and an address after the type.
constexpr bool messageHasDevice(uint8_t type) {
    return type == 0x11 || type == 0x13 || (type >= 0x20 && type <= 0x23);
}

// A frame entry: u16 length L (address, control, data and the two check bytes), then port,
// addressWaitTime, byteWaitTime, address, control, data, CRC; L + 5 bytes in all.
inline constexpr size_t kEntryHeaderSize = 5;
inline constexpr size_t kEntryPortOffset = 2;
inline constexpr size_t kEntryAddressOffset = 5;
inline constexpr size_t kEntryControlOffset = 6;
// A received frame: u16 length L, port, address, control, data, CRC; L + 3 bytes in all.
inline constexpr size_t kInputHeaderSize = 3;
inline constexpr size_t kInputMinLength = 4;  // address, control and the two check bytes

// Control bytes the manager answers with while it stops.
inline constexpr uint8_t kControlInfoMask = 0x11;  // both clear: an information frame
inline constexpr uint8_t kControlDisconnectedMode = 0x0F;
inline constexpr uint8_t kControlSetNormalResponseMode = 0x83;

// The configuration frames, one per port.
inline constexpr std::array<uint8_t, 9> kConfigurationFramePortA = {0x04, 0x00, 0x11, 0x60, 0x00,
                                                                    0x7A, 0x03, 0x00, 0x40};
inline constexpr std::array<uint8_t, 9> kConfigurationFramePortB = {0x04, 0x00, 0x22, 0x60, 0x00,
                                                                    0x7A, 0x03, 0x00, 0x40};

// Communication driver requests.
inline constexpr int kDcsRequestBuffer = kivdcs::DCS_REQUEST_BUFFER;
inline constexpr int kDcsReadWindow = kivdcs::DCS_READ_WINDOW;
inline constexpr int kDcsWriteWindow = kivdcs::DCS_WRITE_WINDOW;
inline constexpr int kDcsReset = kivdcs::DCS_RESET;
inline constexpr int kDcsPower = kivdcs::DCS_POWER;
inline constexpr int kDcsSlotInfo = kivdcs::DCS_SLOT_INFO;
inline constexpr uint32_t kDcsReadWait = 50;  // milliseconds the read may wait (0 on Windows 3.1)

// NVRAM driver requests.
inline constexpr int kNvrRead = kivnvram::NVR_READ;
inline constexpr int kNvrWrite = kivnvram::NVR_WRITE;
inline constexpr int kNvrInfo = kivnvram::NVR_INFO;
inline constexpr int kNvrInfoLength = sizeof(kivnvram::NvrInfoData);

// Status bytes of the drivers' answers (the low byte of the status word).
inline constexpr int kStatusEmptySlot = kivdcs::kDcsEmptySlot & 0xFF;
inline constexpr int kStatusBadSlot = kivdcs::kDcsBadSlot & 0xFF;
inline constexpr int kStatusNotReady = kivdcs::kDcsNotReady & 0xFF;
static_assert(kStatusEmptySlot == (kivnvram::kNvrNoNvram & 0xFF) &&
              kStatusBadSlot == (kivnvram::kNvrBadSlot & 0xFF));
inline constexpr int kStatusReadStopped = 17;

}  // namespace siowin
