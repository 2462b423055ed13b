// A fake machine for the tests of the Linux backends: umockdev's testbed, a sysfs tree and device nodes
// that libudev and the backends see as the machine's, with uevents a udev monitor hears. The test
// program runs under umockdev's preload library (TestbedMain.cpp starts it again under it).
#pragma once

#include <umockdev.h>

#include <string>

namespace vesktest {

class Testbed {
  public:
    Testbed() : bed_(umockdev_testbed_new()) {}
    ~Testbed() { g_object_unref(bed_); }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds a device at `path` (below /sys: "/devices/..."); `lines` are its umockdev record lines
    // ("E: SUBSYSTEM=usb\nA: busnum=1\n..."). Its /sys path, or "" when umockdev refused it.
    std::string add(const std::string& path, const std::string& lines) {
        GError* error = nullptr;
        const std::string record = "P: " + path + "\n" + lines + "\n";
        if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &error)) {
            g_clear_error(&error);
            return {};
        }
        return "/sys" + path;
    }
    void uevent(const std::string& sysPath, const char* action) {
        umockdev_testbed_uevent(bed_, sysPath.c_str(), action);
    }
    void remove(const std::string& sysPath) { umockdev_testbed_remove_device(bed_, sysPath.c_str()); }
    // The other end of a device node: what the test writes there the node's reader reads.
    int nodeFd(const char* node) { return umockdev_testbed_get_dev_fd(bed_, node); }
    UMockdevTestbed* get() { return bed_; }

  private:
    UMockdevTestbed* bed_;
};

// Bytes as the hex digits of a umockdev binary attribute ("H: name=0102...").
inline std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

}  // namespace vesktest
