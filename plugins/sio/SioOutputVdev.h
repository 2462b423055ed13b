// An application's open of an SIO display, printer or cash drawer. A write goes to the physical
// device (SioOutput), which sends it from the link's own thread; it needs the device acquired by this
// open (315) and online (317), and is taken whole or not at all (the count is its length or 0). A
// read, where the class offers one, gives the one status byte the device reported last (no byte while
// it has reported none).
#pragma once

#include <cstdint>
#include <span>

#include "core/objects/VDEV.h"

namespace sioplug {

class SioOutput;

class SioOutputVdev : public VDEV {
  public:
    SioOutputVdev(const DeviceID& id, int handle, const char* name, bool readsStatus);

    // 0 with one byte or none; 317 when the device is offline; 312 for an empty buffer; 311 for a class
    // without status.
    int Read(std::span<uint8_t> buffer, int& count) override;
    // 0 with the whole length; 315 not acquired; 317 offline; else as SioOutput::TakeWrite.
    int Write(std::span<const uint8_t> data, int& count) override;

  private:
    // The physical device's output side, while it is online.
    SioOutput* OnlineOutput() const;

    bool readsStatus_;
};

}  // namespace sioplug
