/*
 * Builds and tears down a scratch install for the cash drawer tests. The constructor points the
 * registry at a file under the store directory, registers three libraries through kivregsvr, maps
 * COM5 to the simulated drawer's pseudo-terminal and writes CD1's key. The destructor undoes this,
 * drawer first. The static helpers write to whichever store is current.
 */
#include "opos/cashdrawer/tests/DrawerRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "opos/cashdrawer/SharedClaim.h"
#include "platform/process/ProcessControl.h"
#include "platform/registry/Registry.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace opos::test {

using namespace plat;

DrawerRig::DrawerRig(const std::filesystem::path& storeDir, bool drawer1Present,
                     std::optional<gid_t> shareWith)
    : drawer_(
          std::make_unique<sim::PtyDrawer>(sim::SerialDrawerController(drawer1Present, false), shareWith)) {
    regSetStorePath(storeDir / "registry.dat");
    // Exported so that a second process opens the same registry file; an earlier value is
    // overwritten.
    setenv("VESK_REGISTRY", (storeDir / "registry.dat").c_str(), 1);
    EXPECT_EQ(runRegsvr(VESK_SERIALPORT_LIBRARY), 0u);
    EXPECT_EQ(runRegsvr(VESK_CASHDRAWER_LIBRARY), 0u);
    EXPECT_EQ(runRegsvr(VESK_CASHDRAWER_CONTROL_LIBRARY), 0u);
    EXPECT_TRUE(drawer_->ok());
    // CD1's ComPort value "5" names this COM5 mapping, so the port is mapped before the device key
    // is written.
    mapPort(5, drawer_->devicePath());
    writeDevice("CD1", "5", "9600", "1");
}

DrawerRig::~DrawerRig() {
    // The drawer goes before the registry settings are cleared.
    drawer_.reset();
    unsetenv("VESK_REGISTRY");
    regSetStorePath({});
}

void DrawerRig::removeClaims() {
    uint32_t error = 0;
    const std::filesystem::path& runtime = plat::ui::RuntimeDirectory::get(error);
    std::error_code ignored;
    // A failed runtime-directory lookup skips the removal, and the error_code form keeps a missing
    // folder from throwing.
    if (error == 0) std::filesystem::remove_all(runtime / opos::SharedClaim::folderName(), ignored);
}

uint32_t DrawerRig::runRegsvr(const std::filesystem::path& library, bool unregister) {
    std::vector<std::string> argv{"kivregsvr"};
    if (unregister) argv.push_back("-u");
    argv.push_back(library.string());
    Handle process = 0;
    // 0xFFFF stands for a failed spawn, and stays if the exit code cannot be read, so callers
    // expecting 0 see a failure.
    if (spawnProcess(VESK_KIVREGSVR, argv, {}, process) != 0) return 0xFFFF;
    waitProcess(process, INFINITE);
    uint32_t code = 0xFFFF;
    getExitCodeProcess(process, code);
    closeHandle(process);
    return code;
}

void DrawerRig::writeDevice(const std::string& name, const std::string& comPort, const std::string& baud,
                            const std::string& drawerNumber) {
    Handle key = 0;
    // ASSERT_EQ returns from this function on failure, leaving the key unwritten.
    ASSERT_EQ(
        regCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\" + name, key),
        0u);
    regSetString(key, "", "KIVOPOS.OCASHDRW.SO");
    if (!comPort.empty()) regSetString(key, "ComPort", comPort);
    if (!baud.empty()) regSetString(key, "BaudRate", baud);
    if (!drawerNumber.empty()) regSetString(key, "CashDrawerNumber", drawerNumber);
    regCloseKey(key);
}

void DrawerRig::mapPort(int number, const std::string& path) {
    Handle key = 0;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZUN\\Vesk\\SerialPorts", key), 0u);
    regSetString(key, "COM" + std::to_string(number), path);
    regCloseKey(key);
}

}  // namespace opos::test
