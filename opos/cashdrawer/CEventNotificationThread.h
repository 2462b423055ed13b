// The event thread of one open service object: a worker that calls the control object's
// "SOStatusUpdate" for each queued status update, one at a time. The control's IDispatch (given to
// OpenService, and outliving the service object) is placed in the sink slot when the worker starts and
// taken out when it ends; the slot holds a reference only meanwhile, and the member's DISPID, looked up
// on the first update, stays for the life of the thread object.
#pragma once

#include <cstdint>

#include "opos/common/CWorkerThreadContext.h"
#include "opos/common/LateBoundDispatch.h"
#include "platform/com/Dispatch.h"

namespace opos {

class CEventNotificationThread : public CWorkerThreadContext {
  public:
    explicit CEventNotificationThread(plat::IDispatch* pendingSink);
    ~CEventNotificationThread() override;

    int OnThreadStart() override;
    int OnThreadExit() override;

    // Queues one status update at the back.
    void FireStatusUpdate(int32_t status);
    // Calls the sink's SOStatusUpdate (on the worker thread).
    void StatusUpdateEvent(int32_t status);

  private:
    plat::CriticalSection lock_;
    LateBoundDispatch sink_;  // the slot: attached while set
    bool cookie_ = false;     // the sink in the slot is the one this thread placed
    plat::IDispatch* pendingSink_;
};

}  // namespace opos
