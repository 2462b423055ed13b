// The ToneIndicator control (ProgID "OPOS.ToneIndicator"): the frame with the tone indicator's
// properties and methods, calling its service object through fixed DISPIDs, and relaying four kinds of
// events (DirectIO, error, output complete, status update).
#pragma once

#include "opos/controls/COposControl.h"

namespace opos {

inline constexpr plat::CLSID CLSID_Tone{
    0x5B6F1C22, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x62, 0x01}};
inline constexpr plat::GUID LIBID_TONELib{
    0x5B6F1C22, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x62, 0x02}};
inline constexpr plat::IID DIID__DTone{
    0x5B6F1C22, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x62, 0x03}};
inline constexpr plat::IID DIID__DToneEvents{
    0x5B6F1C22, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x62, 0x04}};

class CToneCtrl : public COposControl {
  public:
    explicit CToneCtrl(plat::IUnknown* outer);
    ~CToneCtrl() override;
    static int liveInstances();

  protected:
    void fireRelayed(RelayKind kind, const RelayValues& values, plat::LParam lParam) override;
    void fireFromWindow(RelayKind kind, EventRelay& relay, const RelayValues* pending,
                        plat::LParam lParam) override;

  private:
    void addToneMembers();
};

}  // namespace opos
