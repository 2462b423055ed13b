#include "opos/cashdrawer/CEventNotificationThread.h"

#include "opos/cashdrawer/CStatusUpdateStrategy.h"
#include "opos/cashdrawer/ServiceObjectTrace.h"
#include "platform/com/Apartment.h"

namespace opos {

using namespace plat;

CEventNotificationThread::~CEventNotificationThread() {
    Stop();
    ClearQueue();
}

int CEventNotificationThread::OnThreadStart() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 0;
    lock_.enter();
    if (!sink_ && pendingSink_) {
        pendingSink_->AddRef();
        sink_ = pendingSink_;
        cookie_ = true;
    }
    lock_.leave();
    return 1;
}

int CEventNotificationThread::OnThreadExit() {
    lock_.enter();
    IDispatch* placed = cookie_ ? sink_ : nullptr;
    if (cookie_) sink_ = nullptr;
    cookie_ = false;
    lock_.leave();
    if (placed) placed->Release();
    CoUninitialize();
    return 0;
}

void CEventNotificationThread::FireStatusUpdate(int32_t status) {
    QueueStrategy(new CStatusUpdateStrategy(status, *this), 0);
}

void CEventNotificationThread::StatusUpdateEvent(int32_t status) {
    SO_VERBOSE("StatusUpdateEvent(%i)", status);
    lock_.enter();
    ComPtr<IDispatch> sink(sink_);
    lock_.leave();
    if (!sink) return;
    DISPID id = DISPID_UNKNOWN;
    const Bstr name("SOStatusUpdate");
    const OLECHAR* names[] = {name.get()};
    const HRESULT hr = sink->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    SO_VERBOSE("StatusUpdateEvent(%i)  GetIDsOfNames hr = %#x", status, static_cast<unsigned>(hr));
    if (FAILED(hr)) return;
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = status;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

}  // namespace opos
