/*
 * Runs one fuzz input against a small subsystem: a COMD installed as the global pcomd, one slot
 * with a recording frame adapter, and a single device at kId. Run decodes records from their
 * header bytes and passes frames, card messages, timer passes and sends to whichever device
 * answers at the address at that moment. After each record it checks the link state, the sequence
 * byte and any newly queued frames, and it stops at the first fault. FuzzSioFrame runs the input
 * with a device link first and then with an identification device, and both runs share one scratch
 * home for the process.
 */
#include "core/tests/SioFrameFuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/COMD.h"
#include "core/sio/Oracle.h"
#include "core/slots/SLOT.h"
#include "core/tests/ScratchHome.h"
#include "core/tests/SioLinkTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

constexpr uint8_t kSlot = 5;
constexpr DeviceID kId{kSlot, 0x11, 0x20};
constexpr long kRealClass = 4000;
constexpr uint64_t kClockStepMs = 250;
constexpr uint8_t kIdentify = 0xC1;
// kClassMissing is what FuzzSlot returns for failure 1, and kAbsent is what FuzzLink's Open
// returns for failure 2.
constexpr int kClassMissing = 337;
constexpr int kAbsent = 317;
// The oracle sends this again each time the device answers; it is static, so pendingMessage may
// point at it.
constexpr uint8_t kRequest[] = {0x01, 0x7E};

// A device class on the link: data starting with an odd byte is answered with the same data, other
// data only acknowledged.
class FuzzLink : public siotest::RecordingLink {
  public:
    explicit FuzzLink(const DeviceID& id, int openResult = 0) : RecordingLink(id), openResult_(openResult) {}
    using PDEV::Open;
    // A nonzero openResult makes Open fail with that value without opening the link.
    int Open(const VDEV* vdev) override { return openResult_ != 0 ? openResult_ : PDEV::Open(vdev); }
    void InSequenceMsgRcvd(const unsigned char* data, int length) override {
        RecordingLink::InSequenceMsgRcvd(data, length);
        // The echo is decided by the low bit of the first byte: 0x01 0x7E is sent back unchanged,
        // while 0x02 0x7E only gets an acknowledgement.
        if (length > 0 && (data[0] & 1) != 0) {
            Send(std::vector<uint8_t>(data, data + length));
        } else {
            SendAck();
        }
    }

  private:
    int openResult_;
};

// The slot's device table: the identified class is a FuzzLink, or the failure the oracle was told.
class FuzzSlot : public SLOT {
  public:
    FuzzSlot() : SLOT(0, kSlot, "FUZZSLOT") {}
    int CreatePdev(const DeviceID& id, int /*requestedClass*/, std::unique_ptr<PDEV>& out) override {
        // Failure 1 returns an error without creating a device; failure 2 creates a link whose
        // Open fails with kAbsent; 0 and 3 create a link that opens normally.
        if (failure == 1) return kClassMissing;
        out = std::make_unique<FuzzLink>(id, failure == 2 ? kAbsent : 0);
        return 0;
    }
    int failure = 0;
};

// An identification class: it asks again whenever the device answers, until told who it is.
class FuzzOracle : public Oracle {
  public:
    FuzzOracle(const DeviceID& id, FuzzSlot& slot) : Oracle(id, "FUZZORCL"), slot_(slot) {}
    void InSequenceMsgRcvd(const unsigned char* data, int length) override {
        if (length > 0 && data[0] == kIdentify) {
            // The byte after 0xC1 chooses the failure, so C1 02 gives 2 and C1 07 gives 3. A bare
            // C1 gives 0.
            slot_.failure = length > 1 ? data[1] & 3 : 0;
            CreateNewDevice(kRealClass);
            return;
        }
        pendingMessage = kRequest;
        SendAnyPendingMessage();
    }
    // Messages sent on the input's behalf; they stay where they are while the oracle may refer to them.
    std::deque<std::vector<uint8_t>> messages;

  private:
    FuzzSlot& slot_;
};

// The link at the address now, null when none is left.
SIODEVICE* current(SLOT& slot) {
    PDEV* pdev = nullptr;
    // Either a nonzero result or a null entry means no device is at kId.
    if (slot.FindPdev(kId, pdev) != 0 || pdev == nullptr) return nullptr;
    return dynamic_cast<SIODEVICE*>(pdev);
}

int Run(const uint8_t* data, size_t size, bool identification, const std::string& home) {
    plat::ScopedManualClock clock;
    auto comd = std::make_unique<COMD>();
    comd->SetHomeDirectory(home.c_str());
    comd->subsystemMutex.Open();
    // The previous pcomd is saved here and put back before the run returns.
    COMD* const previous = std::exchange(pcomd, comd.get());

    comd->slots[kSlot] = std::make_unique<FuzzSlot>();
    auto& slot = static_cast<FuzzSlot&>(*comd->slots[kSlot]);
    slot.slotMutex.Open();
    slot.adapter = std::make_unique<siotest::FrameAdapter>(kSlot);
    auto& adapter = static_cast<siotest::FrameAdapter&>(*slot.adapter);

    std::unique_ptr<SIODEVICE> first;
    if (identification) {
        first = std::make_unique<FuzzOracle>(kId, slot);
    } else {
        first = std::make_unique<FuzzLink>(kId);
    }
    // The slot takes ownership only after Init and AddPdev both succeed. Otherwise the unique_ptr
    // deletes the device, and every record sees no device.
    if (first->Init() == 0 && slot.AddPdev(first.get()) == 0) {
        first.release()->Open(nullptr);
    }

    int fault = kSioFrameClean;
    size_t checked = 0;
    size_t at = 0;
    while (at < size && fault == kSioFrameClean) {
        const uint8_t header = data[at++];
        // Header 0x0C gives operation 0 and argument 3, so a frame of three bytes follows. Header
        // 0x81 gives operation 1 and argument 32, so 32 & 3 = 0 bytes follow. Operation 2 and the
        // queue toggle of operation 3 take no bytes.
        const int operation = header & 3;
        const size_t argument = header >> 2;
        size_t take = 0;
        if (operation == 0) take = argument;
        if (operation == 1) take = argument & 3;
        if (operation == 3 && (argument & 0x20) == 0) take = argument & 31;
        // Taking no more bytes than remain lets a truncated input end its last record short.
        take = std::min(take, size - at);
        const uint8_t* bytes = data + at;
        at += take;

        // The device is looked up again for each record, because the oracle may have replaced
        // itself during the previous one.
        SIODEVICE* device = current(slot);
        switch (operation) {
            case 0: {
                if (device == nullptr) break;
                std::vector<uint8_t> frame = siotest::Incoming(
                    kId.port, kId.address, take > 0 ? bytes[0] : 0,
                    take > 1 ? std::vector<uint8_t>(bytes + 1, bytes + take) : std::vector<uint8_t>{});
                // Keeps only the first four bytes, so the frame ends before its control byte.
                if (take == 0) frame.resize(4);  // cut before the control byte
                device->ProcessInput(frame.data(), static_cast<int>(frame.size()));
                break;
            }
            case 1:
                if (device != nullptr) device->ProcessError(bytes, static_cast<int>(take));
                break;
            case 2:
                // The argument is at most 63, so one pass moves the clock by up to 15750 ms.
                clock->advance(argument * kClockStepMs);
                if (device != nullptr) device->ProcessOutput(static_cast<long>(clock->monotonicMs()));
                // As the adapter manager does after its output walk.
                if (adapter.pdevListChanged != 0) {
                    // Devices handed over during the pass are deleted here, and the flag is
                    // cleared so they are not deleted twice.
                    adapter.DeleteAnyReadyPdevs();
                    adapter.pdevListChanged = 0;
                }
                break;
            case 3:
                if ((argument & 0x20) != 0) {
                    // Each toggle flips the adapter's result between 0 and kQueueFull.
                    adapter.result = adapter.result == 0 ? SIODEVICE::kQueueFull : 0;
                } else if (auto* oracle = dynamic_cast<FuzzOracle*>(device)) {
                    if (oracle->handedOver) break;  // nothing reaches it any more
                    oracle->messages.emplace_back(bytes, bytes + take);
                    // pendingMessage points into the deque, which keeps existing elements in place
                    // when it grows at the back.
                    oracle->pendingMessage = oracle->messages.back();
                    oracle->SendAnyPendingMessage();
                } else if (auto* link = dynamic_cast<FuzzLink*>(device)) {
                    link->Send(std::vector<uint8_t>(bytes, bytes + take));
                }
                break;
        }

        if (SIODEVICE* now = current(slot)) {
            if (now->linkState < 0 || now->linkState > 3) {
                fault = kSioFrameLinkState;
            } else if ((now->sequence & 0x11) != 0) {
                fault = kSioFrameSequence;
            }
        }
        // checked carries over between records, so each queued frame is checked exactly once.
        for (; checked < adapter.sent.size() && fault == kSioFrameClean; ++checked) {
            if (!siotest::CheckSentFrame(adapter.sent[checked], kId).empty()) fault = kSioFrameQueued;
        }
    }

    // Teardown order: devices ready for deletion, then the remaining devices, then the adapter and
    // the slot. pcomd is restored before the subsystem mutex is closed.
    adapter.DeleteAnyReadyPdevs();
    slot.DeleteAllPdevs();
    slot.DeleteAdapter();
    comd->slots[kSlot].reset();
    pcomd = previous;
    comd->subsystemMutex.Close();
    return fault;
}

}  // namespace

int FuzzSioFrame(const uint8_t* data, size_t size) {
    // Static, so one directory serves every call in the process and is removed at exit.
    static ScratchHome home("siofrm");
    // A fault in the device-link run is returned without running the identification device.
    if (const int fault = Run(data, size, false, home.path()); fault != kSioFrameClean) return fault;
    return Run(data, size, true, home.path());
}
