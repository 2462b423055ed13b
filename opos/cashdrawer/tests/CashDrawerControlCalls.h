// The CashDrawer control as an OPOS application reaches it: made by its ProgID "OPOS.CashDrawer" (the
// stand-in kivcdctl, standins/kivcdctl, as the drawer rig registers it) and called by member name through
// IDispatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/DispatchMap.h"

namespace opos::test {

// The control, or null when "OPOS.CashDrawer" cannot be made.
plat::ComPtr<plat::IDispatch> makeCashDrawerControl();
// A member called by name with `flags` (a method, a property get or put): its long result (a VT_BOOL as
// 0 or 1), or -1 when the call failed.
int32_t callControl(plat::IDispatch* control, std::string_view name, uint16_t flags,
                    std::vector<plat::VARIANT> args = {});
// The control's Open of `deviceName`: its result, or -1 when the call failed.
int32_t openControl(plat::IDispatch* control, const std::string& deviceName);
plat::VARIANT longValue(int32_t value);
plat::VARIANT boolValue(bool value);
// Hands the control's events to `events`, as an application that listens to the drawer does: `sink`
// holds the listener for as long as the connection, whose `cookie` disconnects it. The connection's
// result.
plat::HRESULT listenToEvents(plat::IDispatch* control, plat::DispatchMap& events,
                             plat::ComPtr<plat::IDispatch>& sink, uint32_t& cookie);

}  // namespace opos::test
