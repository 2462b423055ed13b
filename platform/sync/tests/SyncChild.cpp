// The second process of the sync tests. It takes one command and prints its answers on standard output:
//   event-set NAME          opens the event, sets it; prints the error
//   event-hold NAME         creates a set manual-reset event, prints "ready", then waits to be killed
//   sem-release NAME COUNT  opens the semaphore, releases COUNT; prints the error
//   sem-take NAME N         opens the semaphore, tries N waits of 0 ms; prints how many succeeded
//   mutex-hold NAME         opens the mutex, takes it twice, prints "owned", then waits to be killed
//   wait-shared NAME        creates an unnamed event and the named one, waits 10 ms on both; prints the
//                           wait's result and the error, as "RESULT ERROR"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

namespace {

[[noreturn]] void waitToBeKilled() {
    for (;;) ::pause();
}

int answer(uint32_t value) {
    std::printf("%u\n", value);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plat;
    if (argc < 3) return 2;
    const std::string command = argv[1];
    const char* name = argv[2];
    Handle h = kNullHandle;
    if (command == "event-set") {
        if (const uint32_t error = openEvent(name, h)) return answer(error);
        const uint32_t error = setEvent(h);
        closeHandle(h);
        return answer(error);
    }
    if (command == "event-hold") {
        if (createEvent(name, true, true, h) != 0) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        waitToBeKilled();
    }
    if (command == "sem-release" && argc == 4) {
        if (const uint32_t error = openSemaphore(name, h)) return answer(error);
        const uint32_t error = releaseSemaphore(h, std::atoi(argv[3]));
        closeHandle(h);
        return answer(error);
    }
    if (command == "sem-take" && argc == 4) {
        if (openSemaphore(name, h) != 0) return 1;
        uint32_t taken = 0;
        for (int i = 0; i < std::atoi(argv[3]); ++i)
            taken += waitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 1 : 0;
        closeHandle(h);
        return answer(taken);
    }
    if (command == "wait-shared") {
        Handle local = kNullHandle;
        if (createEvent(nullptr, false, false, local) != 0 || createEvent(name, false, false, h) != 0)
            return 1;
        setLastError(0);
        const uint32_t result = waitForMultipleObjects(std::vector<Handle>{local, h}, 10);
        std::printf("%u %u\n", result, getLastError());
        std::fflush(stdout);
        closeHandle(local);
        closeHandle(h);
        return 0;
    }
    if (command == "mutex-hold") {
        if (openMutex(name, h) != 0) return 1;
        if (waitForSingleObject(h, 10'000) != WAIT_OBJECT_0 || waitForSingleObject(h, 0) != WAIT_OBJECT_0)
            return 1;
        std::printf("owned\n");
        std::fflush(stdout);
        waitToBeKilled();
    }
    return 2;
}
