// The serial cash drawer end to end: kivsim plays the default terminal, whose drawer microcontroller
// answers behind a pseudo-terminal that kivsim maps as COM1 in the install's registry; this process is
// an OPOS application that drives the cash drawer service object by name through IDispatch (the service
// object's test client, opos/cashdrawer/tests), and a person's hand on the drawer is kivsimctl.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "opos/cashdrawer/tests/ServiceObjectClient.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ClockPusher.h"
#include "platform/testsupport/ManualClock.h"
#include "tests/support/OutputChild.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using namespace opos;
using opos::test::DrawerRig;
using opos::test::ServiceObjectClient;
using vesktest::Child;

constexpr const char* kPortsKey = "SOFTWARE\\ZUN\\Vesk\\SerialPorts";

// The value "COM<n>" of the registry's serial ports: the device path, or "" when there is none.
std::string mappedPort(const std::string& name) {
    plat::Handle key = plat::kNullHandle;
    std::string path;
    if (plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, kPortsKey, key) == 0) {
        plat::regQueryString(key, name, path);
        plat::regCloseKey(key);
    }
    return path;
}

using plat::ClockPusher;

class SerialDrawerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // kivsim, kivregsvr and this process share the install's registry file.
        registry_ = install_.root() / "registry.dat";
        setenv("VESK_REGISTRY", registry_.c_str(), 1);
        plat::regSetStorePath(registry_);
        // A mapping an earlier run left behind, to a pseudo-terminal that may be anyone's by now.
        plat::Handle key = plat::kNullHandle;
        ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, kPortsKey, key), 0u);
        plat::regSetString(key, "COM7", "/dev/pts/999");
        plat::regSetString(key, "COM2", "/dev/ttyS1");
        plat::regCloseKey(key);

        // The run's runtime directory this user's alone, or shared with its group as a server's is with
        // the store users.
        ASSERT_EQ(::chmod(vesktest::runRuntimeDirectory().c_str(), S_IRWXU | (sharedRuntime() ? S_IRWXG : 0)),
                  0);
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        ASSERT_EQ(DrawerRig::runRegsvr(VESK_SERIALPORT_LIBRARY), 0u);
        ASSERT_EQ(DrawerRig::runRegsvr(VESK_CASHDRAWER_LIBRARY), 0u);
        DrawerRig::writeDevice("CD1", "1", "9600", "1");
    }
    void TearDown() override {
        controls_.clear();
        kivsim_ = Child();
        ::chmod(vesktest::runRuntimeDirectory().c_str(), S_IRWXU | S_IRWXG);
        plat::regSetStorePath({});
        unsetenv("VESK_REGISTRY");
    }

    virtual bool sharedRuntime() const { return false; }

    // kivsimctl with `args`: its exit status and what it printed.
    int kivsimctl(const std::vector<std::string>& args, std::string* out = nullptr) {
        vesktest::OutputChild child(install_.program("kivsimctl"), args, install_.environment());
        const auto status = child.waitExit(10s);
        if (out != nullptr) *out = child.out();
        EXPECT_TRUE(status) << "kivsimctl did not end";
        return status.value_or(-1);
    }

    // A control with CD1 open, claimed and enabled.
    ServiceObjectClient& enabled() {
        controls_.push_back(std::make_unique<ServiceObjectClient>());
        ServiceObjectClient& c = *controls_.back();
        EXPECT_EQ(c.Open("CD1"), OPOS_SUCCESS);
        EXPECT_EQ(c.Call("Claim", {1000}), OPOS_SUCCESS);
        EXPECT_EQ(c.SetNumber(PIDX_DeviceEnabled, 1), plat::S_OK);
        return c;
    }

    vesktest::ScratchInstall install_{"kivsim", "kivsimctl", "terminal.kiv"};
    std::filesystem::path registry_;
    Child kivsim_;
    std::vector<std::unique_ptr<ServiceObjectClient>> controls_;
};

// kivsim maps COM1 to its drawer's pseudo-terminal, private to this user (the runtime directory is); the
// stale pseudo-terminal mapping is gone and a real port's is kept; kivsim's own mapping goes with it.
TEST_F(SerialDrawerEndToEnd, TheDrawersPortIsMappedWhileKivsimRuns) {
    const std::string path = mappedPort("COM1");
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, S_IRUSR | S_IWUSR);
    EXPECT_EQ(mappedPort("COM7"), "");
    EXPECT_EQ(mappedPort("COM2"), "/dev/ttyS1");

    std::string state;
    EXPECT_EQ(kivsimctl({"drawer", "state"}, &state), 0);
    EXPECT_NE(state.find("port COM1\ndevice " + path + "\n"), std::string::npos) << state;
    EXPECT_NE(state.find("drawer 1 closed\ndrawer 2 absent\n"), std::string::npos) << state;

    kivsim_.kill(SIGTERM);
    uint32_t code = 99;
    ASSERT_TRUE(kivsim_.waitExit(10s, code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(mappedPort("COM1"), "");
    EXPECT_EQ(mappedPort("COM2"), "/dev/ttyS1");
}

class SharedRuntimeSerialDrawer : public SerialDrawerEndToEnd {
    bool sharedRuntime() const override { return true; }
};

// With the runtime directory shared with its group, the drawer's line is that group's too: a store
// application of the group can open the drawer.
TEST_F(SharedRuntimeSerialDrawer, TheDrawersLineIsTheRuntimeDirectorysGroups) {
    struct stat dir {};
    ASSERT_EQ(::stat(vesktest::runRuntimeDirectory().c_str(), &dir), 0);
    const std::string path = mappedPort("COM1");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, dir.st_gid);
    EXPECT_EQ(st.st_mode & 07777, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
    enabled();
}

// The application opens the drawer; a person closes it with kivsimctl, and the application hears it.
TEST_F(SerialDrawerEndToEnd, KivsimctlClosesTheDrawerAndTheApplicationHearsIt) {
    ServiceObjectClient& c = enabled();
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    ASSERT_TRUE(c.WaitForStatusUpdates(1));
    std::string state;
    EXPECT_EQ(kivsimctl({"drawer", "state"}, &state), 0);
    EXPECT_NE(state.find("drawer 1 open\n"), std::string::npos) << state;
    EXPECT_NE(state.find("reporting on\n"), std::string::npos) << state;

    EXPECT_EQ(kivsimctl({"drawer", "close", "1"}), 0);
    ASSERT_TRUE(c.WaitForStatusUpdates(2));
    EXPECT_EQ(c.StatusUpdates(), (std::vector<int32_t>{CASH_SUE_DRAWEROPEN, CASH_SUE_DRAWERCLOSED}));
    EXPECT_EQ(c.GetNumber(PIDXCash_DrawerOpened), 0);
    EXPECT_EQ(kivsimctl({"drawer", "close", "1"}, &state), 0);
    EXPECT_EQ(state, "unchanged: it was so already\n");
    // Wrong command lines are refused before kivsim is asked.
    EXPECT_EQ(kivsimctl({"drawer", "close", "3"}), 2);
    EXPECT_EQ(kivsimctl({"drawer", "delay"}), 2);
}

// A muted drawer hears the health check and never answers: the check says so; unmuted, it answers.
TEST_F(SerialDrawerEndToEnd, AMutedDrawerFailsTheHealthCheck) {
    ServiceObjectClient& c = enabled();
    EXPECT_EQ(kivsimctl({"drawer", "mute"}), 0);
    {
        ClockPusher time;
        EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_SUCCESS);
    }
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "Unable to communicate with the cash drawer.");
    EXPECT_EQ(kivsimctl({"drawer", "unmute"}), 0);
    EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_SUCCESS);
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText).rfind("Drawer is present.  Response Time = ", 0), 0u)
        << c.GetString(PIDX_CheckHealthText);
}

// kivoposreg registers the tree's OPOS libraries relative to the tree, in the tree's registry; a copy of
// the whole tree, registry and all, then makes the service object from the copy's own library.
TEST(OposRegistration, ACopiedTreeMakesItsObjectsFromItsOwnLibraries) {
    namespace fs = std::filesystem;
    vesktest::ScratchInstall install{"kivoposreg"};
    std::vector<std::string> environment;
    for (const std::string& entry : install.environment())
        if (entry.rfind("VESK_REGISTRY=", 0) != 0) environment.push_back(entry);
    vesktest::OutputChild child(install.program("kivoposreg"), {}, environment);
    ASSERT_EQ(child.waitExit(30s).value_or(-1), 0) << child.out();

    const fs::path copy = install.root().string() + "-copy";
    struct Cleanup {
        const fs::path& copy;
        ~Cleanup() {
            plat::regSetStorePath({});
            std::error_code ignored;
            fs::remove_all(copy, ignored);
        }
    } cleanup{copy};
    fs::copy(install.root(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The tree's dll/ links to the build's libraries. The copy's service object library is a file of its
    // own, so that where the object comes from shows, whatever this process loaded before: the loader
    // takes a file it already holds under any path for the one it holds.
    const fs::path ownLibrary = copy / "dll" / "libkivocd14.so";
    const fs::path built = fs::canonical(ownLibrary);
    fs::remove(ownLibrary);
    fs::copy_file(built, ownLibrary);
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
    EXPECT_EQ(fs::path(info.dli_fname), ownLibrary);
    so.reset();
}

}  // namespace
