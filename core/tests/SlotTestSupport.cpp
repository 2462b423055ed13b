/*
 * Shared helpers for the slot tests: a scratch install root built under the system temp directory,
 * fake devices and an adapter whose answers come from public fields, and a walk over a slot's
 * device list. ScratchRoot makes itself the process's install root when it is constructed, and
 * clears that before it deletes its tree.
 */
#include "core/tests/SlotTestSupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/slots/SlotLock.h"
#include "platform/base/InstallRoot.h"

namespace slottest {

namespace fs = std::filesystem;

ScratchRoot::ScratchRoot() {
    std::string pattern =
        (fs::temp_directory_path() / ("vesk-slots-" + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place. If it fails, only a test failure is recorded and
    // construction goes on with the unchanged pattern as the root.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = pattern;
    fs::create_directories(root_ / "dll");
    plat::setInstallRoot(root_);
}

ScratchRoot::~ScratchRoot() {
    // Libraries loaded from here stay loaded: their registrations outlive the files.
    plat::setInstallRoot({});
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(root_, ignored);
}

void ScratchRoot::install(const char* module, const std::string& name) const {
    // overwrite_existing lets a test install over a name that is already there.
    fs::copy_file(module, root_ / "dll" / ("lib" + name + ".so"), fs::copy_options::overwrite_existing);
}

void ScratchRoot::alias(const std::string& installed, const std::string& name) const {
    // The link is made under the new name and points at the installed file. create_symlink throws
    // if `name` already exists.
    fs::create_symlink(root_ / "dll" / ("lib" + installed + ".so"), root_ / "dll" / ("lib" + name + ".so"));
}

TestPdev::~TestPdev() {
    if (destroyed != nullptr) *destroyed = true;
}

int TestPdev::Open(const VDEV* vdev) {
    // A nonzero openResult is returned without calling the base. Zero defers to PDEV::Open.
    return openResult != 0 ? openResult : PDEV::Open(vdev);
}

void TestPdev::ProcessOutput(long nowMs) {
    outputPasses.push_back(nowMs);
    if (onOutput) onOutput(*this);
}

RecordingSniffer::RecordingSniffer(uint8_t slot) : TestPdev(DeviceID{slot, 0, kSnifferAddress}, "RECSNIFF") {
    deviceType = kSnifferDeviceClass;
}

int RecordingSniffer::TellPhys(const VDEV* /*vdev*/, int code, uint8_t* data, int length) {
    // A null data pointer records an empty payload whatever `length` says.
    notices.push_back(
        {code, data != nullptr ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{}});
    return answer;
}

void TestAdapter::StopRunning() {
    ADAPTER::StopRunning();
    if (stop) stop();
}

std::vector<PDEV*> listOf(SLOT& slot) {
    SlotLock lock(slot);
    std::vector<PDEV*> list;
    // The walk goes on only while start/fwd answer 0. SlotLock is held for the whole walk.
    for (int at = slot.pdevs.start(); at == 0; at = slot.pdevs.fwd())
        list.push_back(static_cast<PDEV*>(slot.pdevs.get()));
    return list;
}

}  // namespace slottest
