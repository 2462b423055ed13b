// The container-side interfaces a control answers besides IDispatch: initialising a new control (its
// persistent state holds nothing the control saves) and the container's event freeze.
#pragma once

#include "platform/com/Unknown.h"

namespace opos {

class IPersistStreamInit : public plat::IUnknown {
  public:
    static constexpr plat::IID kIid{
        0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
    virtual plat::HRESULT IsDirty() = 0;
    virtual plat::HRESULT InitNew() = 0;

  protected:
    ~IPersistStreamInit() = default;
};

class IOleControl : public plat::IUnknown {
  public:
    static constexpr plat::IID kIid{
        0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual plat::HRESULT FreezeEvents(int32_t freeze) = 0;

  protected:
    ~IOleControl() = default;
};

}  // namespace opos
