#include "core/tests/DispatchFuzz.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/log/DebugPrint.h"
#include "core/objects/COMD.h"
#include "core/requests/AppMessage.h"
#include "core/requests/Message.h"
#include "core/requests/Process.h"
#include "core/resources/ObjectSupport.h"

namespace {

// A virtual device for opens without an address, so that device handles are reached too.
class FuzzVdev : public VDEV {
  public:
    int Read(std::span<uint8_t> buffer, int& count) override {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xA5});
        count = static_cast<int>(buffer.size());
        return 0;
    }
    int Write(std::span<const uint8_t> data, int& count) override {
        count = static_cast<int>(std::count(data.begin(), data.end(), uint8_t{0}));
        return 0;
    }
    int IOCtl(int, std::span<PosArgEntry> args, int& out) override {
        out = 0;
        for (PosArgEntry& arg : args) {
            arg.number ^= 1;
            arg.text[arg.text.size() - 1] = 'x';  // entries come back whole, terminated or not
        }
        return 0;
    }
};

const ObjectSupport registerFuzzVdev(Process::kNoAddressVdevClass,
                                     [](const DeviceID&, int) -> VDEV* { return new FuzzVdev(); });

// The dump runs over every record, as it does on a server with process.on and debug output on.
struct DebugOn {
    DebugOn() {
        if (!clDebugOutputOn()) ToggleDebug();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DebugOn debugOn;
    auto comd = std::make_unique<COMD>();
    comd->subsystemMutex.Open();
    COMD* const previous = std::exchange(pcomd, comd.get());
    Message message;
    message.Init(32);
    const PeerIdentity self = OwnIdentity();

    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length =
            std::min<size_t>(static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8,
                             std::min(size - at - 2, kAppMessageSize));
        at += 2;
        // Exactly the record's size on the heap, so that any access past it is caught.
        auto record = std::make_unique<_AppMessage>();
        std::memset(record.get(), 0, sizeof *record);
        std::memcpy(record.get(), data + at, length);
        at += length;
        if (record->pid == 0) record->pid = static_cast<uint32_t>(self.pid);

        DumpProcessContents(*record);
        const int status = message.DispatchProcessMessage(*record, self);
        CompleteRequest(*record, status);
        DumpProcessContents(*record);
    }

    // The server terminates a client that went away; so does the end of an input.
    for (;;) {
        Process* process = nullptr;
        if (comd->processList.start() == 0) process = static_cast<Process*>(comd->processList.get());
        if (process == nullptr) break;
        auto term = std::make_unique<_AppMessage>();
        std::memset(term.get(), 0, sizeof *term);
        term->msgType = REQ_POSTERM;
        term->pid = process->ClientPid();
        PeerIdentity peer = self;
        peer.pid = static_cast<pid_t>(term->pid);
        if (message.DispatchProcessMessage(*term, peer) != 0) break;
    }
    pcomd = previous;
    comd->subsystemMutex.Close();
    return 0;
}
