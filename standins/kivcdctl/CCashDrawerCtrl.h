// A stand-in for the OPOS CashDrawer control object (ProgID "OPOS.CashDrawer"), which is an outside
// component: the control frame with only the common members, so that an OPOS application (the health
// check among them) reaches the cash drawer service object through a control as it would on a terminal.
// It ships in the install tree as libkivcdctl.so and is registered like the other controls.
#pragma once

#include "opos/controls/COposControl.h"

namespace opos {

inline constexpr plat::CLSID CLSID_CashDrawerStandIn{
    0x5B6F1C23, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x63, 0x01}};
inline constexpr plat::GUID LIBID_CASHDRAWERLib{
    0x5B6F1C23, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x63, 0x02}};
inline constexpr plat::IID DIID__DCashDrawer{
    0x5B6F1C23, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x63, 0x03}};
inline constexpr plat::IID DIID__DCashDrawerEvents{
    0x5B6F1C23, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x63, 0x04}};

class CCashDrawerCtrl : public COposControl {
  public:
    explicit CCashDrawerCtrl(plat::IUnknown* outer);
    ~CCashDrawerCtrl() override;
    static int liveInstances();
};

}  // namespace opos
