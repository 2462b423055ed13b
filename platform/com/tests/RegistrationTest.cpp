// Registration round trip through a registry file of the test's own: an in-process server registers
// itself, is found by ProgID and made by CLSID from its library, and unregisters.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include "platform/com/ClassRegistry.h"
#include "platform/com/RegistrationScript.h"
#include "platform/process/Library.h"
#include "platform/process/tests/ScratchDir.h"

#include <filesystem>

#include "platform/com/tests/Calculator.h"
#include "platform/registry/Registry.h"

namespace {

using namespace plat;

// A registry file of the test's own. (Server libraries loaded for a class stay loaded, as their objects
// may live anywhere, so their handles are not counted here.)
class RegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        regSetStorePath(scratch_ / "registry.dat");
        ASSERT_EQ(loadLibrary(VESK_COM_TEST_SERVER, library_), 0u);
        registerServer_ =
            reinterpret_cast<DllRegisterServerFn>(getProcAddress(library_, "DllRegisterServer"));
        unregisterServer_ =
            reinterpret_cast<DllRegisterServerFn>(getProcAddress(library_, "DllUnregisterServer"));
        ASSERT_TRUE(registerServer_ && unregisterServer_);
    }
    void TearDown() override {
        freeLibrary(library_);
        regSetStorePath({});
    }
    bool keyExists(std::string_view path) {
        Handle key = 0;
        if (regOpenKey(HKEY_CLASSES_ROOT, path, key) != 0) return false;
        regCloseKey(key);
        return true;
    }
    std::string text(std::string_view path, std::string_view value = "") {
        Handle key = 0;
        std::string out;
        if (regOpenKey(HKEY_CLASSES_ROOT, path, key) == 0) {
            regQueryString(key, value, out);
            regCloseKey(key);
        }
        return out;
    }

    ScratchDir scratch_;
    Handle library_ = 0;
    DllRegisterServerFn registerServer_ = nullptr;
    DllRegisterServerFn unregisterServer_ = nullptr;
};

constexpr std::string_view kClassKey = "CLSID\\{6B1D2E02-4A11-4C3B-9E20-112233445567}";

TEST_F(RegistrationTest, ARegisteredServerIsMadeByProgIdAndGoesAwayWhenUnregistered) {
    CLSID clsid;
    EXPECT_EQ(clsidFromProgId("Vesk.Calculator", clsid), CO_E_CLASSSTRING);
    ASSERT_EQ(registerServer_(), S_OK);

    EXPECT_EQ(text(std::string(kClassKey) + "\\InprocServer32"),
              std::filesystem::canonical(VESK_COM_TEST_SERVER).string());
    EXPECT_EQ(text(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text("Vesk.Calculator\\CurVer"), "Vesk.Calculator.1");

    ASSERT_EQ(CLSIDFromProgID(u"Vesk.Calculator", clsid), S_OK);
    EXPECT_EQ(clsid, comtest::kCalculatorClsid);
    ComPtr<IDispatch> calc;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, calc.putVoid()), S_OK);
    DISPID add = 0;
    ASSERT_EQ(dispatchIdOf(calc.get(), "Add", add), S_OK);
    VARIANT args[] = {Variant(20), Variant(22)};
    Variant sum;
    ASSERT_EQ(dispatchCall(calc.get(), add, DISPATCH_METHOD, args, 2, &sum), S_OK);
    EXPECT_EQ(sum.lVal, 42);
    calc.reset();

    ASSERT_EQ(unregisterServer_(), S_OK);
    EXPECT_FALSE(keyExists("Vesk.Calculator"));
    EXPECT_FALSE(keyExists("Vesk.Calculator.1"));
    EXPECT_FALSE(keyExists(kClassKey));
    EXPECT_TRUE(keyExists("CLSID"));  // NoRemove
    EXPECT_EQ(
        CoCreateInstance(comtest::kCalculatorClsid, nullptr, CLSCTX_ALL, IDispatch::kIid, calc.putVoid()),
        REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, RegisteringAgainReplacesAForceRemoveKeyWhole) {
    ASSERT_EQ(registerServer_(), S_OK);
    Handle stale = 0;
    ASSERT_EQ(regCreateKey(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\Stale", stale), 0u);
    regCloseKey(stale);
    ASSERT_EQ(registerServer_(), S_OK);
    EXPECT_FALSE(keyExists(std::string(kClassKey) + "\\Stale"));
    EXPECT_TRUE(keyExists(std::string(kClassKey) + "\\InprocServer32"));
}

TEST_F(RegistrationTest, ScriptsThatDoNotParseChangeNothing) {
    const char* broken[] = {
        "Key = s 'unclosed", "Key { Sub = s 'x'", "Key = s '%NOSUCH%'", "val = s 'x'", "Key = q 'x'", "Key }",
    };
    for (const char* script : broken) {
        EXPECT_EQ(applyRegistrationScript(HKEY_CLASSES_ROOT, script, {}, true), E_INVALIDARG) << script;
        EXPECT_FALSE(keyExists("Key")) << script;
    }
    // A quoted substitution is a value, not script: a quote in it cannot start new keys.
    ASSERT_EQ(
        applyRegistrationScript(HKEY_CLASSES_ROOT, "Key = s '%MODULE%'", {{"MODULE", "a' } Evil { '"}}, true),
        S_OK);
    EXPECT_EQ(text("Key"), "a' } Evil { '");
    EXPECT_FALSE(keyExists("Evil"));
}

// A library below the registry's folder is registered from there, so a copy of the whole tree loads
// the copy's library; a relative path never leads out of the folder of the registry read.
TEST_F(RegistrationTest, ACopiedTreeLoadsItsOwnLibrary) {
    namespace fs = std::filesystem;
    const fs::path original = scratch_ / "original";
    const fs::path copy = scratch_ / "copy";
    fs::create_directories(original / "dll");
    fs::copy_file(VESK_COM_TEST_SERVER, original / "dll" / "libcalc.so");
    regSetStorePath(original / "registry.dat");
    Handle library = 0;
    ASSERT_EQ(loadLibrary(original / "dll" / "libcalc.so", library), 0u);
    auto registerServer = reinterpret_cast<DllRegisterServerFn>(getProcAddress(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(text(std::string(kClassKey) + "\\InprocServer32"), "dll/libcalc.so");

    fs::copy(original, copy, fs::copy_options::recursive);
    regSetStorePath(copy / "registry.dat");
    ComPtr<IDispatch> calc;
    ASSERT_EQ(
        CoCreateInstance(comtest::kCalculatorClsid, nullptr, CLSCTX_ALL, IDispatch::kIid, calc.putVoid()),
        S_OK);
    // The object's code (its interface's table) lies in the copy's library.
    Dl_info info{};
    ASSERT_NE(dladdr(*reinterpret_cast<void**>(calc.get()), &info), 0);
    EXPECT_EQ(fs::path(info.dli_fname), copy / "dll" / "libcalc.so");
    calc.reset();

    for (const char* path :
         {"libmissing.so", "../original/dll/libcalc.so", "dll/../../original/dll/libcalc.so"}) {
        Handle key = 0;
        ASSERT_EQ(regCreateKey(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", key), 0u);
        regSetString(key, "", path);
        regCloseKey(key);
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(comtest::kCalculatorClsid, nullptr, CLSCTX_ALL, IUnknown::kIid,
                                   object.putVoid()),
                  CO_E_DLLNOTFOUND)
            << path;
    }
}

}  // namespace
