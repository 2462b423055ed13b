// Connection points: how an object calls back the sinks its clients connect (events). A container
// object offers one connection point per event interface; a client advises its sink there and gets a
// cookie to unadvise with.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/Dispatch.h"

namespace plat {

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
  public:
    static constexpr IID kIid{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

  protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
  public:
    static constexpr IID kIid{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

// A connection point living inside its container object, whose reference count it shares. Sinks are
// asked for the event interface, or for IDispatch when the events are a dispinterface.
class ConnectionPoint final : public IConnectionPoint {
  public:
    ConnectionPoint(IConnectionPointContainer& container, const IID& iid)
        : container_(container), iid_(iid) {}
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override { return container_.AddRef(); }
    uint32_t Release() override { return container_.Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // The connected sinks as dispatch interfaces, for firing events outside the lock.
    std::vector<ComPtr<IDispatch>> sinks();
    const IID& iid() const { return iid_; }

  private:
    IConnectionPointContainer& container_;
    IID iid_;
    std::mutex lock_;
    std::map<uint32_t, IDispatch*> sinks_;  // each holds a reference
    uint32_t nextCookie_ = 1;
};

// Connects `sink` to the connection point `iid` of `source`: the cookie for disconnectConnectionPoint.
HRESULT connectConnectionPoint(IUnknown* source, const IID& iid, IUnknown* sink, uint32_t& cookie);
HRESULT disconnectConnectionPoint(IUnknown* source, const IID& iid, uint32_t cookie);

}  // namespace plat
