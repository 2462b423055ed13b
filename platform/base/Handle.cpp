#include "platform/base/Handle.h"

#include <mutex>
#include <unordered_map>

#include "platform/base/WinError.h"

namespace plat {

namespace {

// Values start high and move in steps of 4, as the system's callers are used to; a value is not
// handed out again while it is open, and a closed value comes back only after the counter wraps.
constexpr Handle kFirst = 0x1000;
constexpr Handle kStep = 4;
// Values stay below 0x80000000: the registry's root keys and other well-known values live above.
constexpr Handle kLast = 0x7FFFFFF0;
constexpr size_t kMaxHandles = 1u << 20;

struct Table {
    std::mutex lock;
    std::unordered_map<Handle, std::shared_ptr<KernelObject>> objects;
    Handle next = kFirst;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be closed from static destructors
    return *t;
}

}  // namespace

Handle insertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return kNullHandle;
    Table& t = table();
    std::lock_guard guard(t.lock);
    if (t.objects.size() >= kMaxHandles) return kNullHandle;
    for (;;) {
        Handle h = t.next;
        t.next = (t.next >= kLast) ? kFirst : t.next + kStep;
        if (!t.objects.contains(h)) {
            t.objects.emplace(h, std::move(object));
            return h;
        }
    }
}

std::shared_ptr<KernelObject> lookupHandle(Handle handle) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

uint32_t closeHandle(Handle handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard guard(t.lock);
        auto it = t.objects.find(handle);
        if (it == t.objects.end()) return ERROR_INVALID_HANDLE;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // The object's close work (unlinking a named object, say) runs outside the table's lock.
    return object->onClose();
}

size_t openHandleCount() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    return t.objects.size();
}

}  // namespace plat
