// The SIO adapter manager's fuzz target: arbitrary bytes as the window images a card hands back.
//
// The input is cut into 2,048-byte images (the last one filled up with zeros); each is what the
// scripted communication driver answers to the read of one SIOAM::Run pass. The manager serves a real
// slot with devices on both ports: recording devices at (0x11, 0x20) and (0x22, 0x35) (the second
// answers each frame with an entry of its own, so that the frame queue fills), a sniffer at
// (0x11, 0x4A) and device links at (0x11, 0x42) and (0x22, 0x54).
//
// Bytes the manager never reads steer the run:
// - byte 13 of each image: the clock moves this many 100 ms before the pass;
// - byte 14 of each image: bit 0 the read answers "not ready" (no fresh image), bit 1 the write fails,
//   bit 2 StopRunning before the pass, bit 3 a device left the list (the poll list is rebuilt);
// - byte 2046 of the first image: bits 0-1 the start (0 a new manager, reset before the first image;
//   1 polling; 2 stopping; 3 a card whose reset failed), bit 2 a card with one port, bit 3 tracing
//   on, bit 4 undocked (only 0x42, 0x49 and the sniffer are polled).
//
// After every pass: the run state is 0-9 and Run answered it; the queue holds at most 1,743 bytes of
// whole entries, as many as frameCount says; an image written has its status byte cleared, one command
// group and, with frames, whole entries inside the frame area; every frame a device was handed is one
// whole incoming frame (L + 3 bytes, 7 to 1,742) for its own port and address. Reads and writes outside
// the image are left to AddressSanitizer: the image is exactly 2,048 bytes on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

// Faults FuzzSioWindow answers; a libFuzzer entry traps on any of them.
enum SioWindowFault : int {
    kSioWindowClean = 0,
    kSioWindowRunState = 1,   // run state outside 0-9, or Run answered another
    kSioWindowQueue = 2,      // queue above 1,743 bytes, or not whole entries
    kSioWindowWritten = 3,    // an image written with status bits left, several groups, broken entries
    kSioWindowDelivered = 4,  // a device was handed something that is not its whole frame
};

int FuzzSioWindow(const uint8_t* data, size_t size);
