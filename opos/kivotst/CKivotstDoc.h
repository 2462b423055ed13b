// kivotst's document: the OPOS part of the registry, read only. It holds the OPOS root key, the class
// key being listed and where the listing stands in it, and gives the device names of one class at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Handle.h"

namespace kivotst {

class CKivotstDoc {
  public:
    CKivotstDoc() = default;
    ~CKivotstDoc();
    CKivotstDoc(const CKivotstDoc&) = delete;
    CKivotstDoc& operator=(const CKivotstDoc&) = delete;

    // Opens the OPOS root key under HKEY_LOCAL_MACHINE for reading (replacing one open before): false
    // when it cannot be opened, and the program then has no document.
    bool OnNewDocument();
    // The first device name of a class (empty: no such class key, or no device), then the next ones.
    std::string FirstDevice(std::string_view classKey);
    std::string NextDevice();
    // The document's title: the computer's name, at most 15 characters.
    static std::string Title();

    uint32_t lastResult() const { return lastResult_; }

  private:
    plat::Handle root_ = 0;
    plat::Handle classKey_ = 0;
    uint32_t index_ = 0;
    uint32_t lastResult_ = 0;
};

}  // namespace kivotst
