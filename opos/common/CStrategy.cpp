#include "opos/common/CStrategy.h"

#include "platform/com/PumpingWait.h"

namespace opos {

CStrategy::CStrategy(int autoDelete, plat::Handle waitHandle)
    : autoDelete_(autoDelete), waitHandle_(waitHandle) {
    plat::createEvent(nullptr, true, false, completion_);
}

CStrategy::~CStrategy() {
    if (waitHandle_ != plat::kNullHandle) plat::closeHandle(waitHandle_);
    if (completion_ != plat::kNullHandle) plat::closeHandle(completion_);
}

int CStrategy::WaitForResult() {
    plat::waitPumping(completion_, plat::INFINITE);
    lock_.enter();
    const int result = result_;
    lock_.leave();
    return result;
}

void CStrategy::setResult(int result) {
    lock_.enter();
    result_ = result;
    lock_.leave();
}

}  // namespace opos
