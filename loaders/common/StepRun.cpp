#include "loaders/common/StepRun.h"

namespace loaders {

StepRun::StepRun(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const CodeName* errnoNames,
                 const CodeName* messageNames, LoaderOptionsBase options, int finalState)
    : LoaderRun(api, log, clock, errnoNames, messageNames, options), finalState_(finalState) {}

void StepRun::RecoverPrinterError() {
    const bool quiet = options_.quiet;
    if (api_.IOCtl(deviceHandle_, POS_PRN_DISCARD_DATA, nullptr, 0) != 0) {
        End(true);
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR (Discard failed) not expected\n");
    } else if (api_.IOCtl(deviceHandle_, POS_PRN_RESUME_PRINTING, nullptr, 0) != 0) {
        End(true);
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR (Resume failed) not expected\n");
    } else {
        iState_ = lastSent_;
    }
    ++printerErrors_;
    if (Ended() || printerErrors_ <= kReopenAfter) return;
    if (printerErrors_ <= kMaxPrinterErrors) {
        if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR Reopening printer\n");
        CloseDeviceHandle();
        if (haveOnline_) OnOnline(online_);
        iState_ = 0;
        lastSent_ = 0;
        return;
    }
    // The tenth error gives up as every later one does: a printer that fails this often is not left
    // to fail on without end.
    End(true);
    iState_ = finalState_;
    if (!quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR not expected - terminating download\n");
}

}  // namespace loaders
