// The thread that reads a keyboard channel. It keeps the driver's request 97 pending (the channel
// sends it at once and waits until the driver has an event) and hands each event it answers to its
// sink, then asks for the next one.
//
// Stopping: closing the channel ends the pending request, so Stop marks the reader stopping, closes
// the channel and waits for the thread, at most kStopWaitMs on the process's clock. A thread that has
// not ended by then (a driver that kept the request) is cut off from its sink, after any delivery in
// progress, and left to end by itself: from then on it touches nothing but the state it shares with
// this object. A delivery takes the device locks of the sink, so a Stop whose caller holds one of them
// waits at most the lock's own time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "platform/base/Handle.h"

namespace planar {

class KeyboardReader {
  public:
    // What the reader hands its events to, on its own thread, one at a time.
    class Sink {
      public:
        // One input event: its kind and data bytes (valid for the call only).
        virtual void OnInput(uint16_t kind, std::span<const uint8_t> data) = 0;
        // The driver failed a read (the status byte of the channel), or answered no event; the reader
        // ends after this call.
        virtual void OnReadFailed(int status) = 0;

      protected:
        ~Sink() = default;
    };

    static constexpr uint32_t kStopWaitMs = 2000;

    KeyboardReader();
    // Stops a running reader.
    ~KeyboardReader();
    KeyboardReader(const KeyboardReader&) = delete;
    KeyboardReader& operator=(const KeyboardReader&) = delete;

    // Starts the thread on an open keyboard channel, which the reader owns from then on (Stop closes
    // it). false when the thread could not be started; the channel is then still the caller's.
    bool Start(plat::Handle channel, Sink& sink);
    // Ends the reader and closes its channel; nothing when it is not running.
    void Stop();
    // Started and not stopped yet (the thread may have ended after a failed read).
    bool Running() const { return thread_.joinable(); }

  private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace planar
