// What the library's event and mutex objects share: the system object's handle, the outcome of its
// creation and the count of users that opened it.
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"

class SemObject {
  public:
    SemObject(const SemObject&) = delete;
    SemObject& operator=(const SemObject&) = delete;

    // Counts a user; an object whose creation failed answers its creation error and does not count.
    int Open();
    int Close();

    uint32_t creationError() const { return creationError_; }
    int32_t openCount() const { return openCount_; }
    plat::Handle handle() const { return handle_; }

  protected:
    // `nameText` is the object's fixed name ("<<NONE>>", "<<NULL>>"). On the Windows 3.1 platform the
    // object is no system object: it takes `counterNumber()` as its handle and every operation on it
    // succeeds at once.
    SemObject(const char* nameText, uint32_t (*counterNumber)());
    ~SemObject() = default;

    // Records the creation of the system object; a failure is logged as `eventId` by `module`.
    void Created(uint32_t error, plat::Handle handle, uint32_t eventId, const char* module);
    // Logs `eventId` when users are left, then closes the system object.
    void Destroy(uint32_t eventId, const char* module);

    bool counterHandle() const { return counterHandle_; }

  private:
    const char* name_ = nullptr;
    plat::Handle handle_ = plat::kNullHandle;
    uint32_t creationError_ = 0;
    uint32_t creatorPid_ = 0;
    int32_t openCount_ = 0;
    char nameText_[16];
    bool counterHandle_ = false;
};
