// A scratch install for the service object: a registry file of its own in which the server libraries (the
// serial-port component, the service object and the CashDrawer control's stand-in kivcdctl) are
// registered (by kivregsvr, as an installation does), a simulated drawer behind a pseudo-terminal mapped
// to port COM5, and the OPOS device key of "CD1" (drawer 1 on COM5 at 9600 baud). Named objects live in
// a namespace of the rig's own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/drawer/PtyDrawer.h"

namespace opos::test {

class DrawerRig {
  public:
    // kivregsvr, the three libraries and, for a second process, the registry file to use (empty: a new one).
    // `shareWith`: a group whose members may use the drawer's line too (store users of another uid).
    DrawerRig(const std::filesystem::path& storeDir, bool drawer1Present = true,
              std::optional<gid_t> shareWith = std::nullopt);
    ~DrawerRig();
    DrawerRig(const DrawerRig&) = delete;
    DrawerRig& operator=(const DrawerRig&) = delete;

    // Registers (or with unregister, removes) a server library through kivregsvr; its exit code.
    static uint32_t runRegsvr(const std::filesystem::path& library, bool unregister = false);
    // An OPOS device key: default value ProgID, then the three values (an empty one is left out).
    static void writeDevice(const std::string& name, const std::string& comPort, const std::string& baud,
                            const std::string& drawerNumber);
    static void mapPort(int number, const std::string& path);
    // Removes the claims of this run's names (the user's claims folder of its VESK_NAMESPACE in the
    // runtime directory): nobody else's, and nothing else takes them away.
    static void removeClaims();

    sim::PtyDrawer& drawer() { return *drawer_; }
    void removeDrawer() { drawer_->remove(); }

  private:
    std::unique_ptr<sim::PtyDrawer> drawer_;
};

}  // namespace opos::test
