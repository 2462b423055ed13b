/*
 * Drives a step run from queue messages. The printer's online message opens it and restarts the
 * steps, and its offline message either ends a finished run or starts the away wait. A RAS status
 * for the open printer lets a waiting step go on, and a printer error is recovered by repeating
 * the step, reopening the printer or giving up. The kept online message is what a reopen replays.
 */
#include "loaders/common/StepRun.h"

namespace loaders {

StepRun::StepRun(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const CodeName* errnoNames,
                 const CodeName* messageNames, LoaderOptionsBase options, int finalState, Printer printer)
    : LoaderRun(api, log, clock, errnoNames, messageNames, options),
      finalState_(finalState),
      printer_(printer) {}

bool StepRun::Matches(const QueueMessage& m) const {
    const DeviceState s = DeviceState::Of(m);
    // Port and slot are compared as ints against fields of 0 to 255, so a -1 left in either
    // matches no message.
    return s.deviceClass == printer_.deviceClass && s.device == printer_.device &&
           s.subtype == printer_.subtype && s.port == options_.port && s.slot == options_.slot;
}

void StepRun::ProcessPosMessage(const QueueMessage& m) {
    // Online and offline are traced always for some printers and otherwise only with -X; errors
    // are always traced, and RAS status never.
    const bool traceMoves = printer_.traceMovesAlways || options_.debug;
    switch (m.msg) {
        case POSM_SYS_DEVICE_ONLINE:
            if (traceMoves) PrintQueueMessage(m, false);
            OnOnline(m);
            break;
        case POSM_SYS_DEVICE_OFFLINE:
            if (traceMoves) PrintQueueMessage(m, false);
            OnOffline(m);
            break;
        case POSM_PRN_PRINTER_ERROR:
            if (!Own(m)) break;
            PrintQueueMessage(m, false);
            RecoverPrinterError();
            break;
        case POSM_PRN_RAS_STATUS:
            if (Own(m)) OnRasStatus();
            break;
        default:
            PrintQueueMessage(m, false);
    }
}

void StepRun::OnOnline(const QueueMessage& m) {
    if (!Matches(m)) return;
    online_ = m;
    haveOnline_ = true;
    // What the printer holds after it was away is not known: it is opened anew, and every step goes
    // again.
    if (DeviceCameBack(true)) CloseDeviceHandle();
    // An already open printer is left alone; a failed open leaves -1, so a later online message
    // tries again.
    if (deviceHandle_ != -1) return;
    PosArg args[] = {{"slotNumber", options_.slot},
                     {"portNumber", options_.port},
                     {"deviceNumber", printer_.device},
                     {"printMode", 128}};
    deviceHandle_ = OpenAndAcquire(printer_.name, "PosPrinter", args, 4, true);
    iState_ = 0;
}

void StepRun::OnOffline(const QueueMessage& m) {
    if (!Matches(m) || deviceHandle_ <= 0) return;
    // Going offline at the final state is the expected end, not a failure.
    if (iState_ == finalState_) {
        End();
    } else {
        DeviceWentOffline(printer_.description, printer_.awayLimitMs, true);
    }
}

void StepRun::RecoverPrinterError() {
    const bool quiet = options_.quiet;
    if (api_.IOCtl(deviceHandle_, POS_PRN_DISCARD_DATA, nullptr, 0) != 0) {
        Fail(Says("after a printer error the printer's data could not be discarded: errno = %s",
                  ErrnoName(api_.LastError())));
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR (Discard failed) not expected\n");
    } else if (api_.IOCtl(deviceHandle_, POS_PRN_RESUME_PRINTING, nullptr, 0) != 0) {
        Fail(Says("after a printer error the printer could not resume: errno = %s",
                  ErrnoName(api_.LastError())));
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR (Resume failed) not expected\n");
    } else {
        // Once discard and resume have both worked, the state goes back to the last step sent, so
        // that step runs again.
        iState_ = lastSent_;
    }
    ++printerErrors_;
    // Errors one to three only repeat the step; a failed discard or resume has already ended the
    // run.
    if (Ended() || printerErrors_ <= kReopenAfter) return;
    if (printerErrors_ <= kMaxPrinterErrors) {
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR Reopening printer\n");
        CloseDeviceHandle();
        // Without a kept online message the printer stays closed until the next online message
        // opens it.
        if (haveOnline_) OnOnline(online_);
        iState_ = 0;
        lastSent_ = 0;
        return;
    }
    // The tenth error gives up as every later one does: a printer that fails this often is not left
    // to fail on without end.
    Fail(Says("the printer reported %d errors - the download was given up", printerErrors_));
    iState_ = finalState_;
    if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR not expected - terminating download\n");
}

}  // namespace loaders
