// kivoposreg registers the tree's OPOS libraries relative to the tree, in the tree's registry; a copy of
// the whole tree, registry and all, then makes the service object from the copy's own library. A binary
// of its own: a process that has made the service object from another tree's library (as the serial
// drawer's tests do) goes on making it from that one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "tests/support/OutputChild.h"
#include "tests/support/ScratchInstall.h"

namespace {

using namespace std::chrono_literals;

TEST(OposRegistration, ACopiedTreeMakesItsObjectsFromItsOwnLibraries) {
    namespace fs = std::filesystem;
    vesktest::ScratchInstall install{"kivoposreg"};
    std::vector<std::string> environment;
    for (const std::string& entry : install.environment())
        if (entry.rfind("VESK_REGISTRY=", 0) != 0) environment.push_back(entry);
    vesktest::OutputChild child(install.program("kivoposreg"), {}, environment);
    ASSERT_EQ(child.waitExit(30s).value_or(-1), 0) << child.out();

    const fs::path copy = install.root().string() + "-copy";
    fs::copy(install.root(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    plat::regSetStorePath(copy / "registry.dat");
    plat::CLSID clsid{};
    ASSERT_EQ(plat::clsidFromProgId("KIVOPOS.OCASHDRW.SO", clsid), plat::S_OK);
    plat::Handle key = plat::kNullHandle;
    std::string library;
    ASSERT_EQ(plat::regOpenKey(plat::HKEY_CLASSES_ROOT,
                               "CLSID\\" + plat::guidToString(clsid) + "\\InprocServer32", key),
              0u);
    plat::regQueryString(key, "", library);
    plat::regCloseKey(key);
    EXPECT_EQ(library, "dll/libkivocd14.so");
    plat::ComPtr<plat::IDispatch> so;
    ASSERT_EQ(plat::CoCreateInstance(clsid, nullptr, plat::CLSCTX_ALL, plat::IDispatch::kIid, so.putVoid()),
              plat::S_OK);
    Dl_info info{};
    ASSERT_NE(dladdr(*reinterpret_cast<void**>(so.get()), &info), 0);
    EXPECT_EQ(fs::path(info.dli_fname), copy / "dll" / "libkivocd14.so");
    so.reset();
    plat::regSetStorePath({});
    std::error_code ignored;
    fs::remove_all(copy, ignored);
}

}  // namespace
