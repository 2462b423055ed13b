#include "platform/ui/transport/ProcessIdentity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace plat::ui {

uint64_t ProcessIdentity::startTime(uint32_t pid) {
    if (pid == 0) return 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: the fields we want follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    // Field 3 is the state, field 22 the start time: 20 fields on after the state.
    char state = 0;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        if (field == 3) state = *p;
        if (field == 22) {
            if (state == 'Z' || state == 'X' || state == 'x') return 0;
            return std::strtoull(p, nullptr, 10);
        }
        while (*p && *p != ' ') ++p;
    }
    return 0;
}

uint32_t ProcessIdentity::selfPid() {
    static const uint32_t self = static_cast<uint32_t>(getpid());
    return self;
}

uint64_t ProcessIdentity::selfStartTime() {
    static const uint64_t self = startTime(static_cast<uint32_t>(getpid()));
    return self;
}

bool ProcessIdentity::isAlive(uint32_t pid, uint64_t started) {
    if (pid == selfPid()) return started == selfStartTime();
    const uint64_t now = startTime(pid);
    return now != 0 && now == started;
}

}  // namespace plat::ui
