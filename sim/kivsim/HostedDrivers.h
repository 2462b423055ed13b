// The kernel-mode drivers a simulated terminal loads, in load order, and the user-mode name each one's
// symbolic link exposes.
#pragma once

#include <array>
#include <string_view>

#include "drivers/kivdcs/DcsDriver.h"
#include "drivers/kivnvram/NvrDriver.h"

namespace kivsim {

struct HostedDriver {
    std::string_view driverName;
    nt::PDRIVER_INITIALIZE entry;
    std::string_view serviceKey;
    std::string_view userName;  // without "\\.\"
};

inline constexpr std::array<HostedDriver, 2> kHostedDrivers = {{
    {kivdcs::kDriverName, kivdcs::DriverEntry,
     "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\kivdcs", "KIVDCS"},
    {kivnvram::kDriverName, kivnvram::DriverEntry,
     "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\kivnvram", "KIVNVRAM"},
}};

}  // namespace kivsim
