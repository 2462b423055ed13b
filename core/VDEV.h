// One open of a device by an application: the base of every virtual device class.
// Objects are made by class id through ObjectSupport and deleted through the virtual destructor.
//
// Declared here is what a Process asks of its virtual devices; the base answers as a device class that
// offers nothing (no read, no write, no I/O control of its own).
#pragma once

#include <cstdint>
#include <span>

#include "core/DeviceID.h"
#include "core/PosArgEntry.h"

class POSQ;
class ResourceDatabase;

class VDEV {
  public:
    virtual ~VDEV() = 0;
    VDEV(const VDEV&) = delete;
    VDEV& operator=(const VDEV&) = delete;

    // The device's mutex (and its physical device's while acquired) around each request.
    virtual int Lock() { return 0; }
    virtual int Unlock() { return 0; }
    // The client's ties: its process id, its queue (where messages go until set otherwise) and its
    // resource database, all borrowed from the Process that owns this device.
    virtual int StoreProcessInformation(uint32_t /*pid*/, POSQ* /*queue*/,
                                        const ResourceDatabase* /*database*/) {
        return 0;
    }
    // Code page, Unicode flag, lead-byte ranges (the record's 32-byte field) and application type.
    virtual int InitializeEnvironment(std::span<const uint8_t, 32> /*dbcsVector*/, uint16_t /*codePage*/,
                                      uint16_t /*fUnicode*/, uint32_t /*appType*/) {
        return 0;
    }
    // Attaches to the physical device and applies the creation values; `name` and `resourceClass` are the
    // resource name and class of the open.
    virtual int Open(const char* /*name*/, const char* /*resourceClass*/, std::span<PosArgEntry> /*args*/) {
        return 0;
    }
    // Takes one open back; openCount gets the opens left.
    virtual int Close(int& openCount) {
        openCount = 0;
        return 0;
    }
    virtual int IOCtl(int /*request*/, std::span<PosArgEntry> /*args*/, int& out) {
        out = 0;
        return 316;
    }
    virtual int Read(std::span<uint8_t> /*buffer*/, int& count) {
        count = 0;
        return 311;
    }
    virtual int Write(std::span<const uint8_t> /*data*/, int& count) {
        count = 0;
        return 311;
    }
    // Another application released the device at (device, address).
    virtual void Notify(const DeviceID& /*device*/, uint8_t /*address*/) {}

  protected:
    VDEV() = default;
};

inline VDEV::~VDEV() = default;
