// A serial drawer behind a pseudo-terminal: the system opens the terminal's slave side as its serial
// port; the controller answers on the master side from a thread of its own. The drawer can be muted
// (it hears but never answers), delayed (each answer waits on the current clock) or removed (the line
// hangs up).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/drawer/SerialDrawerController.h"

namespace sim {

class PtyDrawer {
  public:
    // `shareWith`: a group whose members may use the line too (the group of a runtime directory that
    // the server's user shares with store users); none: the line is this user's alone.
    explicit PtyDrawer(SerialDrawerController controller = SerialDrawerController(),
                       std::optional<gid_t> shareWith = std::nullopt);
    ~PtyDrawer();
    PtyDrawer(const PtyDrawer&) = delete;
    PtyDrawer& operator=(const PtyDrawer&) = delete;

    // False when no pseudo-terminal could be made (the reason went to standard error).
    bool ok() const { return master_ >= 0; }
    // The slave side's path ("/dev/pts/N"): the serial port's device, this user's with mode 0600, or
    // with the group shared and mode 0660.
    const std::string& devicePath() const { return path_; }

    void closeByHand(int drawer);
    void setPresent(int drawer, bool present);
    void setMuted(bool muted) { muted_ = muted; }
    void setDelayMs(uint32_t ms) { delayMs_ = ms; }
    bool muted() const { return muted_; }
    uint32_t delayMs() const { return delayMs_; }
    // Hangs the line up: the system's port sees the device go.
    void remove();
    // Sends bytes as if the controller had (tests of the system's decoding).
    void sendRaw(std::span<const uint8_t> bytes);
    // Waits until nothing is on its way between the drawer and the system: the drawer has taken and
    // answered all the system sent it, and the system has read and handled all the drawer said (a byte
    // that is no status byte, 0x80, follows as a marker: once the system's reader took it, it was done
    // with everything before). Mute the drawer first, or it may speak again. False after `limitMs`.
    bool settle(uint32_t limitMs = 10'000);

    uint8_t status();
    bool isOpen(int drawer);
    bool isPresent(int drawer);
    // Every byte the system has sent, in order.
    std::vector<uint8_t> received();

  private:
    void serve();
    // Writes `bytes` on the line once `deadline` (0: at once) has come on the current clock.
    void send(const std::vector<uint8_t>& bytes, uint64_t deadline);
    // When something said now is due: 0 without a delay.
    uint64_t dueTime() const;
    bool quiet();
    bool systemHasReadAll();
    // What a hand on the drawer makes it report, sent by the controller's thread after the answers
    // before it (a caller never waits out the delay).
    void report(std::vector<uint8_t> bytes);

    SerialDrawerController controller_;
    std::mutex lock_;
    std::vector<uint8_t> received_;
    int master_ = -1;
    int slave_ = -1;          // held open so the master never reads a hang-up while no port is open
    int wake_[2] = {-1, -1};  // written once to stop the thread
    int kick_ = -1;           // an eventfd: reports are pending
    std::vector<uint8_t> pending_;
    uint64_t pendingDue_ = 0;
    std::string path_;
    std::atomic<bool> muted_{false};
    std::atomic<uint32_t> delayMs_{0};
    std::atomic<bool> busy_{false};  // the thread is between a wake-up and its next wait
    std::thread thread_;
};

}  // namespace sim
