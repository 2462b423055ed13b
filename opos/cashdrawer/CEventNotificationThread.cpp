#include "opos/cashdrawer/CEventNotificationThread.h"

#include <memory>
#include <mutex>

#include "opos/cashdrawer/CStatusUpdateStrategy.h"
#include "opos/cashdrawer/ServiceObjectTrace.h"
#include "platform/com/Apartment.h"

namespace opos {

using namespace plat;

namespace {

// The sink's members, by index.
enum SinkMember : size_t { kSOStatusUpdate };

}  // namespace

CEventNotificationThread::CEventNotificationThread(IDispatch* pendingSink)
    : sink_({"SOStatusUpdate"}, LOCALE_USER_DEFAULT), pendingSink_(pendingSink) {}

CEventNotificationThread::~CEventNotificationThread() {
    Stop();
    ClearQueue();
}

int CEventNotificationThread::OnThreadStart() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 0;
    std::lock_guard guard(lock_);
    if (!sink_.attached() && pendingSink_) {
        sink_.Attach(pendingSink_);
        cookie_ = true;
    }
    return 1;
}

int CEventNotificationThread::OnThreadExit() {
    {
        std::lock_guard guard(lock_);
        // The pending sink outlives this object: its DISPID stays for the next start.
        if (cookie_) sink_.Detach();
        cookie_ = false;
    }
    CoUninitialize();
    return 0;
}

void CEventNotificationThread::FireStatusUpdate(int32_t status) {
    QueueStrategy(std::make_unique<CStatusUpdateStrategy>(status, *this), 0);
}

void CEventNotificationThread::StatusUpdateEvent(int32_t status) {
    SO_VERBOSE("StatusUpdateEvent(%i)", status);
    // Only the worker thread touches the slot (its start, its items, its exit), so the call made under
    // the lock keeps no other thread waiting.
    std::lock_guard guard(lock_);
    if (!sink_.attached()) return;
    const HRESULT hr = sink_.Resolve(kSOStatusUpdate);
    SO_VERBOSE("StatusUpdateEvent(%i)  GetIDsOfNames hr = %#x", status, static_cast<unsigned>(hr));
    if (FAILED(hr)) return;
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = status;
    // Neither a result, exception information nor an argument error is asked for; the outcome is not
    // looked at.
    sink_.Invoke(kSOStatusUpdate, DISPATCH_METHOD, &arg, 1, nullptr);
}

}  // namespace opos
