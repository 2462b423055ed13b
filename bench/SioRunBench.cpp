// One service pass of the SIO adapter manager in the polling state, beside a baseline measured in the
// same run. The card is a scripted in-process communication driver that hands out the same window image
// on every read and takes every image written; 46 PDEVs stand on the slot, on both ports, and before each
// pass the frame queue is filled through SendFrame to its 1,743 bytes, so every pass sends a full frame
// group. The baseline does what no manager can avoid: the image copied out of and into a request buffer
// and the read and write requests through the same driver and channel layer. Both are timed in turn
// within one iteration (the queue filling outside either), so whatever else the machine does weighs on
// both alike. "pass_ns" is the time per pass, "baseline_ns" the bare image round trip, "ratio" the one
// over the other and "adds_ns" what the manager itself costs on top.
//
// Two images: one with nothing from the card (every PDEV's link timers run), one with an I-frame for one
// device (the frame is dispatched and the timers wait). A third figure shows the share of the memory test
// the manager makes of each PDEV it calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel/CalculateCRC.h"
#include "core/channel/chChannel.h"
#include "core/channel/chServices.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/PDEV.h"
#include "core/sio/SIOAM.h"
#include "core/sio/SioWindow.h"
#include "core/slots/SLOT.h"
#include "platform/device/DeviceBackend.h"
#include "platform/device/DeviceRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSlot = 2;
constexpr uint32_t kSuccess = 0x0100;  // the communication driver's success word
constexpr int kDevices = 46;

// The card as the driver shows it: the image every read gets and what the manager asked. Each request is
// answered in place, the way SioamTest's scripted driver answers; nothing is recorded beyond counts, so
// millions of passes cost no memory.
struct Card {
    std::array<uint8_t, siowin::kImageSize> window{};
    std::array<uint8_t, siowin::kImageSize> written{};
    std::array<uint64_t, 32> calls{};
};

class CardFile : public plat::DeviceFile {
  public:
    explicit CardFile(std::shared_ptr<Card> card) : card_(std::move(card)) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        const auto in = request->input();
        const auto out = request->output();
        const uint32_t function = request->code() >> 2 & 0xFFF;
        ++card_->calls[function < card_->calls.size() ? function : 0];
        if (function == 15 || function == 16) {
            // Open and close: the driver's own first word back, nothing else.
            return finish(*request, in, 2);
        }
        if (in.size() < 8 || out.size() < 8) return finish(*request, in, 0);
        std::memcpy(out.data(), in.data(), std::min(in.size(), out.size()));
        std::memcpy(out.data() + 4, &kSuccess, 4);
        switch (function) {
            case siowin::kDcsReadWindow:  // {slot, wait} stay, the image follows
                if (out.size() < 16 + siowin::kImageSize) break;
                std::memcpy(out.data() + 16, card_->window.data(), siowin::kImageSize);
                return done(*request, 16 + siowin::kImageSize);
            case siowin::kDcsWriteWindow:  // {slot, image}
                if (in.size() < 12 + siowin::kImageSize) break;
                std::memcpy(card_->written.data(), in.data() + 12, siowin::kImageSize);
                return done(*request, 8);
            case siowin::kDcsSlotInfo: {
                const uint32_t info[3] = {kSlot, 2, 2};
                std::memcpy(out.data() + 8, info, sizeof info);
                return done(*request, 8 + sizeof info);
            }
            default:
                break;
        }
        done(*request, 8);
    }

  private:
    static void done(plat::DeviceRequest& request, size_t length) {
        request.complete(0, static_cast<uint32_t>(length));
    }
    static void finish(plat::DeviceRequest& request, std::span<const uint8_t> in, size_t length) {
        const auto out = request.output();
        const size_t n = std::min({length, in.size(), out.size()});
        std::memcpy(out.data(), in.data(), n);
        request.complete(0, static_cast<uint32_t>(n));
    }

    std::shared_ptr<Card> card_;
};

class CardBackend : public plat::DeviceBackend {
  public:
    explicit CardBackend(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    uint32_t open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) override {
        file = std::make_unique<CardFile>(card_);
        return 0;
    }

  private:
    std::shared_ptr<Card> card_;
};

// The NVRAM driver: every request succeeds without an answer.
class QuietFile : public plat::DeviceFile {
  public:
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override { request->complete(0, 0); }
};

class QuietBackend : public plat::DeviceBackend {
  public:
    uint32_t open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) override {
        file = std::make_unique<QuietFile>();
        return 0;
    }
};

// A device of the slot that takes what the manager hands it and does nothing with it: the pass's figure
// is the manager's, not a device class's.
class QuietPdev : public PDEV {
  public:
    explicit QuietPdev(const DeviceID& id) : PDEV(id, "BENCHDEV") {}
    using PDEV::Init;
    using PDEV::Open;
    void ProcessInput(const uint8_t*, int length) override { inputBytes += length; }
    void ProcessError(const uint8_t*, int) override { ++errorsSeen; }
    void ProcessOutput(long) override { ++outputs; }

    int64_t inputBytes = 0;
    int64_t errorsSeen = 0;
    int64_t outputs = 0;
};

// Counts the error events logged while it lives.
class EventCount {
  public:
    EventCount() : previous_(clSetErrorEventObserver([this](const ErrorEvent&) { ++count; })) {}
    ~EventCount() { clSetErrorEventObserver(previous_); }
    EventCount(const EventCount&) = delete;
    EventCount& operator=(const EventCount&) = delete;
    int count = 0;

  private:
    ErrorEventObserver previous_;
};

// A frame entry as the link layer queues it: L, port, the wait times, address, control, data, CRC.
std::vector<uint8_t> entry(uint8_t port, uint8_t address, uint8_t control, size_t dataLength) {
    const size_t length = 4 + dataLength;
    std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), port, 30, 0, address, control};
    for (size_t i = 0; i < dataLength; ++i) bytes.push_back(static_cast<uint8_t>(0x41 + i % 26));
    const uint16_t crc =
        CalculateCRC(bytes.data() + siowin::kEntryAddressOffset, static_cast<int>(length - 2));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// A published COMD with a scratch home directory, a two-port SIO card at slot 2 with its manager polling,
// and the slot's 46 PDEVs; removed again at the end.
class Terminal {
  public:
    Terminal() {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("vesk-siobench-" + std::to_string(getpid()) + "-XXXXXX"))
                                  .string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        home_ = pattern;
        std::filesystem::create_directories(home_ / "bin");
        comd_ = std::make_unique<COMD>();
        comd_->SetHomeDirectory(home_.c_str());
        previous_ = std::exchange(pcomd, comd_.get());

        auto slot = std::make_unique<SLOT>(static_cast<short>(2), kSlot, "SioSlot");
        slot_ = slot.get();
        comd_->slots[kSlot] = std::move(slot);
        if (slot_->slotMutex.Open() != 0) return;
        slot_->adapter = std::make_unique<SIOAM>(kSlot, static_cast<short>(2), "SIOAM");
        am_ = static_cast<SIOAM*>(slot_->adapter.get());
        am_->portCount = 2;
        am_->portList[0] = siowin::kPortA;
        am_->portList[1] = siowin::kPortB;
        am_->started = 1;
        am_->runState = SIOAM::kStateRunning;

        // Half the devices on each port; one frame entry each, the last longer, 1,743 bytes in all.
        size_t queued = 0;
        for (int i = 0; i < kDevices; ++i) {
            const DeviceID id{kSlot, i % 2 == 0 ? siowin::kPortA : siowin::kPortB,
                              static_cast<uint8_t>(0x20 + i / 2)};
            auto pdev = std::make_unique<QuietPdev>(id);
            if (pdev->Init() != 0 || slot_->AddPdev(pdev.get()) != 0) return;
            pdevs_.push_back(pdev.release());  // the slot's now
            if (pdevs_.back()->Open(nullptr) != 0) return;
            const size_t data = i + 1 < kDevices ? 28 : siowin::kFrameAreaSize - queued - 9;
            entries_.push_back(entry(id.port, id.address, static_cast<uint8_t>(i << 1 & 0x0E), data));
            queued += entries_.back().size();
        }
        ok_ = queued == siowin::kFrameAreaSize;
    }

    ~Terminal() {
        if (slot_ != nullptr) {
            slot_->DeleteAllPdevs();
            slot_->DeleteAdapter();
        }
        if (comd_) {
            pcomd = previous_;
            comd_.reset();
        }
        if (!home_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(home_, ignored);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return ok_; }
    SIOAM& manager() { return *am_; }
    const std::vector<QuietPdev*>& pdevs() const { return pdevs_; }

    // Fills the frame queue to its limit: false when it did not take every entry.
    bool FillQueue() {
        for (const auto& e : entries_) {
            if (am_->SendFrame(e.data(), static_cast<int>(e.size())) != 0) return false;
        }
        return true;
    }

  private:
    std::filesystem::path home_;
    std::unique_ptr<COMD> comd_;
    COMD* previous_ = nullptr;
    SLOT* slot_ = nullptr;
    SIOAM* am_ = nullptr;
    std::vector<QuietPdev*> pdevs_;
    std::vector<std::vector<uint8_t>> entries_;
    bool ok_ = false;
};

// Device pairs in a written poll list (the rest addresses left out).
int polledPairs(const std::array<uint8_t, siowin::kImageSize>& image) {
    int pairs = 0;
    for (size_t at = siowin::kPollListOffset; at < siowin::kPollListOffset + siowin::kPollListSize; at += 2) {
        if (image[at] != 0 && image[at + 1] != 0) ++pairs;
    }
    return pairs;
}

void BM_SioamRunPass(benchmark::State& state) {
    const bool withFrame = state.range(0) != 0;
    auto card = std::make_shared<Card>();
    plat::ScopedDeviceBackend dcsName{"KIVDCS", std::make_shared<CardBackend>(card)};
    plat::ScopedDeviceBackend nvrName{"KIVNVRAM", std::make_shared<QuietBackend>()};
    Terminal terminal;
    if (!terminal.ok()) return state.SkipWithError("the terminal did not start");
    SIOAM& am = terminal.manager();

    // Settle the polling: the list changed with the devices; mode, poll list and parameters go out first.
    am.pdevListChanged = 1;
    for (int i = 0; i < 4 && (am.pendingCommands != 0 || am.pdevListChanged != 0); ++i) am.Run(kSlot, 1);
    if (am.pendingCommands != 0) return state.SkipWithError("the manager did not settle");
    const int polled = polledPairs(card->written);

    if (withFrame) {
        // An I-frame N(S) 3 with eight data bytes from the device at (0x22, 0x2A).
        std::vector<uint8_t> frame = {12, 0, siowin::kPortB, 0x2A, 0x06};
        for (uint8_t b = 0; b < 8; ++b) frame.push_back(static_cast<uint8_t>('0' + b));
        const uint16_t crc = CalculateCRC(frame.data() + 3, 10);
        frame.push_back(static_cast<uint8_t>(crc));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        std::copy(frame.begin(), frame.end(), card->window.begin() + siowin::kFrameAreaOffset);
        card->window[siowin::kStatusOffset] = siowin::kStFrame;
    }

    // The queue at its limit takes no more.
    if (!terminal.FillQueue()) return state.SkipWithError("the queue did not take the frames");
    const uint8_t extra[9] = {4, 0, siowin::kPortA, 30, 0, 0x20, 0x01, 0, 0};
    if (am.SendFrame(extra, sizeof extra) != SIOAM::kQueueFull) return state.SkipWithError("queue not full");
    am.Run(kSlot, 1);

    // The baseline's own channel to the same driver, and its buffers.
    plat::Handle channel = plat::kNullHandle;
    if (chDevOpen("\\\\.\\KIVDCS$", channel) != 0) return state.SkipWithError("no channel");
    std::array<uint8_t, siowin::kImageSize> image{};
    std::vector<uint8_t> read(8 + siowin::kImageSize), write(4 + siowin::kImageSize);
    const uint32_t readHeader[2] = {kSlot, siowin::kDcsReadWait};
    const uint32_t slotWord = kSlot;

    EventCount events;
    const auto callsBefore = card->calls;
    const int64_t timersBefore = terminal.pdevs()[0]->outputs;
    Clock::duration fill{}, bare{}, pass{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool filled = terminal.FillQueue();
        const auto t1 = Clock::now();
        std::memcpy(read.data(), readHeader, sizeof readHeader);
        const int readRc =
            chDevIoctl(channel, siowin::kDcsReadWindow, read.data(), static_cast<int>(read.size()), 0);
        std::memcpy(image.data(), read.data() + 8, image.size());
        benchmark::DoNotOptimize(image.data());
        std::memcpy(write.data(), &slotWord, sizeof slotWord);
        std::memcpy(write.data() + 4, image.data(), image.size());
        const int writeRc =
            chDevIoctl(channel, siowin::kDcsWriteWindow, write.data(), static_cast<int>(write.size()), 0);
        const auto t2 = Clock::now();
        const int runState = am.Run(kSlot, 1);
        const auto t3 = Clock::now();
        if (!filled || readRc != 0 || writeRc != 0 || runState != SIOAM::kStateRunning) {
            state.SkipWithError("a pass went wrong");
            break;
        }
        fill += t1 - t0;
        bare += t2 - t1;
        pass += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    }
    chDevClose(channel);

    const double n = static_cast<double>(state.iterations());
    if (n == 0 || bare.count() == 0) return;
    // Each pass: one read, one write, nothing else; each wrote the whole queue.
    const uint64_t reads = card->calls[siowin::kDcsReadWindow] - callsBefore[siowin::kDcsReadWindow];
    const uint64_t writes = card->calls[siowin::kDcsWriteWindow] - callsBefore[siowin::kDcsWriteWindow];
    const uint64_t requests = card->calls[siowin::kDcsRequestBuffer] - callsBefore[siowin::kDcsRequestBuffer];
    const auto perIteration = 2 * static_cast<uint64_t>(state.iterations());
    if (reads != perIteration || writes != perIteration || requests != 0 ||
        card->written[0] != siowin::kCmdFrames || card->written[siowin::kFrameCountOffset] != kDevices) {
        return state.SkipWithError("the passes did not exchange a full frame group");
    }
    if (events.count != 0) return state.SkipWithError("events were logged during the passes");
    const auto ns = [n](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / n;
    };
    state.counters["pass_ns"] = ns(pass);
    state.counters["baseline_ns"] = ns(bare);
    state.counters["adds_ns"] = ns(pass) - ns(bare);
    state.counters["ratio"] = std::chrono::duration<double>(pass) / std::chrono::duration<double>(bare);
    state.counters["fill_ns"] = ns(fill);
    state.counters["polled"] = polled;
    // Link timer runs per pass of one device: 1 without a frame, 0 when a frame was dispatched.
    state.counters["timer_runs"] = static_cast<double>(terminal.pdevs()[0]->outputs - timersBefore) / n;
}

// What part of a pass the memory test of each PDEV takes: the manager tests every PDEV it finds in the
// slot's list before it calls it, once per device in a pass that runs the link timers.
void BM_PdevMemoryTest(benchmark::State& state) {
    auto object = std::make_unique<uint8_t[]>(sizeof(PDEV));
    for (auto _ : state) benchmark::DoNotOptimize(chCheckBuffer(object.get(), sizeof(PDEV), chAccessWrite));
}

}  // namespace

BENCHMARK(BM_PdevMemoryTest);
BENCHMARK(BM_SioamRunPass)->ArgName("frame_in")->Arg(0)->Arg(1)->UseManualTime();

BENCHMARK_MAIN();
