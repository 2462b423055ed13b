/*
 * Replays fuzz input against the SIO adapter manager, one 2048-byte driver window per pass, and
 * reports the first broken rule it sees. FuzzSioWindow builds its own COMD with one slot, an SIOAM
 * over scripted drivers and five linked devices, partly shaped by a setup byte. For each image it
 * sets the card's window, read and write status and the clock, runs the manager once, then checks
 * its run state, its queued frames, the image it wrote and what each WindowPdev was handed.
 * queueWhole, writtenWhole and the echo all share one entry layout: a 16-bit length, then that
 * many bytes plus five.
 */
#include "core/tests/SioWindowFuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/objects/COMD.h"
#include "core/sio/SIOAM.h"
#include "core/slots/SLOT.h"
#include "core/tests/ScratchHome.h"
#include "core/tests/SioLinkTestSupport.h"
#include "core/tests/SioamTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

constexpr uint8_t kSlot = 3;
constexpr size_t kImage = 2048;
// The frame area is bytes 303 to 2045 of an image (303 + 1743 = 2046), so it stops just before the
// setup byte at 2046.
constexpr size_t kFrameArea = 303;
constexpr size_t kFrameAreaSize = 1743;
constexpr uint32_t kFailed = 0xC1FD;  // a driver status word that is neither success nor not-ready
constexpr uint32_t kNotReady = 0xC1FC;
constexpr uint64_t kClockStepMs = 100;

// Little-endian: the bytes {0x04, 0x01} give 0x0104.
uint16_t u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A device of the slot that checks each frame it is handed against its own DeviceID and, when it
// echoes, answers it with an entry of the same data.
class WindowPdev : public siotest::FakePdev {
  public:
    WindowPdev(const DeviceID& id, bool sniffer, bool echo) : FakePdev(id, sniffer), echo_(echo) {}

    void ProcessInput(const uint8_t* frame, int length) override {
        FakePdev::ProcessInput(frame, length);  // copies every byte: a frame past the image shows
        const std::vector<uint8_t>& got = inputs.back();
        // A frame passes only when its length field plus 3 equals its size and it names this
        // device's port and address; for example, 7 bytes with a length of 4.
        if (got.size() < 7 || got.size() >= kFrameAreaSize || u16(got.data()) + 3u != got.size() ||
            got[2] != deviceId.port || got[3] != deviceId.address)
            broken = true;
        if (!echo_ || adapter == nullptr || got.size() < 7) return;
        // The entry is the frame plus two bytes: the length is kept, the port, a fixed 30 and a 0
        // fill bytes 2 to 4, and the frame from its address byte onward follows. A 7-byte frame of
        // length 4 becomes a 9-byte entry, which is 4 + 5, as queueWhole walks it.
        std::vector<uint8_t> entry(got.size() + 2);
        entry[0] = got[0];
        entry[1] = got[1];
        entry[2] = deviceId.port;
        entry[3] = 30;
        entry[4] = 0;
        std::copy(got.begin() + 3, got.end(), entry.begin() + 5);
        const int rc = adapter->SendFrame(entry.data(), static_cast<int>(entry.size()));
        // A full queue is an allowed answer; any other failure marks the device broken.
        if (rc != 0 && rc != SIOAM::kQueueFull) broken = true;
    }

    bool broken = false;

  private:
    bool echo_;
};

// The queued entries of the manager, walked one after another: true when they are whole and as many
// as counted.
bool queueWhole(const SIOAM& am) {
    if (am.queuedLength > kFrameAreaSize) return false;
    size_t at = 0;
    int entries = 0;
    while (at < am.queuedLength) {
        // The two length bytes must lie inside the queue before they are read.
        if (at + 2 > am.queuedLength) return false;
        at += u16(am.queuedFrames + at) + 5u;
        ++entries;
    }
    // The walk must land exactly on the end, and the number of entries must match frameCount.
    return at == am.queuedLength && entries == am.frameCount;
}

// An image the manager wrote: status handled, one group, and whole entries when frames go.
bool writtenWhole(const std::array<uint8_t, kImage>& image) {
    // Byte 12 is the status, which must have been cleared by the manager.
    if (image[12] != 0) return false;
    const uint8_t group = image[0];
    // A setup group is nonzero and uses only bits of 0x68: 0x48 counts, while 0x18 leaves 0x10 and
    // is refused.
    const bool setup = group != 0 && (group & ~0x68) == 0;
    if (group != 0 && group != 0x10 && group != 0x02 && group != 0x80 && !setup) return false;
    // Only group 0x10 may carry entries; every other group must have a count of zero in byte 5.
    if (group != 0x10) return image[5] == 0;
    if (image[6] != 0x2F || image[7] != 0x01 || image[5] == 0) return false;
    size_t at = 0;
    for (int entry = 0; entry < image[5]; ++entry) {
        // Each entry needs at least 9 bytes left in the area before its length is trusted.
        if (at + 9 > kFrameAreaSize) return false;
        at += u16(image.data() + kFrameArea + at) + 5u;
    }
    return at <= kFrameAreaSize;
}

}  // namespace

int FuzzSioWindow(const uint8_t* data, size_t size) {
    static ScratchHome home("siowin");
    // Empty input is clean without building anything, since there is no setup byte to read.
    if (size == 0) return kSioWindowClean;
    // Rounds up, so 2049 bytes make 2 images; the second holds one byte followed by zeros.
    const size_t images = (size + kImage - 1) / kImage;
    auto imageAt = [&](size_t index) {
        std::array<uint8_t, kImage> image{};
        const size_t from = index * kImage;
        std::memcpy(image.data(), data + from, std::min(kImage, size - from));
        return image;
    };
    // Bits 0–1 of byte 2046 pick how the manager starts, bit 2 keeps one port, bit 3 turns tracing
    // on and bit 4 undocks the card.
    const uint8_t setup = imageAt(0)[2046];
    const int start = setup & 0x03;
    const bool onePort = (setup & 0x04) != 0;

    plat::ScopedManualClock clock;
    auto comd = std::make_unique<COMD>();
    comd->SetHomeDirectory(home.path().c_str());
    comd->traceOptions = (setup & 0x08) != 0 ? 0x2 : 0;
    comd->subsystemMutex.Open();
    // The global is swapped in here and restored only after the slot and drivers below are gone.
    COMD* const previous = std::exchange(pcomd, comd.get());

    int fault = kSioWindowClean;
    {
        siotest::ScriptedSioDrivers drivers(kSlot);
        siotest::Card& card = drivers.card;
        card.ports = onePort ? 1 : 2;
        if (start == 3) card.resetStatus = kFailed;

        comd->slots[kSlot] = std::make_unique<SLOT>(static_cast<short>(card.adapterId), kSlot, "SioSlot");
        SLOT& slot = *comd->slots[kSlot];
        slot.slotMutex.Open();
        slot.adapter = std::make_unique<SIOAM>(kSlot, static_cast<short>(card.adapterId), "SIOAM");
        auto& am = static_cast<SIOAM&>(*slot.adapter);
        am.portCount = onePort ? 1 : 2;
        am.portList[0] = 0x11;
        if (!onePort) am.portList[1] = 0x22;

        std::vector<WindowPdev*> fakes;
        // Init attaches the device to the adapter; the slot's list owns it from AddPdev on.
        auto link = [&](std::unique_ptr<PDEV> pdev) -> PDEV* {
            if (pdev->Init() != 0 || slot.AddPdev(pdev.get()) != 0) return nullptr;
            pdev->Open(nullptr);
            return pdev.release();
        };
        const struct {
            DeviceID id;
            bool sniffer, echo;
        } fakeDevices[] = {{{kSlot, 0x11, 0x20}, false, false},
                           {{kSlot, 0x22, 0x35}, false, true},
                           {{kSlot, 0x11, 0x4A}, true, false}};
        for (const auto& f : fakeDevices) {
            auto pdev = std::make_unique<WindowPdev>(f.id, f.sniffer, f.echo);
            // Only the sniffer-like fake asks for a poll rate.
            if (f.sniffer) pdev->rate = 32;
            if (PDEV* linked = link(std::move(pdev))) fakes.push_back(static_cast<WindowPdev*>(linked));
        }
        link(std::make_unique<siotest::RecordingLink>(DeviceID{kSlot, 0x11, 0x42}));
        link(std::make_unique<siotest::RecordingLink>(DeviceID{kSlot, 0x22, 0x54}));
        if ((setup & 0x10) != 0) {
            am.SetUndocked();
            am.AddUndockedAddress(0x42);
            am.AddUndockedAddress(0x49);
        }

        // Modes 1 and 2 skip the reset by forcing the running state, and mode 2 then stops it.
        // Modes 0 and 3 run the reset, and in mode 3 that reset fails.
        if (start == 1 || start == 2) {
            am.started = 1;
            am.runState = SIOAM::kStateRunning;
            if (start == 2) am.StopRunning();
        } else {
            am.Run(kSlot, 1);  // the reset
        }

        for (size_t index = 0; index < images && fault == kSioWindowClean; ++index) {
            card.window = imageAt(index);
            const uint8_t flags = card.window[14];
            // Byte 13 is the number of 100 ms steps: 5 moves the clock by 500 ms.
            clock->advance(card.window[13] * kClockStepMs);
            card.readStatus = (flags & 0x01) != 0 ? kNotReady : siotest::kSuccess;
            card.writeStatus = (flags & 0x02) != 0 ? kFailed : siotest::kSuccess;
            if ((flags & 0x04) != 0) am.StopRunning();
            if ((flags & 0x08) != 0) am.pdevListChanged = 1;

            const size_t writes = card.written.size();
            const int state = am.Run(kSlot, 1);
            // The returned state must agree with the stored one and fall in the range 0 to 9.
            if (state != am.runState || state < 0 || state > 9) {
                fault = kSioWindowRunState;
            } else if (!queueWhole(am)) {
                fault = kSioWindowQueue;
            } else if (card.written.size() > writes && !writtenWhole(card.written.back())) {
                fault = kSioWindowWritten;
            } else if (std::any_of(fakes.begin(), fakes.end(),
                                   [](const WindowPdev* f) { return f->broken; })) {
                fault = kSioWindowDelivered;
            }
            // Cleared after each pass, so the next check sees only that pass's writes.
            card.written.clear();
            card.functions.clear();
        }
        slot.DeleteAllPdevs();
        slot.DeleteAdapter();
        comd->slots[kSlot].reset();
    }
    pcomd = previous;
    comd->subsystemMutex.Close();
    return fault;
}
