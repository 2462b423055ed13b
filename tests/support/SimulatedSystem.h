// The whole system as processes of a scratch tree: kivsim playing the terminal (bin/terminal.kiv),
// KIVCTRL against it, and the calling process as the hands at the terminal (keys and card swipes through
// kivsim's control device).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/base/Handle.h"
#include "tests/support/ScratchInstall.h"

namespace vesktest {

// Starts kivsim on the tree's bin/terminal.kiv (state in <root>/state) and waits until it serves.
Child startKivsim(const ScratchInstall& install);
// Starts KIVCTRL and waits for its window; an unstarted Child when it did not come up.
Child startServer(const ScratchInstall& install);
// WM_CLOSE to the server window and a wait for the end: true when it ended with 0 within `limit`.
bool stopServer(Child& server, std::chrono::milliseconds limit);

// kivsim's control device, opened once per process (after kivsim runs).
class TerminalHands {
  public:
    TerminalHands();
    ~TerminalHands();
    TerminalHands(const TerminalHands&) = delete;
    TerminalHands& operator=(const TerminalHands&) = delete;

    bool ready() const { return control_ != plat::kNullHandle; }
    // A key on the planar keyboard; true when the driver took it (delivered or queued).
    bool pressKey(uint8_t key, uint8_t shift = 0);
    // A card drawn through the planar keyboard's reader.
    bool swipeCard(std::string_view tracks);

  private:
    plat::Handle control_ = plat::kNullHandle;
};

}  // namespace vesktest
