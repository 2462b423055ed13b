/*
 * Drives one KIVFNVFD download as a state machine over the device server's queue. Tick reads at
 * most one message per tick and hands it to ProcessPosMessage. An online message for this display
 * opens it and resets to state 0, and an offline one starts the wait for its return. Each RAS
 * status moves a waiting machine to the state the last command chose. Between messages,
 * SendNextCommand writes one command for the current state through WriteToDisplay and then waits,
 * until the reset ends the run.
 */
#include "loaders/kivfnvfd/VfdLoader.h"

#include <string>
#include <vector>

#include "client/kivlib32.h"
#include "loaders/kivfntrj/FntRjLoader.h"

namespace loaders {

namespace {

// Error names handed to LoaderRun, with the display's own codes 4401 to 4405 ahead of the shared
// status codes.
constexpr CodeName kRowsVfd[] = {
    {4401, "POSERR_DSP_INVALID_CURSOR"}, {4402, "POSERR_DSP_INVALID_MODE"},
    {4403, "POSERR_DSP_INVALID_SIZE"},   {4404, "POSERR_DSP_UNSUPPORTED_BITMAP"},
    {4405, "POSERR_DSP_BAD_BITMAP"},     POS_STATUS_CODES(LOADER_CODE_NAME_ROW)  // of them 301 to 337
};
constexpr auto kTableVfd = StatusRowsUpTo(337, kRowsVfd);

}  // namespace

const CodeName* const kErrnoNamesVfd = kTableVfd.data();

// Names of the queue messages this loader handles, ended by a null row.
const CodeName kMessageNamesVfd[] = {
    {0x421A, "POSM_DSP_RAS_STATUS"},
    {0x420C, "POSM_SYS_DEVICE_OFFLINE"},
    {0x420D, "POSM_SYS_DEVICE_ONLINE"},
    {0x4213, "POSM_SYS_DEVICE_RELEASED"},
    {0, nullptr},
};

namespace {

constexpr uint8_t kDisplayClass = 2;

}  // namespace

VfdLoader::VfdLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const VfdFontFile* file,
                     uint8_t deviceNumber, LoaderOptionsBase options)
    : LoaderRun(api, log, clock, kErrnoNamesVfd, kMessageNamesVfd, options),
      file_(file),
      deviceNumber_(deviceNumber) {}

// A zero from the shared initialisation means the client is up. Any other result ends the run at
// once; before that, unless quiet, it logs when the device service is not available.
void VfdLoader::InitializeClient() {
    if (LoaderRun::InitializeClient("kivfnvfd", 10, false) == 0) return;
    if (api_.LastError() == POSERR_SYS_SERVICE_NOT_AVAILABLE && !options_.quiet)
        log_.aprintf("Vesk is not Active!\n");
    End(true);
}

bool VfdLoader::Matches(const QueueMessage& m) const {
    const DeviceState s = DeviceState::Of(m);
    return s.deviceClass == kDisplayClass && s.device == deviceNumber_ && s.port == options_.port &&
           s.slot == options_.slot;
}

// Returns true once the run has ended. A command goes out only while a device handle is open, and
// SendNextCommand sends nothing while the machine waits for a status.
bool VfdLoader::Tick() {
    int rc = 0;
    if (!Ended()) {
        QueueMessage message{};
        if (ReadQueue(message, rc)) ProcessPosMessage(message);
    }
    // Past the limit the line comes at every tick while no device is open; the run goes on.
    if (deviceHandle_ == -1 && !Ended() && PastOnlineLimit(kOnlineLimitMs) && !options_.quiet)
        log_.aprintf("VFD display not online\n");
    EndIfDeviceStaysAway("KIVFNVFD");
    if (Ended()) return true;
    if (deviceHandle_ > 0) SendNextCommand();
    ReportReadError(rc);
    return false;
}

void VfdLoader::ProcessPosMessage(const QueueMessage& m) {
    log_.dprintf(">ProcessPosMessage: enter\n");
    log_.dprintf("    msg=%d(%04x) DevDesc=%d(%04x)\n", m.msg, m.msg, m.mp1 & 0xFF, m.mp1 & 0xFF);
    switch (m.msg) {
        case POSM_SYS_DEVICE_ONLINE:
            if (options_.debug) PrintQueueMessage(m, false);
            OnOnline(m);
            break;
        case POSM_SYS_DEVICE_OFFLINE:
            if (options_.debug) PrintQueueMessage(m, false);
            OnOffline(m);
            break;
        case POSM_DSP_RAS_STATUS:
            if (!Own(m)) break;
            // A hardware error bit in the status fails the run and sets the final state, so
            // SendNextCommand sends nothing more.
            if (m.mp1 & kHardwareError) {
                log_.aprintf("Character/Graphic Display notified an internal H/W error.\n");
                Fail("the display reported an internal hardware error");
                iState_ = kFinalState;
            } else if (iState_ == kWaiting) {
                iState_ = nextState_;
            }
            break;
        default:
            PrintQueueMessage(m, false);
    }
}

// Each open starts the download again from the write-mode command, with the first block and no
// progress shown.
void VfdLoader::OnOnline(const QueueMessage& m) {
    const DeviceState s = DeviceState::Of(m);
    log_.dprintf(">ProcessOnlineMessage: enter\n");
    log_.dprintf("    slot=%04x port=%04x DevNumber=%04x DevType=%04x SubType=%04x\n", s.slot, s.port,
                 s.device, s.deviceClass, s.subtype);
    if (!Matches(m)) return;
    online_ = m;
    // Back from going offline in the middle of the download: what the display holds is not known, so
    // it is opened anew and the download starts over.
    if (DeviceCameBack(true)) CloseDeviceHandle();
    if (deviceHandle_ != -1) return;
    log_.dprintf(">OpenAndAcquire: enter\n");
    PosArg args[] = {{"slotNumber", options_.slot},
                     {"portNumber", options_.port},
                     {"deviceNumber", deviceNumber_},
                     {"displayMode", 128}};
    deviceHandle_ = OpenAndAcquire("USBVFD", "PosDisplay", args, 4, false, "    ");
    log_.dprintf("<OpenAndAcquire: exit rcdev=%d\n", deviceHandle_);
    iState_ = 0;
    nextBlock_ = 0;
    lastPercent_ = -1;
}

void VfdLoader::OnOffline(const QueueMessage& m) {
    const DeviceState s = DeviceState::Of(m);
    log_.dprintf(">ProcessOfflineMessage: enter\n");
    log_.dprintf("    slot=%04x port=%04x DevNumber=%04x DevType=%04x SubType=%04x\n", s.slot, s.port,
                 s.device, s.deviceClass, s.subtype);
    // Ignored for another device or when no device is open.
    if (!Matches(m) || deviceHandle_ <= 0) return;
    if (iState_ != kFinalState) {
        // Gone in the middle of the download: it has the online limit to come back.
        DeviceWentOffline("VFD display", kOnlineLimitMs, true);
        return;
    }
    // Offline in the final state ends the run and closes the device.
    End();
    CloseDeviceHandle();
    log_.aprintf("End:  %s\n", CtimeNow().c_str());
}

// A failed write fails the run with the error's name and, unless quiet, logs it too; a write in
// the reset step is exempt.
void VfdLoader::WriteToDisplay(std::span<const uint8_t> bytes) {
    log_.dprintf(">WriteToDisplay: enter\n");
    CommandDump(log_, bytes);
    const int rc = api_.Write(deviceHandle_, bytes.data(), static_cast<int>(bytes.size()));
    // During the reset the display may already be leaving the bus: no failure then.
    if (rc < 0 && iState_ != 3) {
        const int error = api_.LastError();
        Fail(Says("a command could not be written to the display: errno = %s", ErrnoName(error)));
        if (!options_.quiet) log_.aprintf("PosWrite Display: errno = %s\n", ErrnoName(error));
    }
    log_.dprintf("<WriteToDisplay: exit\n");
}

// Sends the command for the current step and records the next one. With three blocks, the block
// step runs for blocks 0, 1 and 2, choosing 2, 2 and then 3 as the next state; the reset step then
// ends the run. In the waiting state, or after the final one, nothing is sent.
void VfdLoader::SendNextCommand() {
    log_.dprintf(">SendNextCommand: enter iState=%d\n", iState_);
    const bool loud = !options_.quiet;
    const int step = iState_;
    switch (step) {
        case 0: {
            if (loud) log_.aprintf("Sending Write Mode command\n");
            const uint8_t command[] = {0xA1, 0x02};
            WriteToDisplay(command);
            nextState_ = 1;
            break;
        }
        case 1: {
            if (loud) log_.aprintf("Erasing Font ROM Area\n");
            const uint8_t command[] = {0xA9, 0x00};
            WriteToDisplay(command);
            nextState_ = file_ == nullptr ? 3 : 2;
            break;
        }
        case 2: {
            const size_t total = file_->sendBlockNumber;
            const size_t k = nextBlock_++;
            log_.dprintf("Sending Font Block. %zu / %zu\n", k + 1, total);
            // Block k goes as 0xA8, the high byte of k, the low byte of k and then the 512 bytes:
            // block 5 begins A8 00 05, 515 bytes in all.
            std::vector<uint8_t> command{0xA8, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
            const auto block = file_->Block(k);
            command.insert(command.end(), block.begin(), block.end());
            WriteToDisplay(command);
            // Progress is logged at each new multiple of 5. With 4,096 blocks, block 204 gives
            // 205*100/4096 = 5, and lastPercent_ keeps the following blocks that still give 5 from
            // logging it again.
            const int percent = static_cast<int>((k + 1) * 100 / total);
            if (percent % 5 == 0 && percent != lastPercent_) {
                lastPercent_ = percent;
                log_.aprintf("Please wait... still downloading fonts ..  %d percent complete\n", percent);
            }
            nextState_ = nextBlock_ == total ? 3 : 2;
            break;
        }
        case 3: {
            if (loud) {
                log_.aprintf("Sending Reset command to mark end of download\n");
                log_.aprintf("Device will be re-enumerated ..\n");
            }
            const uint8_t command[] = {0x00, 0x40};
            WriteToDisplay(command);
            log_.aprintf("Font download complete without error\n");
            // The run ends right after the reset is written, with no status awaited.
            End();
            iState_ = kFinalState;
            log_.dprintf("<SendNextCommand: exit\n");
            return;
        }
        default:
            log_.dprintf("<SendNextCommand: exit\n");
            return;
    }
    // While the run goes on, the machine waits for the display's RAS status, which moves it to
    // nextState_.
    if (!Ended()) {
        lastSent_ = step;
        iState_ = kWaiting;
    }
    log_.dprintf("<SendNextCommand: exit\n");
}

}  // namespace loaders
