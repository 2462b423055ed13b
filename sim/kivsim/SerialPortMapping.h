// The registry value through which the serial-port component (opos/serialport) finds a port's device:
// HKLM "SOFTWARE\ZUN\Vesk\SerialPorts", value "COM<n>" = the device path. kivsim maps its serial drawer's
// pseudo-terminal there for as long as it runs.
//
// A pseudo-terminal is a new one on every run, and a path it had may be given to anyone's terminal
// later: a mapping to one ("/dev/pts/...") is only ever a simulated device's, and one left by a run
// that did not end in order is stale. clearStale() removes them all at start, whether or not this run
// maps a drawer; the mapping removes its own value when it goes, unless something has replaced it since.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kivsim {

class SerialPortMapping {
  public:
    static constexpr const char* kPortsKey = "SOFTWARE\\ZUN\\Vesk\\SerialPorts";

    // Removes every value of the ports key that names a pseudo-terminal; false with `error` when the
    // registry refused. A store file that is not in order holds nothing that could be used: true.
    static bool clearStale(std::string& error);
    // Maps "COM<port>" to `path`; null with `error` when the registry refused, null with `error` empty
    // when the store file is not in order (the registry said so; the port goes unmapped).
    static std::unique_ptr<SerialPortMapping> map(uint32_t port, const std::string& path, std::string& error);
    ~SerialPortMapping();
    SerialPortMapping(const SerialPortMapping&) = delete;
    SerialPortMapping& operator=(const SerialPortMapping&) = delete;

    static std::string valueName(uint32_t port) { return "COM" + std::to_string(port); }

  private:
    SerialPortMapping(uint32_t port, std::string path) : port_(port), path_(std::move(path)) {}

    uint32_t port_;
    std::string path_;
};

}  // namespace kivsim
