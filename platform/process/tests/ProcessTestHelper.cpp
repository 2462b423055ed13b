// A program the process tests start. Modes:
//   exit N                  ends with exit status N
//   signal N                kills itself with signal N
//   pause                   waits until killed (and ends by itself after a minute, should a test lose it)
//   report FILE ARG...      writes what it was given to FILE, as NUL-terminated records: "cwd=...",
//                           "probe=" and VESK_PROBE (or "probe-unset"), "fds=" and the descriptors it
//                           holds beyond 0-2, then "arg=..." for each ARG
//   liveness PID            becomes user nobody and ends with 10 + processLiveness(PID), 77 when it
//                           cannot change user
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/ProcessControl.h"

namespace {

int report(const char* file, int argc, char** argv) {
    std::string out;
    auto record = [&out](const std::string& text) {
        out += text;
        out.push_back('\0');
    };
    char cwd[4096];
    record(std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?"));
    const char* probe = std::getenv("VESK_PROBE");
    record(probe ? std::string("probe=") + probe : std::string("probe-unset"));
    std::string fds = "fds=";
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(dir)) fds += std::string(entry->d_name) + " ";
        }
        closedir(dir);
    }
    record(fds);
    for (int i = 3; i < argc; ++i) record(std::string("arg=") + argv[i]);

    // Written under another name and renamed, so the reader never sees half of it.
    const std::string temp = std::string(file) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return 2;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written) return 3;
    return std::rename(temp.c_str(), file) == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "signal" && argc == 3) {
        raise(std::atoi(argv[2]));
        return 65;
    }
    if (mode == "pause") {
        alarm(60);
        for (;;) pause();
    }
    if (mode == "report" && argc >= 3) return report(argv[2], argc, argv);
    if (mode == "liveness" && argc == 3) {
        const gid_t nobodyGroup = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(65534) != 0) return 77;
        return 10 + static_cast<int>(plat::processLiveness(static_cast<pid_t>(std::atoi(argv[2]))));
    }
    return 64;
}
