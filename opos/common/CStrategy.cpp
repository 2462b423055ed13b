/*
 * Keeps an item's result under lock_ and its manual-reset completion event, which the worker sets
 * after a non-zero Execute. WaitForResult waits on that event while pumping messages, then reads
 * the result.
 */
#include "opos/common/CStrategy.h"

#include <mutex>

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
    std::lock_guard guard(lock_);
    return result_;
}

void CStrategy::setResult(int result) {
    std::lock_guard guard(lock_);
    result_ = result;
}

}  // namespace opos
