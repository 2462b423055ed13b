// Which physical device the HID adapter manager makes for a HID interface: by the interface's top-level
// usage a row (its maker), by the product id the device class, by the interface's role in its cluster
// the device address, and the port (the cluster, or 0 for the system devices). Data only; the manager
// reads it through ChooseHidPdev (HidDeviceChoice.h).
#pragma once

#include <cstdint>

namespace hidtable {

// The makers, one per row kind; each traces under its own name.
enum class Maker : uint8_t {
    KbdSystem,
    KbdPos,
    Msr,
    KbdDisplay,
    Display,
    DisplayApa,
    Printer,
    TRJPrinter,
    Scanner,
    Nvram,
    CashDrawer,
    RS232,
    Scale,
};

// How a row's port is found.
enum class PortRule : uint8_t {
    Zero,            // port 0, the system devices
    Cluster,         // the cluster of the interface (usage page, usage and serial)
    ClusterByUsage,  // the cluster of the first interface with that usage page and usage
    ZeroForRole0,    // role 0: port 0; other roles: the cluster
};

// How a row's address is found.
enum class AddressRule : uint8_t {
    Fixed,       // `address` for every valid role
    ByRole12,    // role 1: `address`, role 2: `address2`; other roles none
    ByRole012,   // role 0: `address0`, 1: `address`, 2: `address2`
    ByRole1to4,  // roles 1-4: `address` + role - 1
    NoRole,      // `address`, the role is not asked
};

struct UsageRow {
    uint16_t usage;
    Maker maker;
    bool anyVendor;      // false: only interfaces of the maker's vendor id
    uint16_t pdevClass;  // 0: by product id (the maker's own table)
    AddressRule addressRule;
    uint8_t address;
    uint8_t address2;
    uint8_t address0;
    PortRule portRule;
};

// clang-format off
inline constexpr UsageRow kUsageRows[] = {
//  {usage,  maker,              any,   class, address rule,             addr, addr2, addr0, port rule}
    {0x1000, Maker::KbdSystem,   false,     0, AddressRule::NoRole,      0x81, 0,     0,     PortRule::Zero},
    {0x1400, Maker::KbdPos,      false,     0, AddressRule::ByRole12,    0x1C, 0x1D,  0,     PortRule::Cluster},
    {0x1600, Maker::Msr,         false,     0, AddressRule::ByRole012,   0x48, 0x49,  0x82,  PortRule::ZeroForRole0},
    {0x2200, Maker::KbdDisplay,  false,  5700, AddressRule::ByRole12,    0x22, 0x23,  0,     PortRule::Cluster},
    {0x2400, Maker::Display,     false,  5600, AddressRule::ByRole12,    0x24, 0x25,  0,     PortRule::Cluster},
    {0x2500, Maker::Display,     false,  5600, AddressRule::ByRole12,    0x24, 0x25,  0,     PortRule::Cluster},
    {0x2600, Maker::Display,     false,  5700, AddressRule::ByRole12,    0x24, 0x25,  0,     PortRule::Cluster},
    {0x2A00, Maker::DisplayApa,  false,  5800, AddressRule::ByRole1to4,  0x2A, 0,     0,     PortRule::Cluster},
    {0x3500, Maker::Printer,     false, 20700, AddressRule::Fixed,       0x35, 0,     0,     PortRule::Cluster},
    {0x3700, Maker::TRJPrinter,  false, 21200, AddressRule::Fixed,       0x32, 0,     0,     PortRule::Cluster},
    {0x4A00, Maker::Scanner,     true,  34900, AddressRule::Fixed,       0x4A, 0,     0,     PortRule::ClusterByUsage},
    {0x4B00, Maker::Scanner,     true,  34900, AddressRule::Fixed,       0x4B, 0,     0,     PortRule::ClusterByUsage},
    {0x5000, Maker::Nvram,       false,  8700, AddressRule::Fixed,       0x50, 0,     0,     PortRule::Cluster},
    {0x5400, Maker::CashDrawer,  false,  7500, AddressRule::Fixed,       0x54, 0,     0,     PortRule::Cluster},
    {0x6400, Maker::RS232,       true,  27200, AddressRule::Fixed,       0x64, 0,     0,     PortRule::ClusterByUsage},
    {0x6500, Maker::RS232,       true,  27200, AddressRule::Fixed,       0x65, 0,     0,     PortRule::ClusterByUsage},
    {0x6800, Maker::RS232,       true,  27200, AddressRule::Fixed,       0x68, 0,     0,     PortRule::ClusterByUsage},
    {0x6900, Maker::RS232,       true,  27200, AddressRule::Fixed,       0x69, 0,     0,     PortRule::ClusterByUsage},
    {0x6E00, Maker::Scale,       true,  31800, AddressRule::Fixed,       0x6E, 0,     0,     PortRule::ClusterByUsage},
};
// clang-format on

// Product ids to classes; a range's first and last id, both included.
struct ProductClass {
    uint16_t first;
    uint16_t last;
    uint16_t pdevClass;
};

// The system keyboard (usage 0x1000); others: class 0.
inline constexpr ProductClass kKbdSystemClasses[] = {{0x4704, 0x4704, 18200}, {0x4705, 0x4705, 18700}};

// The POS keyboard (usage 0x1400); others: class 0.
inline constexpr ProductClass kKbdPosClasses[] = {
    {0x4801, 0x4802, 18400}, {0x4806, 0x4806, 18400}, {0x4803, 0x4803, 18800},
    {0x4804, 0x4804, 18500}, {0x4805, 0x4805, 18600}, {0x4807, 0x4807, 20800},
    {0x4811, 0x4811, 20900}, {0x4812, 0x4812, 21000}, {0x4870, 0x4874, 21100},
};
// The PLU keyboard answers at 0x19 in its first role.
inline constexpr uint16_t kPluKeyboardProduct = 0x4812;
inline constexpr uint8_t kPluKeyboardAddress = 0x19;

// Card readers of these keyboards get no device of their own (class 0); others: role 0 13600, roles 1
// and 2 11000.
inline constexpr ProductClass kMsrNone[] = {{0x4602, 0x4607, 0}, {0x4611, 0x4612, 0}, {0x4670, 0x4674, 0}};
inline constexpr uint16_t kSystemMsrClass = 13600;
inline constexpr uint16_t kPosMsrClass = 11000;

// Keyboard displays of these keyboards get no device.
inline constexpr ProductClass kKbdDisplayNone[] = {{0x4602, 0x4602, 0}, {0x4604, 0x4604, 0}};

// Keyboards asked to switch to the POS mode (through their usage-0x1500 interface).
inline constexpr ProductClass kSwitchKeyboards[] = {
    {0x4601, 0x4607, 0}, {0x4611, 0x4612, 0}, {0x4670, 0x4674, 0}};
inline constexpr uint16_t kAdminUsage = 0x1500;

// The keyboard administration device, made once at start with an empty path.
inline constexpr uint16_t kKbdAdminClass = 18300;
inline constexpr uint8_t kKbdAdminAddress = 0xFD;

}  // namespace hidtable
