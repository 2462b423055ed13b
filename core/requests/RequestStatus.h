// Status codes of client requests and queues beyond the common ones of PosStatus.h, which the client
// API gives no names of their own; the core and the plug-ins take them from here.
#pragma once

#include "core/requests/PosStatus.h"

inline constexpr int kStatusNotInitialized = 302;      // request on a Process not initialised
inline constexpr int kStatusInvalidHandle = 303;       // handle out of range or free
inline constexpr int kStatusAlreadyInitialized = 304;  // second initialise of one Process
inline constexpr int kStatusNoFreeHandle = 309;        // all device handles in use
inline constexpr int kStatusInvalidValue = 310;        // a key's value out of bounds
// Close of handle 0; read or write not offered; a TellPhys code nobody answers.
inline constexpr int kStatusNotSupported = 311;
inline constexpr int kStatusAcquiredByOther = 313;  // another open holds the device
inline constexpr int kStatusAlreadyAcquired = 314;  // this open holds it already
inline constexpr int kStatusInvalidRequest = 316;   // unknown I/O control
inline constexpr int kStatusQueueFull = 320;        // queue full, message dropped
// A negative argument count; a value a device does not take.
inline constexpr int kStatusInvalidParameter = 325;
inline constexpr int kStatusInvalidSlot = 326;   // no such slot
inline constexpr int kStatusNoAdapter = 327;     // the slot has no adapter
inline constexpr int kStatusInvalidPort = 328;   // the adapter does not serve the port
inline constexpr int kStatusInvalidName = 330;   // application or device name
inline constexpr int kStatusInvalidClass = 331;  // device class name
