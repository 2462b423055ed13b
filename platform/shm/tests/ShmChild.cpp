// The second process of the file mapping tests. It takes one command and prints its answer:
//   write NAME SEED    opens the mapping, fills all of it with the pattern of SEED; prints its size
//   create NAME SIZE   "creates" the mapping; prints "<existed> <size>"
//   hold NAME SIZE     creates the mapping and the event NAME-e, prints "ready" and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"

int main(int argc, char** argv) {
    using namespace plat;
    if (argc != 4) return 2;
    const std::string command = argv[1];
    const char* name = argv[2];
    const long number = std::atol(argv[3]);
    Handle h = kNullHandle;
    if (command == "write") {
        if (const uint32_t error = openFileMapping(name, h)) {
            std::printf("error %u\n", error);
            return 1;
        }
        void* view = nullptr;
        size_t size = 0;
        if (mapViewOfFile(h, view, &size) != 0) return 1;
        auto* bytes = static_cast<unsigned char*>(view);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + static_cast<size_t>(number));
        unmapViewOfFile(view);
        closeHandle(h);
        std::printf("%zu\n", size);
        return 0;
    }
    if (command == "create") {
        bool existed = false;
        if (createFileMapping(name, static_cast<uint32_t>(number), h, &existed) != 0) return 1;
        size_t size = 0;
        fileMappingSize(h, size);
        closeHandle(h);
        std::printf("%d %zu\n", existed ? 1 : 0, size);
        return 0;
    }
    if (command == "hold") {
        Handle event = kNullHandle;
        if (createFileMapping(name, static_cast<uint32_t>(number), h) != 0 ||
            createEvent((std::string(name) + "-e").c_str(), true, false, event) != 0)
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 2;
}
