// Records the error events logged while it lives.
#pragma once

#include <mutex>
#include <vector>

#include "core/log/ErrorLog.h"

struct RecordedEvent {
    uint32_t eventId, major, minor;
};

class EventRecorder {
  public:
    // Keeps the observer it replaced and puts it back in the destructor, so observers must be
    // undone in reverse order. The lock guards events_ because reporting threads may call the
    // observer concurrently.
    EventRecorder() {
        previous_ = clSetErrorEventObserver([this](const ErrorEvent& e) {
            std::lock_guard guard(lock_);
            events_.push_back({e.eventId, e.major, e.minor});
        });
    }
    ~EventRecorder() { clSetErrorEventObserver(previous_); }
    std::vector<RecordedEvent> events() {
        std::lock_guard guard(lock_);
        return events_;
    }

  private:
    std::mutex lock_;
    std::vector<RecordedEvent> events_;
    ErrorEventObserver previous_;
};
