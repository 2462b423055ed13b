#include "opos/cashdrawer/CStatusUpdateStrategy.h"

#include "opos/cashdrawer/CEventNotificationThread.h"

namespace opos {

int CStatusUpdateStrategy::Execute(int* done) {
    thread_.StatusUpdateEvent(status_);
    *done = 1;
    return 0;  // nobody waits for a status update's result
}

}  // namespace opos
