#include "core/objects/OwnObjects.h"

#include <iterator>
#include <map>
#include <mutex>

namespace {

struct Table {
    std::mutex lock;
    std::map<uintptr_t, uintptr_t> ends;  // by the first byte of each object, its end
};

// Made by the first object that lives, so it outlives every object, also one of static duration.
Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

void OwnObjects::Add(const void* object, size_t size) {
    const auto begin = reinterpret_cast<uintptr_t>(object);
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.ends[begin] = begin + size;
}

void OwnObjects::Remove(const void* object) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.ends.erase(reinterpret_cast<uintptr_t>(object));
}

bool OwnObjects::Cover(uintptr_t begin, uintptr_t end) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.ends.upper_bound(begin);
    if (it == t.ends.begin()) return false;
    it = std::prev(it);
    return it->first <= begin && end <= it->second;
}
