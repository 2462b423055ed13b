/*
 * Keeps each point's sinks in a map keyed by cookie. Each entry holds the reference its Advise
 * query took, which Unadvise or the destructor releases. AddRef and Release go to the container,
 * so handing out the point or its container counts on the container. sinks() copies the pointers
 * under the lock into ComPtrs, so events can be fired outside it. The free functions reach a
 * source's point for an IID through its container.
 */
#include "platform/com/ConnectionPoint.h"

namespace plat {

ConnectionPoint::~ConnectionPoint() {
    // This releases the references still held by sinks that were never unadvised.
    for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = iid == IUnknown::kIid || iid == IConnectionPoint::kIid ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    container_.AddRef();
    *out = &container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch* events = nullptr;
    // The sink is asked first for the event interface, then for IDispatch. Either way it is stored
    // as IDispatch*, and the reference from the query is the one the map keeps.
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) &&
        FAILED(sink->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(&events))))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard guard(lock_);
    *cookie = nextCookie_++;
    sinks_[*cookie] = events;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    IDispatch* sink = nullptr;
    {
        std::lock_guard guard(lock_);
        auto found = sinks_.find(cookie);
        if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
        sink = found->second;
        sinks_.erase(found);
    }
    // The release happens after the lock is dropped, so a sink whose release calls back into this
    // point does not wait on lock_.
    sink->Release();
    return S_OK;
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::sinks() {
    std::lock_guard guard(lock_);
    std::vector<ComPtr<IDispatch>> out;
    for (auto& [cookie, sink] : sinks_) out.emplace_back(sink);
    return out;
}

// Asks the source for its container, then the container for the point of iid, and advises there;
// the first failing HRESULT is returned as it is.
HRESULT connectConnectionPoint(IUnknown* source, const IID& iid, IUnknown* sink, uint32_t& cookie) {
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IConnectionPointContainer::kIid, container.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, point.put());
    if (FAILED(hr)) return hr;
    return point->Advise(sink, &cookie);
}

HRESULT disconnectConnectionPoint(IUnknown* source, const IID& iid, uint32_t cookie) {
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IConnectionPointContainer::kIid, container.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, point.put());
    if (FAILED(hr)) return hr;
    return point->Unadvise(cookie);
}

}  // namespace plat
