// Where an application's messages go: onto its queue (16-byte messages, one semaphore release each) or,
// when it named a window at initialise, to that window. Every Process has one and each virtual device
// copies its owner's.
#pragma once

#include <cstdint>

#include "platform/ui/Ui.h"

class POSQ;

// The application type of an application that wants 16-bit window-message parameters.
inline constexpr uint32_t kAppType16BitParams = 0xBBBB0016;

struct MsgQueueInfo {
    int useQueue = 1;          // 1: the queue; 0: the window
    uint32_t appType = 0;      // the application's type (kAppType16BitParams asks for repacking)
    POSQ* queue = nullptr;     // useQueue 1: the queue (borrowed; it lives as long as its Process)
    plat::Hwnd window = 0;     // useQueue 0: the window
    uint32_t windowOwner = 0;  // useQueue 0: the application's process, whose window it must still be
    // useQueue 0: when that process started (clock ticks after boot): ids are reused, and a later
    // process under the same id may make a window under the same handle.
    uint64_t windowOwnerStart = 0;
};
