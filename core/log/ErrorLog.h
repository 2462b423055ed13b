// Error events of the core library. Every failure site reports through clErrorLog with an event id
// unique to the site, a major code (as a rule the status it returns), a minor code (the operating
// system's error where there is one), its module identification string (whose second comma-separated
// field names the component, "syscode" here) and optionally the failing object and up to three data
// blocks. clErrorLog always answers 0.
#pragma once

#include <cstdint>
#include <functional>

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module);
unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength);
unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1);
unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1,
                         const void* data2, uint16_t length2);
unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1,
                         const void* data2, uint16_t length2, const void* data3, uint16_t length3);

// One event as clErrorLog received it.
struct ErrorEvent {
    uint32_t eventId;
    uint32_t major;
    uint32_t minor;
    const char* module;
    struct Block {
        const void* data;
        uint16_t length;
    };
    Block object;
    Block data[3];
};

// Tests watch the events of the process through an observer, called after the event was logged.
// Returns the previous observer.
using ErrorEventObserver = std::function<void(const ErrorEvent&)>;
ErrorEventObserver clSetErrorEventObserver(ErrorEventObserver observer);
