// OPOS result codes, states and property indexes of the cash drawer, as the standard numbers them.
#pragma once

#include <cstdint>

namespace opos {

// Error results run from 101 up. A call that answers OPOS_E_EXTENDED leaves its detail in
// ResultCodeExtended: WaitForDrawerClose with bad arguments leaves 1 to 4 there.
inline constexpr int32_t OPOS_SUCCESS = 0;
inline constexpr int32_t OPOS_E_CLOSED = 101;
inline constexpr int32_t OPOS_E_CLAIMED = 102;
inline constexpr int32_t OPOS_E_NOTCLAIMED = 103;
inline constexpr int32_t OPOS_E_NOSERVICE = 104;
inline constexpr int32_t OPOS_E_DISABLED = 105;
inline constexpr int32_t OPOS_E_ILLEGAL = 106;
inline constexpr int32_t OPOS_E_NOHARDWARE = 107;
inline constexpr int32_t OPOS_E_NOEXIST = 109;
inline constexpr int32_t OPOS_E_FAILURE = 111;
inline constexpr int32_t OPOS_E_TIMEOUT = 112;
inline constexpr int32_t OPOS_E_EXTENDED = 114;

// State reads OPOS_S_CLOSED before Open and after Close, and OPOS_S_IDLE while open.
inline constexpr int32_t OPOS_S_CLOSED = 1;
inline constexpr int32_t OPOS_S_IDLE = 2;

// PowerState reads UNKNOWN while the device is disabled, ONLINE once it is enabled, and OFF when
// the drawer is reported absent.
inline constexpr int32_t OPOS_PS_UNKNOWN = 2000;
inline constexpr int32_t OPOS_PS_ONLINE = 2001;
inline constexpr int32_t OPOS_PS_OFF = 2002;

// The drawer's own StatusUpdateEvent values. They share that event with the power values 2000 to
// 2002, and the two ranges keep them apart.
inline constexpr int32_t CASH_SUE_DRAWERCLOSED = 0;
inline constexpr int32_t CASH_SUE_DRAWEROPEN = 1;

// Property indexes for GetPropertyNumber, GetPropertyString and SetPropertyNumber. Numbers lie
// below 1000000 and strings from 1000001 up; an index not in the table is refused.
inline constexpr int32_t PIDX_Claimed = 1;
inline constexpr int32_t PIDX_DeviceEnabled = 3;
inline constexpr int32_t PIDX_FreezeEvents = 4;
inline constexpr int32_t PIDX_ResultCode = 6;
inline constexpr int32_t PIDX_ResultCodeExtended = 7;
inline constexpr int32_t PIDX_ServiceObjectVersion = 8;
inline constexpr int32_t PIDX_State = 9;
inline constexpr int32_t PIDX_BinaryConversion = 11;
inline constexpr int32_t PIDX_PowerNotify = 13;
inline constexpr int32_t PIDX_PowerState = 14;
inline constexpr int32_t PIDX_CapPowerReporting = 501;
inline constexpr int32_t PIDX_CheckHealthText = 1000001;
inline constexpr int32_t PIDX_DeviceDescription = 1000002;
inline constexpr int32_t PIDX_DeviceName = 1000003;
inline constexpr int32_t PIDX_ServiceObjectDescription = 1000004;
inline constexpr int32_t PIDXCash_DrawerOpened = 1001;
inline constexpr int32_t PIDXCash_CapStatus = 1501;

// What the ServiceObjectVersion property reads back.
inline constexpr int32_t kServiceObjectVersion = 1004301;

}  // namespace opos
