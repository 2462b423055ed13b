// What the device-object and subsystem-object tests share: a published COMD with a scratch home
// directory, a slot and an adapter that record what the devices ask of them, and the client messages
// the devices post.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/objects/COMD.h"
#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/SLOT.h"

namespace devtest {

// A fresh COMD published in pcomd while the object lives, its home directory a scratch directory
// (with bin/) that is removed afterwards.
class ScratchComd {
  public:
    ScratchComd();
    ~ScratchComd();
    ScratchComd(const ScratchComd&) = delete;
    ScratchComd& operator=(const ScratchComd&) = delete;

    COMD& comd() { return *comd_; }
    const std::filesystem::path& home() const { return home_; }
    // Writes bin/device.dat with exactly these bytes.
    void writeDeviceDat(std::string_view bytes) const;

  private:
    std::filesystem::path home_;
    std::unique_ptr<COMD> comd_;
    COMD* previous_;
};

class FakeAdapter : public ADAPTER {
  public:
    FakeAdapter() : ADAPTER(0, 0, "FAKEADPT") {}

    int openResult = 0;
    int closeResult = 0;
    std::vector<const PDEV*> opened, closed;

    int Open(const PDEV* device) override {
        opened.push_back(device);
        return openResult != 0 ? openResult : ADAPTER::Open(device);
    }
    int Close(const PDEV* device, int& count) override {
        closed.push_back(device);
        const int rc = ADAPTER::Close(device, count);
        return closeResult != 0 ? closeResult : rc;
    }
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int, int) override { return 0; }
    int RequestBuffer() override { return 0; }
    int SendFrame(const unsigned char*, int) override { return 0; }
};

class FakeSlot : public SLOT {
  public:
    explicit FakeSlot(const char* name = "FakeSlot") : SLOT(0, 0, name) {}

    std::unique_ptr<FakeAdapter> adapter;
    int initResult = 0;
    int removeResult = 0;
    std::vector<PDEV*> removed;
    int inits = 0;
    // Whether the subsystem object held this slot in its table while it initialised.
    bool inTableDuringInit = false;
    uint16_t number = 0;

    void GetAdapter(ADAPTER*& out) override { out = adapter.get(); }
    int Init() override {
        ++inits;
        inTableDuringInit =
            pcomd != nullptr && number < pcomd->slots.size() && pcomd->slots[number].get() == this;
        return initResult;
    }
    int RemovePdev(PDEV* device) override {
        removed.push_back(device);
        return removeResult;
    }
    int Lock() override { return 0; }
    void Unlock() override {}
    void TellQueueWhosOnline(const MsgQueueInfo*) override {}
};

// One call of COMD::PostClientMessage.
struct PostedMessage {
    const MsgQueueInfo* queue;
    uint32_t msg, mp1, mp2;
    friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

// Records the client messages posted while it lives. The test program stands in for the subsystem
// object's delivery with a recorder of its own.
class PostedMessages {
  public:
    PostedMessages();
    ~PostedMessages();
    PostedMessages(const PostedMessages&) = delete;
    PostedMessages& operator=(const PostedMessages&) = delete;
    std::vector<PostedMessage> take();
};

// Acquires the device for the virtual device as the request dispatch does, under its lock: the status.
int acquire(VDEV& vdev);

// Releases and closes each virtual device a test opened, as its client would at the end, and forgets
// them.
void releaseAndCloseAll(std::vector<std::unique_ptr<VDEV>>& vdevs);

}  // namespace devtest
