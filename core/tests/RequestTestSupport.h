// What the queue, process-list and dispatch tests share: a published COMD, a client semaphore seen from
// both sides, a Message, request records and a virtual-device class that records what it is asked.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/objects/COMD.h"
#include "core/objects/VDEV.h"
#include "core/os/PeerIdentity.h"
#include "core/requests/AppMessage.h"
#include "core/requests/Message.h"
#include "platform/sync/Sync.h"

namespace reqtest {

// A COMD published in pcomd while the object lives; its mutex opened as Init opens it.
class ComdScope {
  public:
    ComdScope() : comd_(std::make_unique<COMD>()), previous_(std::exchange(pcomd, comd_.get())) {
        comd_->subsystemMutex.Open();
    }
    ~ComdScope() {
        comd_->subsystemMutex.Close();
        pcomd = previous_;
    }
    ComdScope(const ComdScope&) = delete;
    ComdScope& operator=(const ComdScope&) = delete;
    COMD& comd() { return *comd_; }

  private:
    std::unique_ptr<COMD> comd_;
    COMD* previous_;
};

// A client's named semaphore: the client's handle, and a server handle to give away for each initialise.
class ClientSemaphore {
  public:
    ClientSemaphore() {
        static std::atomic<int> serial{0};
        name_ = "vesk-reqtest-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        EXPECT_EQ(plat::createSemaphore(name_.c_str(), 0, 0x7FFFFFFF, client_), 0u);
    }
    ~ClientSemaphore() { plat::closeHandle(client_); }
    ClientSemaphore(const ClientSemaphore&) = delete;
    ClientSemaphore& operator=(const ClientSemaphore&) = delete;

    // A fresh server handle of the same semaphore (the transport opens one per initialise).
    plat::Handle serverHandle() const {
        plat::Handle h = plat::kNullHandle;
        EXPECT_EQ(plat::openSemaphore(name_.c_str(), h), 0u);
        return h;
    }
    // How many times it was released since the last call (takes them all).
    int drain() const {
        int n = 0;
        while (plat::waitForSingleObject(client_, 0) == plat::WAIT_OBJECT_0) ++n;
        return n;
    }

  private:
    std::string name_;
    plat::Handle client_ = plat::kNullHandle;
};

inline PeerIdentity Self() {
    return OwnIdentity();
}

// A request record of this process, zero elsewhere.
inline std::unique_ptr<_AppMessage> NewRecord(uint32_t msgType) {
    auto record = std::make_unique<_AppMessage>();
    std::memset(record.get(), 0, sizeof *record);
    record->pid = static_cast<uint32_t>(getpid());
    record->msgType = msgType;
    return record;
}

inline void SetField(char* field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

struct Arg {
    std::string name;
    int32_t value = 0;
    uint8_t type = 1;
    std::string text = {};
    uint8_t noCopyBack = 0;
};

inline void SetArgs(_AppMessage& record, const std::vector<Arg>& args) {
    record.nargs = static_cast<int32_t>(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        AppMessageArg entry{};
        SetField(entry.name, sizeof entry.name, args[i].name);
        entry.value = args[i].value;
        entry.type = args[i].type;
        entry.noCopyBack = args[i].noCopyBack;
        SetField(entry.text, sizeof entry.text, args[i].text);
        std::memcpy(record.data + i * kAppMessageArgSize, &entry, sizeof entry);
    }
}

inline AppMessageArg ArgAt(const _AppMessage& record, size_t i) {
    AppMessageArg entry;
    std::memcpy(&entry, record.data + i * kAppMessageArgSize, sizeof entry);
    return entry;
}

inline std::unique_ptr<_AppMessage> InitRecord(std::string_view applName = "app",
                                               std::string_view resourceFile = "no-such-file.res",
                                               const std::vector<Arg>& args = {}) {
    auto record = NewRecord(REQ_POSINIT);
    SetField(record->applName, sizeof record->applName, applName);
    SetField(record->resourceFile, sizeof record->resourceFile, resourceFile);
    SetArgs(*record, args);
    return record;
}

// A virtual device that records its calls; registered as the class of opens without an address.
struct FakeVdevLog {
    int opens = 0, closes = 0, releases = 0, reads = 0, notices = 0;
};
inline FakeVdevLog& fakeVdevLog() {
    static FakeVdevLog log;
    return log;
}

class FakeVdev : public VDEV {
  public:
    using VDEV::Open;
    int Close(int& count) override {
        ++fakeVdevLog().closes;
        count = 0;
        return 0;
    }
    int Open(const char*, const char*, std::span<PosArgEntry>) override {
        ++fakeVdevLog().opens;
        return 0;
    }
    int IOCtl(int request, std::span<PosArgEntry>, int& out) override {
        out = 0;
        if (request == 304) ++fakeVdevLog().releases;
        return 0;
    }
    int Read(std::span<uint8_t> buffer, int& count) override {
        ++fakeVdevLog().reads;
        buffer[0] = 0x5A;
        count = 1;
        return 0;
    }
    void Notify(const DeviceID&, uint8_t) override { ++fakeVdevLog().notices; }
};

}  // namespace reqtest
