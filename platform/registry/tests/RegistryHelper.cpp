// A second process for the registry tests: works on the store given on its command line.
//   registry_helper STORE get KEY NAME          prints the value (a number or a text)
//   registry_helper STORE set KEY NAME NUMBER
//   registry_helper STORE fill KEY PREFIX COUNT sets PREFIX0..PREFIX<COUNT-1> to their index
//   registry_helper STORE churn KEY START       rewrites the value "Blob" for ever, telling each count
//                                               on stdout just before it writes it
//   registry_helper STORE die KEY COUNT STEP    writes blob COUNT and kills itself at that step of the
//                                               write (0 part written, 1 written, 2 synced, 3 renamed)
//   registry_helper STORE hold [plant]          a hand on the store's lock file: opens it for reading
//                                               ("plant": first puts a file of its own in its place),
//                                               locks it, says "held" and keeps it until it is killed;
//                                               says "refused" when it cannot
// Exits 0, or 1 after printing the failing call's error.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "platform/registry/StoreFile.h"
#include "platform/registry/tests/ChurnBlob.h"

namespace {

int fail(const char* what, uint32_t error) {
    std::fprintf(stderr, "registry_helper: %s: %u\n", what, error);
    return 1;
}

plat::reg::WriteStep gDieAt;

void dieAtStep(plat::reg::WriteStep step) {
    if (step == gDieAt) ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plat;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[2], "hold") == 0) {
        const std::string lock = std::string(argv[1]) + ".lock";
        if (argc == 4 && std::strcmp(argv[3], "plant") == 0) {
            ::unlink(lock.c_str());
            const int made = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (made >= 0) ::close(made);
        }
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        std::puts(held ? "held" : "refused");
        std::fflush(stdout);
        if (!held) return 1;
        for (;;) ::pause();
    }
    if (argc < 5) return fail("usage", ERROR_INVALID_PARAMETER);
    regSetStorePath(argv[1]);
    const std::string command = argv[2];
    Handle key = kNullHandle;
    uint32_t error = command == "get" ? regOpenKey(HKEY_LOCAL_MACHINE, argv[3], key)
                                      : regCreateKey(HKEY_LOCAL_MACHINE, argv[3], key);
    if (error) return fail("open", error);

    if (command == "get") {
        uint32_t value = 0;
        std::string text;
        if (regQueryDword(key, argv[4], value) == ERROR_SUCCESS) {
            std::printf("%u\n", value);
        } else if ((error = regQueryString(key, argv[4], text)) == ERROR_SUCCESS) {
            std::printf("%s\n", text.c_str());
        } else {
            return fail("get", error);
        }
    } else if (command == "set" && argc == 6) {
        if ((error = regSetDword(key, argv[4], static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)))))
            return fail("set", error);
    } else if (command == "fill" && argc == 6) {
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            if ((error = regSetDword(key, argv[4] + std::to_string(i), static_cast<uint32_t>(i))))
                return fail("fill", error);
        }
    } else if (command == "churn") {
        for (auto n = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));; ++n) {
            std::vector<uint8_t> data = plat::test::churnBlob(n);
            std::printf("%u\n", n);
            std::fflush(stdout);
            if ((error = regSetValue(key, "Blob", REG_BINARY, data))) return fail("churn", error);
        }
    } else if (command == "die" && argc == 6) {
        gDieAt = static_cast<reg::WriteStep>(std::atoi(argv[5]));
        reg::setWriteStepHook(dieAtStep);
        const auto n = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
        if ((error = regSetValue(key, "Blob", REG_BINARY, test::churnBlob(n)))) return fail("die", error);
    } else {
        return fail("usage", ERROR_INVALID_PARAMETER);
    }
    regCloseKey(key);
    return 0;
}
