// The client API binding: loading on demand from the install tree only, refusal of an incomplete
// library, status numbers after failures, and the programs' policies (error variable, term, exit handler).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/ClientApiBinding.h"
#include "platform/base/Handle.h"
#include "platform/base/InstallRoot.h"
#include "platform/process/ProcessControl.h"

namespace {

namespace fs = std::filesystem;
using namespace kivclient;

class ClientApiBindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-client-" + std::to_string(getpid()) + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "dll");
        plat::setInstallRoot(root_);
        setClientApiPolicy(ClientApiPolicy::bridge());
    }
    void TearDown() override {
        unloadClientApi();
        setClientApiPolicy(ClientApiPolicy::bridge());
        plat::setInstallRoot({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path library() const { return root_ / "dll" / "libkivlib32.so"; }
    void install(const char* fake) const {
        fs::copy_file(fake, library(), fs::copy_options::overwrite_existing);
    }
    // True while the installed library file is mapped in the process.
    bool mapped() const {
        void* module = dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (module) dlclose(module);
        return module != nullptr;
    }
    // Tells the fake's PosTerm what to return next, through the binding.
    void setTermResult(int result, int status) {
        PosArg args[] = {{"termResult", result}, {"termStatus", status}};
        ASSERT_EQ(posIOCtl(0, 9999, args, 2), 0);
    }

    fs::path root_;
};

TEST_F(ClientApiBindingTest, EveryWrapperReports337WithoutLibraryAndTheNextCallLoadsAgain) {
    char buffer[16] = {};
    int v = 0, r = 0, m = 0;
    const std::vector<std::pair<const char*, std::function<int()>>> wrappers = {
        {"initialize", [] { return posInitialize("app", "", 0, 0, nullptr, 0); }},
        {"open", [] { return posOpen("KEYBOARD", "", nullptr, 0); }},
        {"ioctl", [] { return posIOCtl(1, 302, nullptr, 0); }},
        {"read", [&] { return posRead(0, buffer, 16); }},
        {"write", [&] { return posWrite(1, buffer, 16); }},
        {"close", [] { return posClose(1); }},
        {"version", [&] { return posVersion(&v, &r, &m); }},
    };
    for (const auto& [name, call] : wrappers) {
        SCOPED_TRACE(name);
        errno = 0;
        const int result = call();
        const int error = errno;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, 337);
        EXPECT_FALSE(clientApiLoaded());
    }
    // Installed later: the next call binds it.
    install(VESK_FAKE_KIVLIB32);
    EXPECT_EQ(posVersion(&v, &r, &m), 0);
    EXPECT_EQ((std::vector{v, r, m}), (std::vector{2, 1, 3}));
    EXPECT_TRUE(clientApiLoaded());
}

TEST_F(ClientApiBindingTest, LibraryWithoutPosErrnoIsRefusedAndUnloaded) {
    install(VESK_FAKE_KIVLIB32_NO_ERRNO);
    EXPECT_EQ(loadClientApi(), 337);
    EXPECT_FALSE(mapped());
    char buffer[16];
    errno = 0;
    EXPECT_EQ(posRead(0, buffer, 16), -1);
    EXPECT_EQ(errno, 337);
    EXPECT_FALSE(clientApiLoaded());
    EXPECT_FALSE(mapped());
}

TEST_F(ClientApiBindingTest, TermBeforeAnyCallReturns0AndLoadsNothing) {
    install(VESK_FAKE_KIVLIB32);
    EXPECT_EQ(termClientApi(), 0);
    EXPECT_FALSE(clientApiLoaded());
    EXPECT_FALSE(mapped());
    // Once bound, term calls PosTerm (7 from the fake) and unloads.
    EXPECT_EQ(posOpen("KEYBOARD", "", nullptr, 0), 1);
    EXPECT_EQ(termClientApi(), 7);
    EXPECT_FALSE(mapped());
}

TEST_F(ClientApiBindingTest, FailedReadGivesTheLibrarysStatusAndSuccessLeavesIt) {
    install(VESK_FAKE_KIVLIB32);
    char buffer[16];
    errno = 0;
    int result = posRead(7, buffer, 16);
    int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, 317);
    errno = 12345;
    result = posRead(0, buffer, 16);
    error = errno;
    EXPECT_EQ(result, 16);
    EXPECT_EQ(error, 12345);
}

TEST_F(ClientApiBindingTest, LoaderPolicyKeepsTheErrorInTheBindingsVariable) {
    setClientApiPolicy(ClientApiPolicy::loader());
    char buffer[16];
    EXPECT_EQ(posRead(0, buffer, 16), -1);  // nothing installed yet
    EXPECT_NE(errno, 337);
    EXPECT_EQ(clientApiLastError(), 337);
    install(VESK_FAKE_KIVLIB32);
    EXPECT_EQ(posRead(7, buffer, 16), -1);
    EXPECT_EQ(clientApiLastError(), 317);
    EXPECT_NE(errno, 317);  // loading may leave the loader's own errno, but never the status
}

TEST_F(ClientApiBindingTest, KeyMapperTermLoadsAndUnloadsOnlyAfterSuccess) {
    setClientApiPolicy(ClientApiPolicy::keyMapper());
    install(VESK_FAKE_KIVLIB32);
    // Not loaded: term loads the library to call PosTerm, then unloads.
    EXPECT_EQ(termClientApi(), 7);
    EXPECT_FALSE(mapped());
    // A failing PosTerm sets the status and keeps the library.
    setTermResult(-1, 329);
    errno = 0;
    EXPECT_EQ(termClientApi(), -1);
    EXPECT_EQ(errno, 329);
    EXPECT_TRUE(clientApiLoaded());
    setTermResult(0, 0);
    EXPECT_EQ(termClientApi(), 0);
    EXPECT_FALSE(mapped());
}

TEST_F(ClientApiBindingTest, ExitHandlerTerminatesOnceAndOnlyWhenBound) {
    install(VESK_FAKE_KIVLIB32);
    struct Case {
        const char* mode;
        const char* marker;  // what PosTerm wrote by the time the program ended
    };
    // Two initializes register two handlers: the second finds the library gone. After an explicit term
    // the handlers must not call into the unloaded library. The key mapper registers none.
    for (const Case& c : {Case{"bridge", "term\n"}, Case{"bridge-term", "term\n"}, Case{"keymapper", ""}}) {
        SCOPED_TRACE(c.mode);
        const fs::path marker = root_ / (std::string("marker-") + c.mode);
        const std::vector<std::string> argv = {"client_exit_helper", root_.string(), marker.string(), c.mode};
        plat::Handle process = plat::kNullHandle;
        ASSERT_EQ(plat::spawnProcess(VESK_CLIENT_EXIT_HELPER, argv, {}, process), 0u);
        ASSERT_EQ(plat::waitProcess(process, 30000), 0u);
        uint32_t exitCode = 1;
        EXPECT_EQ(plat::getExitCodeProcess(process, exitCode), 0u);
        EXPECT_EQ(exitCode, 0u);
        plat::closeHandle(process);
        std::ifstream in(marker);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.marker);
    }
}

}  // namespace
