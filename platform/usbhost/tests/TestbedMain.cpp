// The main of the Linux backends' tests: they need umockdev's preload library, loaded before anything
// else, so a program started without it starts itself again with it (under a sanitizer, its runtime
// stays first). Then the tests run as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool underUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

}  // namespace

int main(int argc, char** argv) {
    if (!underUmockdev()) {
        if (std::getenv("VESK_TESTBED_STARTED")) {
            std::fputs(
                "umockdev's preload library (libumockdev-preload.so.0) does not load: install umockdev\n",
                stderr);
            return 1;
        }
        std::string preload = "libumockdev-preload.so.0";
#ifdef VESK_SANITIZER_RUNTIME
        preload = std::string(VESK_SANITIZER_RUNTIME) + ":" + preload;
#endif
        if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("VESK_TESTBED_STARTED", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("starting the tests under umockdev");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
