// The window hand-over through the communication driver, in-process: the adapter manager's calls
// (function 2 read, function 3 write, function 1 request, each a full 4,104-byte envelope through the
// kernel layer, with the card answering and interrupting on the machine's own threads), beside a raw
// SOCK_SEQPACKET ping-pong of the same 4,104 bytes measured in the same run. The figure to watch is
// "vs_seqpacket": the time of one driver call over one socket round trip.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "bench/SeqpacketPingPong.h"
#include "drivers/common/EnvelopeView.h"
#include "drivers/kivdcs/DcsCodes.h"
#include "drivers/kivdcs/DcsDriver.h"
#include "platform/nt/Kernel.h"
#include "platform/registry/Registry.h"
#include "sim/cards/ScriptedCardFirmware.h"
#include "sim/machine/Machine.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr size_t kMessage = kDriverEnvelopeSize;

double pingPongNs() {
    return SeqpacketPingPong::roundTripNs(kMessage);
}

// One ISA card, its driver loaded and opened; the card answers every image it takes.
class Terminal {
  public:
    Terminal() {
        if (!dir_.ok()) return;
        plat::regSetStorePath(dir_.file("registry.dat"));
        setValue("HARDWARE\\DESCRIPTION\\SYSTEM", "Identifier", "AT/AT COMPATIBLE");
        setValue("SOFTWARE\\ZUN\\Vesk", "Ioaddr", "220");
        sim::MachineDescription d;
        sim::MachineDescription::Card card;
        card.kind = sim::CardKind::Isa;
        card.ioBase = 0x220;
        card.window = 0xD2800;
        card.irq = 11;
        card.nvram.present = false;
        d.cards = {card};
        machine_ = sim::Machine::create(d, nullptr);
        if (!machine_) return;
        auto firmware = std::make_shared<sim::ScriptedCardFirmware>();
        firmware->setResponder([](std::span<const uint8_t> image) -> std::optional<std::vector<uint8_t>> {
            return std::vector<uint8_t>(image.begin(), image.begin() + 64);
        });
        machine_->card(0).setFirmware(firmware);
        kernel_ = std::make_unique<nt::Kernel>(*machine_);
        if (kernel_->loadDriver(kivdcs::kDriverName, kivdcs::DriverEntry) != nt::STATUS_SUCCESS) return;
        ok_ = kernel_->openDevice(kivdcs::kUserName, file_) == nt::STATUS_SUCCESS;
    }
    ~Terminal() {
        kernel_.reset();
        machine_.reset();
        plat::regSetStorePath({});
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return ok_; }
    uint32_t call(nt::ULONG function, std::vector<uint8_t>& envelope) {
        nt::ULONG bytes = 0;
        kernel_->deviceIoControl(file_, kivdcs::dcsCode(function), envelope.data(), kMessage, envelope.data(),
                                 kMessage, &bytes);
        uint32_t status = 0;
        std::memcpy(&status, envelope.data() + 4, 4);
        return status;
    }

  private:
    static void setValue(const char* key, const char* name, const char* value) {
        plat::Handle handle = 0;
        if (plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, key, handle) != 0) return;
        plat::regSetString(handle, name, value);
        plat::regCloseKey(handle);
    }

    simtest::TempDir dir_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<nt::Kernel> kernel_;
    nt::FileRef file_;
    bool ok_ = false;
};

void BM_SeqpacketPingPong(benchmark::State& state) {
    SeqpacketPingPong::benchmark(state, kMessage);
}

// Per iteration: read the card's answer (function 2), write the next image (function 3), ask for the
// card's buffer (function 1); the card answers and interrupts at once.
void BM_WindowHandOver(benchmark::State& state) {
    Terminal terminal;
    if (!terminal.ok()) {
        state.SkipWithError("the terminal did not start");
        return;
    }
    const double baselineNs = pingPongNs();
    std::vector<uint8_t> read(kMessage, 0);
    std::vector<uint8_t> write(kMessage, 0);
    std::vector<uint8_t> request(kMessage, 0);
    for (auto* envelope : {&read, &write, &request}) (*envelope)[8] = 1;  // slot 1
    terminal.call(kivdcs::DCS_WRITE_WINDOW, write);
    terminal.call(kivdcs::DCS_REQUEST_BUFFER, request);
    int64_t notReady = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (terminal.call(kivdcs::DCS_READ_WINDOW, read) != kivdcs::kDcsSuccess) ++notReady;
        ++write[12];
        terminal.call(kivdcs::DCS_WRITE_WINDOW, write);
        terminal.call(kivdcs::DCS_REQUEST_BUFFER, request);
    }
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    SeqpacketPingPong::reportPerCall(state, elapsedNs, 3.0 * static_cast<double>(state.iterations()),
                                     baselineNs);
    state.counters["not_ready"] = static_cast<double>(notReady);
}

}  // namespace

BENCHMARK(BM_SeqpacketPingPong)->UseRealTime();
BENCHMARK(BM_WindowHandOver)->UseRealTime();

BENCHMARK_MAIN();
