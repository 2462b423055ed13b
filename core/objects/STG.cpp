/*
 * Stamps each object with the wall-clock second of its creation, its creating process and thread,
 * and its name between eye-catchers.
 */
#include "core/objects/STG.h"

#include <chrono>
#include <cstring>

#include "platform/base/Clock.h"
#include "platform/sync/Sync.h"

STG::STG(const char* name) {
    const auto sinceEpoch = plat::clock().wallNow().time_since_epoch();
    creationTime =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());

    std::memcpy(objectName, "<<        >>", sizeof objectName);
    if (name != nullptr) {
        // Example: "KEYBOARD1" keeps "KEYBOARD"; "KBD" gives "<<KBD     >>".
        const size_t length = strnlen(name, 8);
        std::memcpy(objectName + 2, name, length);
    }
    processId = plat::currentProcessId();
    threadId = plat::currentThreadId();
}

STG::~STG() = default;
