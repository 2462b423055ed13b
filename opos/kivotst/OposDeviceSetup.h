// The OPOS set-up of the default simulated terminal, as an installation writes it: the OPOS components
// of the install tree registered (the cash drawer service object with its serial-port component, the
// LineDisplay and ToneIndicator controls and the CashDrawer control stand-in), and one OPOS device key
// per device: the cash drawer "CashDrawer1" (drawer 1 on COM1, which kivsim maps to its simulated serial
// drawer), the line display "LineDisplay1" and the tone indicator "ToneIndicator1". The line display's
// and the tone indicator's service objects are outside components that the install tree does not hold:
// their keys name the ProgIDs such a service object registers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivotst {

struct OposLibrary {
    const char* file;  // in the install tree's dll/
    bool required;     // the set-up fails without it
};
inline constexpr OposLibrary kOposLibraries[] = {
    {"libkivserialport.so", true}, {"libkivocd14.so", true}, {"liblndctl13.so", true},
    {"libtone.so", true},          {"libkivcdctl.so", true},
};

// Runs DllRegisterServer of each library in `dllDir`; the failures, told as lines (empty: all done).
std::vector<std::string> registerOposLibraries(const std::filesystem::path& dllDir);
// Writes the three device keys under HKEY_LOCAL_MACHINE; a registry error number, 0 when done.
uint32_t writeOposDevices();

}  // namespace kivotst
