// A Java application on the simulated terminal: the system's Java runtime runs it over kivjni, kivlib32
// and KIVCTRL against kivsim; keys pressed at the planar keyboard reach it, and its keyboard hook hears
// the Caps Lock it sets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/OutputChild.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;

TEST(JavaEndToEnd, JavaApplicationReadsPlanarKeysAndHearsItsHook) {
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    vesktest::Child server = vesktest::startServer(install);
    ASSERT_TRUE(server.started());

    std::vector<std::string> environment = install.environment();
    environment.push_back("VESK_KEY_SOURCE=simulated");
    const std::string preload = VESK_JAVA_PRELOAD;
    if (!preload.empty()) {
        // The Java runtime's own memory is no business of the leak checker: the caller's options give way.
        std::erase_if(environment, [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
        environment.push_back("LD_PRELOAD=" + preload);
        environment.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1");
    }
    vesktest::OutputChild java(VESK_JAVA,
                               {"-Djava.library.path=" + (install.root() / "dll").string(), "-cp",
                                VESK_JAVA_CLASSPATH, "com.zun.vesk.tests.PlanarKeys"},
                               environment);
    ASSERT_TRUE(java.started());
    ASSERT_TRUE(vesktest::eventually([&] { return java.out().find("ready\n") != std::string::npos; }, 30s))
        << java.out() << java.err();

    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());
    ASSERT_TRUE(hands.pressKey(0x12));
    ASSERT_TRUE(hands.pressKey(0x34, 1));
    ASSERT_TRUE(hands.pressKey(0x56));

    const auto status = java.waitExit(60s);
    const std::string out = java.out();
    ASSERT_TRUE(status) << out << java.err();
    EXPECT_EQ(*status, 0) << out << java.err();
    for (const char* line : {"msgLimit ", "key 12 shift 0\n", "key 34 shift 1\n", "key 56 shift 0\n",
                             "hooked 100 1\n", "hooked 100 2\n", "clean\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " missing from:\n" << out << java.err();
    }
    EXPECT_TRUE(vesktest::stopServer(server, 10s));
}

}  // namespace
