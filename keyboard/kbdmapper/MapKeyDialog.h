// "Map Key" (dialog 131): the mapping value of one scan code, in hexadecimal. OK takes it only when it is
// one to three hexadecimal digits (the file's field holds two; a third still reads back).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/dialogs/Dialog.h"

namespace kbdmapper {

class MapKeyDialog {
  public:
    static constexpr size_t kMaxMappingValue = 3;

    MapKeyDialog(std::string scanCode, std::string mappingValue);
    MapKeyDialog(const MapKeyDialog&) = delete;
    MapKeyDialog& operator=(const MapKeyDialog&) = delete;

    // IDOK with the new value taken, IDCANCEL, or -1.
    int64_t DoModal(plat::Hwnd owner);
    const std::string& scanCode() const { return scanCode_; }
    const std::string& mappingValue() const { return mappingValue_; }

    // Why a mapping value is refused (the box's text), or empty when it is taken.
    static std::string Refusal(std::string_view value);

  private:
    bool OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam);

    std::string scanCode_;
    std::string mappingValue_;
};

}  // namespace kbdmapper
