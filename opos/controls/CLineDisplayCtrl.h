// The LineDisplay control (ProgID "OPOS.LineDisplay"): the frame with the line display's properties and
// methods, every one forwarded to the service object.
#pragma once

#include "opos/controls/COposControl.h"

namespace opos {

inline constexpr plat::CLSID CLSID_LineDisplay{
    0x5B6F1C21, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x61, 0x01}};
inline constexpr plat::GUID LIBID_LINEDISPLAYLib{
    0x5B6F1C21, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x61, 0x02}};
inline constexpr plat::IID DIID__DLineDisplay{
    0x5B6F1C21, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x61, 0x03}};
inline constexpr plat::IID DIID__DLineDisplayEvents{
    0x5B6F1C21, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x61, 0x04}};

class CLineDisplayCtrl : public COposControl {
  public:
    explicit CLineDisplayCtrl(plat::IUnknown* outer);
    static int liveInstances();
    ~CLineDisplayCtrl() override;

  private:
    void addLineDisplayMembers();
};

}  // namespace opos
