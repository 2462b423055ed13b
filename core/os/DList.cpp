/*
 * A circular doubly linked list with one cursor: last_ points at the final node, and last_->next
 * is the first, so for A, B, C, start puts the cursor on A (last_->next) and end puts it on C. The
 * cursor is null exactly when the list is empty, because linkin sets it to the new node and
 * linkout moves it to a neighbour or clears it with last_. fwd and bwd stop at the ends instead of
 * wrapping. Only linkin and linkout relink, each under the global lock.
 */
#include "core/os/DList.h"

#include <new>

#include "core/os/GlobalLock.h"

DList::DList(int ownsData, DataDeleter freeData) : ownsData_(ownsData), freeData_(freeData) {}

DList::~DList() {
    if (!last_) return;
    // From the last node forward, so the first node is freed right after the last.
    Node* node = last_;
    // Exactly count_ nodes are visited, so the circular links never make the loop run twice over a
    // node.
    for (int32_t i = 0; i < count_; ++i) {
        Node* next = node->next;
        if (ownsData_ && node->data) {
            if (freeData_) {
                freeData_(node->data);
            } else {
                ::operator delete(node->data);
            }
        }
        delete node;
        node = next;
    }
}

int DList::start() {
    if (!last_) return kEmpty;
    cursor_ = last_->next;
    return 0;
}

int DList::end() {
    if (!last_) return kEmpty;
    cursor_ = last_;
    return 0;
}

int DList::fwd() {
    // The cursor never wraps: at C in A, B, C, fwd answers kNoMove and the cursor stays on C.
    if (!last_ || cursor_ == last_) return kNoMove;
    cursor_ = cursor_->next;
    return 0;
}

int DList::bwd() {
    if (!last_ || cursor_ == last_->next) return kNoMove;
    cursor_ = cursor_->previous;
    return 0;
}

void* DList::get() const {
    return cursor_ ? cursor_->data : nullptr;
}

// The old pointer goes back to the caller, and the list never frees it, even a list that owns its
// data.
void* DList::replace(void* data) {
    if (!cursor_) return nullptr;
    void* old = cursor_->data;
    cursor_->data = data;
    return old;
}

int DList::linkin(void* data) {
    // The node is allocated before the lock is taken, so a failed allocation changes nothing and
    // the lock is held only for relinking.
    Node* node = new (std::nothrow) Node{nullptr, nullptr, data};
    if (!node) return kNoMemory;
    GlobalLockGuard lock;
    if (!last_) {
        node->previous = node;
        node->next = node;
        last_ = node;
    } else {
        // Inserting after the last node makes the new node the last; elsewhere it goes right after
        // the cursor, and last_ stays.
        if (cursor_ == last_) last_ = node;
        node->next = cursor_->next;
        cursor_->next->previous = node;
        cursor_->next = node;
        node->previous = cursor_;
    }
    cursor_ = node;
    ++count_;
    return 0;
}

void* DList::linkout() {
    if (!last_) return nullptr;
    Node* removed;
    {
        GlobalLockGuard lock;
        removed = cursor_;
        // Removing any node but the last moves the cursor to its successor; removing the last
        // moves it back, and that node becomes the new last.
        if (removed != last_) {
            cursor_ = removed->next;
            removed->previous->next = removed->next;
            removed->next->previous = removed->previous;
        } else if (count_ == 1) {
            last_ = nullptr;
            cursor_ = nullptr;
        } else {
            cursor_ = removed->previous;
            cursor_->next = removed->next;
            removed->next->previous = cursor_;
            last_ = cursor_;
        }
        --count_;
    }
    void* data = removed->data;
    // Only the node is freed, after the lock is released; the data goes to the caller even when
    // the list owns its data.
    delete removed;
    return data;
}
