/*
 * Each clErrorLog overload packs its arguments into one ErrorEvent: the module, an object block
 * and zero to three data blocks, with absent ones as null and 0. logEvent writes the event's line
 * to stderr and then passes the event to the registered observer, if one is set. Every overload
 * returns 0. clSetErrorEventObserver installs a new observer and gives back the one it replaced.
 */
#include "core/ErrorLog.h"

#include <cstdio>
#include <mutex>

namespace {

// Guards only the observer; the observer itself is never called under it.
std::mutex gObserverLock;
// Empty until clSetErrorEventObserver sets one, so events are only printed until then.
ErrorEventObserver gObserver;

// The event's lines until the status window exists to show them.
void showEvent(const ErrorEvent& event) {
    // Each number is printed both in decimal and in hex; a null module prints the placeholder text
    // instead.
    std::fprintf(stderr, "**Event** Id(%lu/0x%lX)  Major(%lu/0x%lX)  Minor(%lu/0x%lX)  %s\n",
                 static_cast<unsigned long>(event.eventId), static_cast<unsigned long>(event.eventId),
                 static_cast<unsigned long>(event.major), static_cast<unsigned long>(event.major),
                 static_cast<unsigned long>(event.minor), static_cast<unsigned long>(event.minor),
                 event.module ? event.module : "None given (NULL passed in).");
}

unsigned long logEvent(const ErrorEvent& event) {
    showEvent(event);
    ErrorEventObserver observer;
    {
        std::lock_guard guard(gObserverLock);
        // The observer is copied under the lock and called after the lock is released. An observer
        // may then call clSetErrorEventObserver without deadlocking, and a replacement made during
        // a call does not affect that call.
        observer = gObserver;
    }
    if (observer) observer(event);
    return 0;
}

}  // namespace

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module) {
    // No object and no data blocks.
    return logEvent({eventId, major, minor, module, {nullptr, 0}, {}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module, const void* object,
                         uint16_t objectLength) {
    return logEvent({eventId, major, minor, module, {object, objectLength}, {}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module, const void* object,
                         uint16_t objectLength, const void* data1, uint16_t length1) {
    return logEvent({eventId, major, minor, module, {object, objectLength}, {{data1, length1}}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module, const void* object,
                         uint16_t objectLength, const void* data1, uint16_t length1, const void* data2,
                         uint16_t length2) {
    return logEvent({eventId, major, minor, module, {object, objectLength}, {{data1, length1}, {data2, length2}}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module, const void* object,
                         uint16_t objectLength, const void* data1, uint16_t length1, const void* data2,
                         uint16_t length2, const void* data3, uint16_t length3) {
    return logEvent({eventId,
                     major,
                     minor,
                     module,
                     {object, objectLength},
                     {{data1, length1}, {data2, length2}, {data3, length3}}});
}

ErrorEventObserver clSetErrorEventObserver(ErrorEventObserver observer) {
    std::lock_guard guard(gObserverLock);
    // The swap leaves the previous observer in the parameter, which is returned; passing an empty
    // observer turns delivery off.
    std::swap(gObserver, observer);
    return observer;
}
