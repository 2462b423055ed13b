// The library's one container: a circular doubly linked list of untyped pointers with a cursor.
// linkin and linkout relink under the global lock; walking (start, end, fwd, bwd, get, replace) takes
// no lock, so a list that several threads walk is guarded by its owner's mutex.
#pragma once

#include <cstdint>

#include "contracts/ClientCodes.h"

class DList {
  public:
    // Status codes of the list operations.
    static constexpr int kEmpty = 60;   // start, end on an empty list
    static constexpr int kNoMove = 61;  // fwd at the last node, bwd at the first (or empty)
    static constexpr int kNoMemory = POSERR_SYS_MEMORY_ALLOCATION;  // linkin without memory for a node

    using DataDeleter = void (*)(void*);

    // A list that owns its data frees each element with `freeData` when it is destroyed; by default
    // with operator delete, which suits the plain records (queue messages) the library keeps in them.
    // DList::deleterFor<T>() frees them as T.
    explicit DList(int ownsData = 0, DataDeleter freeData = nullptr);
    ~DList();
    DList(const DList&) = delete;
    DList& operator=(const DList&) = delete;

    int start();
    int end();
    int fwd();
    int bwd();
    void* get() const;
    void* replace(void* data);
    int linkin(void* data);
    void* linkout();

    int32_t count() const { return count_; }

    template <class T>
    static DataDeleter deleterFor() {
        return [](void* p) { delete static_cast<T*>(p); };
    }

  private:
    struct Node {
        Node* previous;
        Node* next;
        void* data;
    };

    Node* last_ = nullptr;
    Node* cursor_ = nullptr;
    int32_t count_ = 0;
    int ownsData_;
    DataDeleter freeData_;
};
