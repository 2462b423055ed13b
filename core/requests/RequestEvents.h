// Error-log events of client requests, processes, queues and deliveries (component "syscode").
#pragma once

#include <cstdint>

// The process list and delivery.
inline constexpr uint32_t kEventDuplicatePid = 204;       // 321; data: the new Process
inline constexpr uint32_t kEventComdLock = 206;           // 301, minor the request's result
inline constexpr uint32_t kEventDeliveryFailed = 208;     // the post's status; data: the 12 message bytes
inline constexpr uint32_t kEventUnlinkedOther = 210;      // 0; data: both objects
inline constexpr uint32_t kEventNoProcessToRemove = 211;  // 321; data: the pid
inline constexpr uint32_t kEventComdUnlock = 212;         // 301, minor the release's result

// Queues.
inline constexpr uint32_t kEventQueueNothingToTake = 703;  // 321
inline constexpr uint32_t kEventQueueFull = 704;           // 320, minor msgLimit; data: the 12 posted bytes
inline constexpr uint32_t kEventQueueAppend = 705;         // the append's status; data: the message

// Requests.
inline constexpr uint32_t kEventNoProcess = 1903;            // 321; data: the record header
inline constexpr uint32_t kEventUnknownRequest = 1904;       // 321; data: the Process, the record header
inline constexpr uint32_t kEventNoMemoryForProcess = 1905;   // 305; data: the record header
inline constexpr uint32_t kEventAddProcessFailed = 1907;     // the status; data: the Process, the header
inline constexpr uint32_t kEventRemoveProcessFailed = 1908;  // the status; data: the Process, the header

// Checks of our own.
inline constexpr uint32_t kEventPeerMismatch = 24801;           // 321, minor the peer's pid; data: header
inline constexpr uint32_t kEventQueueSemaphoreRelease = 24802;  // 301, minor the error: release failed
inline constexpr uint32_t kEventQueueSemaphoreClose = 24803;    // 301, minor the error: close failed
inline constexpr uint32_t kEventForeignWindow = 24804;          // 310, minor the window: not the client's
