// One status update on its way to the control object: queued on the event thread, it fires the status
// code through the thread's StatusUpdateEvent when its turn comes.
#pragma once

#include "opos/common/CStrategy.h"

namespace opos {

class CEventNotificationThread;

class CStatusUpdateStrategy : public CStrategy {
  public:
    CStatusUpdateStrategy(int32_t status, CEventNotificationThread& thread)
        : CStrategy(1), status_(status), thread_(thread) {}
    int Execute(int* done) override;

  private:
    int32_t status_;
    CEventNotificationThread& thread_;
};

}  // namespace opos
