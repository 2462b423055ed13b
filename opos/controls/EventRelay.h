// One kind of event on its way from a service-object thread to the control's own thread: the slot that
// holds its values, the flag that says the slot is taken, and the wait of the thread that sent it. One
// sender of a kind at a time (senderLock); the sender waits until the window side has fired the event
// or the relay is dropped, so values passed by reference stay valid while the application's handler
// uses them. A relay being fired is never dropped: its firing ends it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/com/Bstr.h"

namespace opos {

struct RelayValues {
    int32_t first = 0;
    int32_t second = 0;
    int32_t third = 0;
    int32_t* reference = nullptr;  // DirectIO data or the error response
    plat::BSTR* text = nullptr;    // DirectIO text
};

class EventRelay {
  public:
    std::mutex& senderLock() { return sender_; }

    void store(const RelayValues& values);
    // Until the relay is fired or dropped.
    void wait();
    // The window side takes the pending values and fires them; false when nothing waits.
    bool take(RelayValues& out);
    // Ends a firing: the slot is cleared before the sender wakes.
    void finish();
    // Releases a pending relay that is not being fired.
    void drop();

  private:
    std::mutex sender_;
    std::mutex lock_;
    std::condition_variable done_;
    bool pending_ = false;
    bool firing_ = false;
    RelayValues values_;
};

}  // namespace opos
