// The control bytes, sequence arithmetic and timer values of the serial I/O link. The poll/final bit
// (0x10) is never set by the host.
//
// The `sequence` byte of a link keeps both sequence numbers: the next number to receive, N(R), in bits
// 5-7 and the next number to send, N(S), in bits 1-3, each counted modulo 8. An information frame
// carries them in the same places of its control byte, so `sequence` is also the control byte of the
// next information frame sent.
#pragma once

#include <cstdint>

namespace siolink {

// Control bytes of the frames the host sends and the device answers.
inline constexpr uint8_t kReceiveReady = 0x01;  // with N(R) << 5
inline constexpr uint8_t kSetNormalMode = 0x83;
inline constexpr uint8_t kUnnumberedAck = 0x63;
inline constexpr uint8_t kDisconnectedMode = 0x0F;
inline constexpr uint8_t kFrameReject = 0x87;
inline constexpr uint8_t kPowerOnReset = 0x03;
// The data of the power-on reset frame.
inline constexpr uint8_t kPowerOnResetData[2] = {0x00, 0x40};

// Bits 0 and 4 both clear mark an information frame; the low five bits 00001 a receive-ready.
inline constexpr bool IsInformation(uint8_t control) {
    return (control & 0x11) == 0;
}
inline constexpr bool IsReceiveReady(uint8_t control) {
    return (control & 0x1F) == kReceiveReady;
}

// The sequence numbers of a `sequence` byte or of an information frame's control byte.
inline constexpr int ReceiveNumber(uint8_t control) {
    return control >> 5;
}
inline constexpr int SendNumber(uint8_t control) {
    return (control >> 1) & 7;
}
// The steps on a `sequence` byte, modulo 8 in each field.
inline constexpr uint8_t NextSend(uint8_t sequence) {
    return static_cast<uint8_t>((sequence + 2) & 0xEE);
}
inline constexpr uint8_t PreviousSend(uint8_t sequence) {
    return static_cast<uint8_t>((sequence + 14) & 0xEE);
}
inline constexpr uint8_t NextReceive(uint8_t sequence) {
    return static_cast<uint8_t>(sequence + 32);
}
// The receive-ready that acknowledges everything up to the sequence's N(R).
inline constexpr uint8_t ReceiveReadyFor(uint8_t sequence) {
    return static_cast<uint8_t>((sequence & 0xE0) | kReceiveReady);
}
inline constexpr int Previous(int number) {
    return (number + 7) & 7;
}

// Link timers, in clock milliseconds.
inline constexpr int64_t kPowerOnResetDelayMs = 3'000;  // a new link waits this long before its reset
inline constexpr int64_t kIdleCheckMs = 5'000;     // a connected link this quiet is reset when misses pile up
inline constexpr int64_t kResetAnswerMs = 10'000;  // a reset not answered in this time is sent again
inline constexpr int kMissLimit = 5;               // lost-message reports that mean the device is gone

// Types of the card's one-byte messages about a device.
inline constexpr uint8_t kMessageLost = 19;   // the card's poll got no answer
inline constexpr uint8_t kMessageError = 32;  // the card reports an error for the device

}  // namespace siolink
