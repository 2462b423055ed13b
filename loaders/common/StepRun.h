// The run of the two step-by-step font loaders (7352 and 7368): a download state that advances one
// step per tick, each step ended by a status request and resumed by the printer's RAS status, the
// kept online message for a reopen, and the recovery from printer errors.
#pragma once

#include <cstdint>

#include "loaders/common/LoaderRun.h"

namespace loaders {

class StepRun : public LoaderRun {
  public:
    static constexpr int kWaiting = 99;
    static constexpr int kMaxPrinterErrors = 9;  // more end the run
    static constexpr int kReopenAfter = 3;       // more reopen the printer

    // The printer a step run downloads to: its name at open, the class, device number and subtype its
    // online message carries; whether its online and offline messages are traced always or only with
    // -X; what the log lines call it ("7352 printer"), how long it may be away in the middle of the
    // download, and the program's name for standard error.
    struct Printer {
        const char* name;
        uint8_t deviceClass, device, subtype;
        bool traceMovesAlways;
        const char* description;
        uint64_t awayLimitMs;
        const char* program;
    };

    StepRun(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const CodeName* errnoNames,
            const CodeName* messageNames, LoaderOptionsBase options, int finalState, Printer printer);

    int State() const { return iState_; }
    int PrinterErrors() const { return printerErrors_; }
    // A message from the queue: the printer's online and offline, its errors and RAS status; any
    // other is traced.
    void ProcessPosMessage(const QueueMessage& message);

  protected:
    // The printer's online message (kept for a reopen) opens it when none is open. Back from going
    // offline in the middle of the download, it is opened anew and the download starts over.
    void OnOnline(const QueueMessage& m);
    // The printer going offline after the last step ends the run (it restarts with the new font);
    // before it, the printer has its time to come back (LoaderRun::DeviceWentOffline).
    void OnOffline(const QueueMessage& m);
    // Each tick: a printer away past its time ends the run as lost.
    void EndIfPrinterStaysAway() { EndIfDeviceStaysAway(printer_.program); }
    // Whether a device message is this run's printer at the slot and port asked for.
    bool Matches(const QueueMessage& m) const;
    // The step's commands were written: wait for the printer's status, then go on with the next step.
    void StepSent(int step) {
        lastSent_ = step;
        nextState_ = step + 1;
        iState_ = kWaiting;
    }
    // The printer's RAS status for the open printer.
    void OnRasStatus() {
        if (iState_ == kWaiting) iState_ = nextState_;
    }
    // Discard, resume and repeat the last step; from the fourth error on the printer is reopened and
    // the download starts over; the tenth and every later error give up.
    void RecoverPrinterError();

    int iState_ = 0;
    int nextState_ = 0;
    int lastSent_ = 0;
    int printerErrors_ = 0;
    const int finalState_;
    bool haveOnline_ = false;
    QueueMessage online_{};
    const Printer printer_;
};

}  // namespace loaders
