// The device names the default terminal's USB tree (sim/kivsim/terminal.kiv) adds to kivsim's, in order.
#pragma once

#include <string>
#include <vector>

namespace simusbtest {

inline const std::vector<std::string> kDefaultUsbTreeNames = {
    "KIVHIDBUS",
    "HID#VID_F5E1&PID_4580&MI_00#1",
    "HID#VID_F5E1&PID_4801&MI_00#2",
    "HID#VID_F5E1&PID_4801&MI_01#2",
    "HID#VID_F5E1&PID_4801&MI_02#2",
    "HID#VID_F5E1&PID_4A10&MI_00#3",
    "HID#VID_F5E1&PID_4520&MI_00#4",
    "HID#VID_F5E1&PID_4540&MI_00#5",
    "HID#VID_F5E1&PID_4581&MI_00#6",
    "KIVSIMUSB",
    "HCD0",
    "USB#ROOT_HUB#0",
    "USB#HUB#1",
};

// `first` followed by the tree's names.
inline std::vector<std::string> withDefaultUsbTree(std::vector<std::string> first) {
    first.insert(first.end(), kDefaultUsbTreeNames.begin(), kDefaultUsbTreeNames.end());
    return first;
}

}  // namespace simusbtest
