// An object's lock for one scope: taken at construction, released at the end of the scope (an exception
// included) only when it was taken. A lock that could not be had fails the caller's operation with
// status(): what it guards is never touched without it. For the slots and the devices, whose Lock
// answers 0 or why it could not be had (329 after the wait timed out).
#pragma once

template <class Lockable>
class ObjectLock {
  public:
    explicit ObjectLock(Lockable& object) : object_(object), status_(object.Lock()) {}
    ~ObjectLock() {
        if (status_ == 0) object_.Unlock();
    }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    bool held() const { return status_ == 0; }
    int status() const { return status_; }

  private:
    Lockable& object_;
    int status_;
};
