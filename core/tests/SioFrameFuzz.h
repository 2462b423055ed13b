// The SIO device link's fuzz target: arbitrary bytes as the frames, card messages and timer passes a
// device link receives.
//
// The input is a run of records, each a header byte h (operation h & 3, argument a = h >> 2):
// - 0: a frame from the device: the next a bytes are its control byte and data (a = 0: a frame cut
//   before its control byte); length, port, address and check bytes are added as the card delivers
//   them;
// - 1: a card message about the device: the next a & 3 bytes;
// - 2: the clock moves a × 250 ms, then a timer pass;
// - 3: with bit 5 of a, the adapter's queue turns full or free again; otherwise the device class sends
//   the next a & 31 bytes as a message.
// The whole run goes once to a device link and once to an identification device, each at (0x11, 0x20)
// of a slot with a recording adapter, the clock stepped by hand. The identification device asks again
// whenever it hears from the device and, told data starting with 0xC1, replaces itself by a device
// link (the next byte & 3: 1 the class is missing, 2 the replacement does not open); later records go
// to whatever device then answers at the address, and a timer pass deletes what was handed over.
//
// After every record: the link state is 0-3, the sequence byte holds N(R) and N(S) only (modulo 8 in
// place), and every frame queued since is one the host may send to that device (the support's
// CheckSentFrame).
#pragma once

#include <cstddef>
#include <cstdint>

// Faults FuzzSioFrame answers; a libFuzzer entry traps on any of them.
enum SioFrameFault : int {
    kSioFrameClean = 0,
    kSioFrameLinkState = 1,  // link state outside 0-3
    kSioFrameSequence = 2,   // bits outside N(R) and N(S) set in the sequence byte
    kSioFrameQueued = 3,     // a queued frame the host must not send
};

int FuzzSioFrame(const uint8_t* data, size_t size);
