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
#include <fstream>
#include <iterator>

#include "platform/com/tests/Calculator.h"
#include "platform/registry/Registry.h"
#include "tests/support/ReachableByOthers.h"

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

// The owner's (or root's) application creates a class through a registry a member of the service's
// group could have changed: the member moved a registry of its own into a folder the group may write (as
// state/ was), or the registry may be written by the group; or a sound registry names a library the member
// owns, or one in a folder the group may write. Neither that registry nor that library is used, and the
// process says which and why; a sound registry naming a sound library still makes the class.
TEST_F(RegistrationTest, ARegistryOrALibraryAMemberCouldHaveWrittenIsNotUsed) {
    namespace fs = std::filesystem;
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    constexpr uid_t kOwnersGroup = 65530;
    constexpr uid_t kMember = 65531;
    ::umask(022);
    const fs::path tree = scratch_ / "tree";
    const fs::path member = scratch_ / "member";
    const fs::path shared = scratch_ / "shared";  // a folder of root's the group may write in
    fs::create_directories(tree);
    fs::create_directories(member);
    fs::create_directories(shared);
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(member.c_str(), kMember, kMember), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kOwnersGroup), 0);
    fs::permissions(shared, fs::perms::group_write, fs::perm_options::add);

    // Libraries: each at a path of its own, as a library loaded once stays loaded.
    const fs::path membersLibrary = member / "libcalc.so";
    const fs::path inSharedFolder = shared / "libcalc.so";
    const fs::path groupWritable = tree / "libgroup.so";
    const fs::path sound = tree / "libsound.so";
    for (const fs::path& copy : {membersLibrary, inSharedFolder, groupWritable, sound})
        fs::copy_file(VESK_COM_TEST_SERVER, copy);
    ASSERT_EQ(::chown(membersLibrary.c_str(), kMember, kMember), 0);
    fs::permissions(groupWritable, fs::perms::group_write, fs::perm_options::add);

    // The text of a registry whose calculator class names `library`.
    const auto registryNaming = [&](const fs::path& library) {
        const fs::path made = scratch_ / "made.dat";
        fs::remove(made);
        regSetStorePath(made);
        EXPECT_EQ(registerServer_(), S_OK);
        Handle key = 0;
        EXPECT_EQ(regCreateKey(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", key), 0u);
        regSetString(key, "", library.string());
        regCloseKey(key);
        std::ifstream in(made);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto create = [](std::string& said) {
        ComPtr<IUnknown> object;
        testing::internal::CaptureStderr();
        const HRESULT hr = CoCreateInstance(comtest::kCalculatorClsid, nullptr, CLSCTX_ALL, IUnknown::kIid,
                                            object.putVoid());
        said = testing::internal::GetCapturedStderr();
        return hr;
    };

    struct Case {
        const char* what;
        const char* folder;  // of the registry, in the tree
        fs::perms folderMode;
        fs::path library;
        bool byTheMember;    // the registry is the member's, moved in by the member
        bool groupWritable;  // the registry may be written by the group
        HRESULT result;
        std::string said;
    };
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const fs::perms groupsToWrite = fs::perms::owner_all | fs::perms::group_all;
    const Case cases[] = {
        {"a member's registry moved in", "old", groupsToWrite, membersLibrary, true, false,
         REGDB_E_CLASSNOTREG, "it belongs to user 65531"},
        {"a registry the group may write", "group", readable, membersLibrary, false, true,
         REGDB_E_CLASSNOTREG, "others than its owner may write it"},
        {"a member's library", "a", readable, membersLibrary, false, false, CO_E_DLLNOTFOUND,
         "class library " + membersLibrary.string() + " is not loaded: it belongs to user 65531"},
        {"a library in a folder the group may write", "b", readable, inSharedFolder, false, false,
         CO_E_DLLNOTFOUND,
         "class library " + inSharedFolder.string() +
             " is not loaded: others than its owner may write in its folder " + shared.string()},
        {"a library the group may write", "c", readable, groupWritable, false, false, CO_E_DLLNOTFOUND,
         "class library " + groupWritable.string() + " is not loaded: others than its owner may write it"},
        {"a sound registry and library", "d", readable, sound, false, false, S_OK, ""},
    };
    for (const Case& c : cases) {
        const std::string text = registryNaming(c.library);
        const fs::path folder = tree / c.folder;
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, kOwnersGroup), 0);
        fs::permissions(folder, c.folderMode);
        const fs::path registry = folder / "registry.dat";
        if (c.byTheMember) {
            std::ofstream(member / "registry.dat") << text;
            ASSERT_EQ(::chown((member / "registry.dat").c_str(), kMember, kMember), 0);
            const std::string move = std::string(vesktest::kSetpriv) + " --reuid=" + std::to_string(kMember) +
                                     " --regid=" + std::to_string(kMember) +
                                     " --groups=" + std::to_string(kOwnersGroup) + " -- mv " +
                                     (member / "registry.dat").string() + " " + registry.string();
            ASSERT_EQ(std::system(move.c_str()), 0) << move;
        } else {
            std::ofstream(registry) << text;
            if (c.groupWritable) fs::permissions(registry, fs::perms::group_write, fs::perm_options::add);
        }
        regSetStorePath(registry);
        std::string said;
        EXPECT_EQ(create(said), c.result) << c.what << ": " << said;
        if (c.said.empty()) {
            EXPECT_EQ(said, "") << c.what;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        }
    }
}

}  // namespace
