// Where things sit in the image the host and the SIO card hand each other (window bytes 0-2046), and
// what the command, status and message bytes mean. Data only. The adapter manager has its own copy
// (core/SioWindow.h) on purpose: the card is the hardware the manager is tested against, so a wrong
// offset or bit on either side makes a test fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::sio {

// Offsets.
constexpr size_t kCommandOffset = 0;
constexpr size_t kModeOffset = 1;
constexpr size_t kParameterOffset = 2;  // three bytes; the third is the poll rate
constexpr size_t kFrameCountOffset = 5;
constexpr size_t kFrameAreaOffsetOffset = 6;  // u16, where the host's frame entries start
constexpr size_t kStatusOffset = 12;
constexpr size_t kPollListOffset = 15;
constexpr size_t kPollPairs = 48;
constexpr size_t kMessageLengthOffset = 271;  // u16
constexpr size_t kMessageOffset = 273;
constexpr size_t kMessageRoom = 30;
constexpr size_t kFrameOffset = 303;
constexpr size_t kEcLevelOffset = 305;
constexpr size_t kFrameAreaEnd = 2046;  // the frame area is 303-2045
constexpr size_t kImageSize = 2047;     // what the card sees of the window; 2047 is the control byte

// Command bits (byte 0), written by the host.
constexpr uint8_t kCmdWrapTest = 0x01;
constexpr uint8_t kCmdEcLevel = 0x02;
constexpr uint8_t kCmdMemoryDump = 0x04;
constexpr uint8_t kCmdPollList = 0x08;
constexpr uint8_t kCmdFrames = 0x10;
constexpr uint8_t kCmdMode = 0x20;
constexpr uint8_t kCmdParameters = 0x40;
constexpr uint8_t kCmdResetSelfTest = 0x80;

// Status bits (byte 12), written by the card.
constexpr uint8_t kStWrapTest = 0x01;
constexpr uint8_t kStEcLevel = 0x02;
constexpr uint8_t kStMemoryDump = 0x04;
constexpr uint8_t kStMessages = 0x08;
constexpr uint8_t kStFrame = 0x10;
constexpr uint8_t kStTestsComplete = 0x80;

// Mode bit 7: the card polls its list. The host writes 0xA4 to poll and 0x48 while it configures.
constexpr uint8_t kModePoll = 0x80;

// Message types.
constexpr uint8_t kMsgLostPoll = 0x13;  // the polled address did not answer

// The card's serial ports.
constexpr uint8_t kPortA = 0x11;
constexpr uint8_t kPortB = 0x22;

// A frame for this address is meant for the card itself: control 0x03 configures the frame's port
// (its last two bytes are the port's settings, not a check sequence).
constexpr uint8_t kCardAddress = 0x7A;
constexpr uint8_t kCardConfigurePort = 0x03;

// A host frame entry: u16 L, port, address wait, byte wait, then L bytes (address, control, data, two
// check bytes). A frame the card hands back: u16 L, port, then the same L bytes.
constexpr size_t kEntryOverhead = 5;
constexpr size_t kMinFrameLength = 4;

}  // namespace sim::sio
