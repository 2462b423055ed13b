// The planar slot's adapter (class 1400, built in): there is no card window to exchange, so a service
// pass only drives the output of the slot's PDEVs. Its first pass tells the sniffer to look for the
// planar devices.
#pragma once

#include "core/slots/ADAPTER.h"

class PlanarAdapter : public ADAPTER {
  public:
    static constexpr unsigned short kClassId = 1400;

    // Port 0 is the only port served.
    PlanarAdapter(int slot, unsigned short adapterKey);
    ~PlanarAdapter() override;

    // 0: nothing to open, close, buffer or send.
    int CloseDD() override;
    int OpenDD() override;
    int RequestBuffer() override;
    int SendFrame(const unsigned char* frame, int length) override;
    // The first call tells the sniffer TELL_PLANAR_START and answers what it answered (329 when the
    // slot's lock could not be had: the next pass tries again); every call then runs one output pass.
    // Later calls answer 0. `arg` is not read.
    int Run(int slot, int arg) override;

  private:
    int StartPlanar();
    // Each PDEV's ProcessOutput, first to last, under the slot's lock and its own. A list that changes
    // meanwhile ends the pass (event 1401); PDEVs waiting for deletion go afterwards.
    void ServicePdevs();
    // Puts the list's cursor back on `pdev`: false when it is no longer listed.
    bool FindAgain(const PDEV* pdev);
};
