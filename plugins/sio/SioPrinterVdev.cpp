/*
 * Adds the printer's own keywords and control requests on top of the generic output open, and
 * reaches the printer through SioPrinterControl only while it is online. printMode belongs to this
 * open and is pushed to the shared printer just before each of its writes, so opens with different
 * modes each get their own. Other keywords and requests go on to SioOutputVdev.
 */
#include "plugins/sio/SioPrinterVdev.h"

#include <algorithm>
#include <array>

#include "core/objects/PDEV.h"
#include "core/requests/PosArgEntry.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "plugins/sio/SioPrinter.h"

namespace sioplug {

namespace {

constexpr size_t kRawStatusBytes = 8;

}  // namespace

SioPrinterVdev::SioPrinterVdev(const DeviceID& id, int handleNumber)
    : SioOutputVdev(id, handleNumber, "SPTRVDEV", true) {}

// The cast goes across from the PDEV to its SioPrinterControl side and gives null for a device
// that is not a printer.
SioPrinterControl* SioPrinterVdev::OnlinePrinter() const {
    if (pdev == nullptr || !pdev->Confirmed(deviceId.address)) return nullptr;
    return dynamic_cast<SioPrinterControl*>(pdev);
}

int SioPrinterVdev::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& arg : args) {
        if (arg.is("printMode") && !arg.isText) {
            arg.number = printMode_;
        } else if (arg.is("printStatus") && !arg.isText) {
            SioPrinterControl* printer = OnlinePrinter();
            if (printer == nullptr) return POSERR_SYS_DEVICE_OFFLINE;
            uint8_t status = 0;
            // While the printer has reported nothing, LastStatus leaves status untouched, so 0 is
            // returned.
            printer->LastStatus(status);
            arg.number = status;
        } else if (arg.is("rawPrintStatus")) {
            SioPrinterControl* printer = OnlinePrinter();
            if (printer == nullptr) return POSERR_SYS_DEVICE_OFFLINE;
            uint8_t status = 0;
            printer->LastStatus(status);
            std::array<uint8_t, kRawStatusBytes> raw{};
            // The text is zeroed first, so every byte other than 0, 3 and 7 reads 0.
            raw[0] = status;
            raw[3] = printer->PrinterEcLevel();
            raw[7] = printer->PrinterEcLevel();
            arg.text.fill(0);
            std::copy(raw.begin(), raw.end(), reinterpret_cast<uint8_t*>(arg.text.data()));
        }
    }
    return SioOutputVdev::GetValues(args);
}

int SioPrinterVdev::SetValues(std::span<PosArgEntry> args) {
    for (const PosArgEntry& arg : args) {
        if (!arg.is("printMode") || arg.isText) continue;
        if (arg.number != kPrintModeNormal && arg.number != kPrintModeDownload)
            return kStatusInvalidParameter;
        printMode_ = arg.number;
    }
    return SioOutputVdev::SetValues(args);
}

int SioPrinterVdev::IOCtl(int request, std::span<PosArgEntry> args, int& out) {
    if (request != POS_PRN_RESUME_PRINTING && request != POS_PRN_DISCARD_DATA &&
        request != POS_PRN_RESET_PRINTER)
        return SioOutputVdev::IOCtl(request, args, out);
    out = 0;
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    SioPrinterControl* printer = OnlinePrinter();
    if (printer == nullptr) return POSERR_SYS_DEVICE_OFFLINE;
    // Resume printing passes the same checks and then does nothing more.
    if (request == POS_PRN_DISCARD_DATA) printer->DiscardQueued();
    if (request == POS_PRN_RESET_PRINTER) printer->RequestRestart();
    return POS_SUCCESS;
}

int SioPrinterVdev::Write(std::span<const uint8_t> data, int& count) {
    // The mode is set only when the base Write will go on to take the data; otherwise that Write
    // reports not acquired or offline itself.
    if (Acquired()) {
        if (SioPrinterControl* printer = OnlinePrinter()) printer->SetPrintMode(printMode_);
    }
    return SioOutputVdev::Write(data, count);
}

}  // namespace sioplug
