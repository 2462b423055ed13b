// Status codes of client requests and queues beyond the common ones of PosStatus.h.
#pragma once

#include "core/requests/PosStatus.h"

inline constexpr int kStatusNotInitialized = 302;      // request on a Process not initialised
inline constexpr int kStatusInvalidHandle = 303;       // handle out of range or free
inline constexpr int kStatusAlreadyInitialized = 304;  // second initialise of one Process
inline constexpr int kStatusNoFreeHandle = 309;        // all device handles in use
inline constexpr int kStatusInvalidValue = 310;        // a key's value out of bounds
inline constexpr int kStatusNotSupported = 311;        // close of handle 0; read or write not offered
inline constexpr int kStatusInvalidRequest = 316;      // unknown I/O control
inline constexpr int kStatusQueueFull = 320;           // queue full, message dropped
inline constexpr int kStatusInvalidCount = 325;        // negative argument count
inline constexpr int kStatusInvalidSlot = 326;         // no such slot
inline constexpr int kStatusNoAdapter = 327;           // the slot has no adapter
inline constexpr int kStatusInvalidPort = 328;         // the adapter does not serve the port
inline constexpr int kStatusInvalidName = 330;         // application or device name
inline constexpr int kStatusInvalidClass = 331;        // device class name
