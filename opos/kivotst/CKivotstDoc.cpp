/*
 * Reads the OPOS part of the registry. OnNewDocument opens the root key, FirstDevice opens one
 * class key under it and starts an index at 0, and NextDevice enumerates subkey names from that
 * index until the registry reports an error.
 */
#include "opos/kivotst/CKivotstDoc.h"

#include <unistd.h>

#include "opos/kivotst/KivotstStrings.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace kivotst {

namespace {
constexpr uint32_t kNameBuffer = 261;  // a subkey name, with its end
}

CKivotstDoc::~CKivotstDoc() {
    if (classKey_ != 0) plat::regCloseKey(classKey_);
    if (root_ != 0) plat::regCloseKey(root_);
}

bool CKivotstDoc::OnNewDocument() {
    if (root_ != 0) {
        plat::regCloseKey(root_);
        root_ = 0;
    }
    // The root's text ends in a backslash, which the registry here does not take as part of a path.
    std::string_view root = kOposRoot;
    if (root.ends_with('\\')) root.remove_suffix(1);
    lastResult_ = plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, root, root_);
    if (lastResult_ != 0) root_ = 0;
    return lastResult_ == 0;
}

std::string CKivotstDoc::FirstDevice(std::string_view classKey) {
    if (classKey_ != 0) {
        plat::regCloseKey(classKey_);
        classKey_ = 0;
    }
    index_ = 0;
    if (root_ == 0) return {};
    lastResult_ = plat::regOpenKey(root_, classKey, classKey_);
    // ERROR_MORE_DATA on opening is taken as an open key, so the listing goes on.
    if (lastResult_ != 0 && lastResult_ != plat::ERROR_MORE_DATA) {
        classKey_ = 0;
        return {};
    }
    return NextDevice();
}

std::string CKivotstDoc::NextDevice() {
    if (classKey_ == 0) return {};
    char name[kNameBuffer] = {};
    uint32_t size = kNameBuffer;
    lastResult_ = plat::regEnumKey(classKey_, index_, name, size);
    // The index moves on even after a failure, so a later NextDevice asks for the entry past it.
    ++index_;
    if (lastResult_ != 0) return {};
    return std::string(name, size);
}

std::string CKivotstDoc::Title() {
    char host[256] = {};
    // One byte is held back in a zeroed buffer, so the name always ends.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return std::string(host).substr(0, 15);
}

}  // namespace kivotst
