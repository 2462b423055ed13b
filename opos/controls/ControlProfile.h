// What tells one control of the frame from another: its device class and registry key, relay message,
// trace switch, the service-object members it binds, its events and the DISPIDs of its common members.
#pragma once

#include <string_view>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"

namespace opos {

// The relay message's wParam per kind of event.
enum RelayKind : int { kRelayDirectIO = 2, kRelayError = 3, kRelayOutputComplete = 4, kRelayStatus = 5 };

struct CommonDispIds {
    plat::DISPID checkHealthText, claimed, deviceEnabled, freezeEvents, resultCode, resultCodeExtended, state,
        controlObjectDescription, controlObjectVersion, serviceObjectDescription, serviceObjectVersion,
        deviceDescription, deviceName, binaryConversion, capPowerReporting, powerNotify, powerState;
    plat::DISPID open, close, claim, release, checkHealth, directIO;
    plat::DISPID soDirectIO, soStatusUpdate;
    plat::DISPID soProcessID;  // declared only
};

// The common members' DISPIDs of the controls whose dispatch interface numbers them in the usual order
// (the CashDrawer and the LineDisplay; the ToneIndicator has its own).
inline constexpr CommonDispIds kUsualCommonDispIds{.checkHealthText = 1,
                                                   .claimed = 2,
                                                   .deviceEnabled = 3,
                                                   .freezeEvents = 4,
                                                   .resultCode = 5,
                                                   .resultCodeExtended = 6,
                                                   .state = 7,
                                                   .controlObjectDescription = 8,
                                                   .controlObjectVersion = 9,
                                                   .serviceObjectDescription = 10,
                                                   .serviceObjectVersion = 11,
                                                   .deviceDescription = 12,
                                                   .deviceName = 13,
                                                   .binaryConversion = 39,
                                                   .capPowerReporting = 40,
                                                   .powerNotify = 41,
                                                   .powerState = 42,
                                                   .open = 43,
                                                   .close = 44,
                                                   .claim = 45,
                                                   .release = 46,
                                                   .checkHealth = 47,
                                                   .directIO = 48,
                                                   .soDirectIO = 58,
                                                   .soStatusUpdate = 59,
                                                   .soProcessID = 60};

struct ControlProfile {
    std::string_view deviceClass;   // passed to OpenService
    std::string_view classKey;      // under HKEY_LOCAL_MACHINE
    std::string_view relayMessage;  // registered window message
    std::string_view traceKeyword;  // lower case
    std::string_view traceTag;
    std::string_view description;  // ControlObjectDescription
    plat::IID dispatchIid;
    std::string_view dispatchName;
    plat::IID eventsIid;
    std::vector<std::string_view> members;  // looked up at Open, in this order
    std::vector<plat::DISPID> fixedIds;     // empty: call through the looked-up DISPIDs
    CommonDispIds ids;
    plat::DISPID directIOEvent, statusUpdateEvent;
    // Events from the service object's threads need the claim on the owner thread too (else only the
    // open control).
    bool ownerThreadNeedsClaim;
    // Close, Claim, Release, CheckHealth, DirectIO (and the control's own methods) write their result
    // back into the service object's ResultCode when it differs.
    bool methodsKeepResultCode;
    // The window side's "Event fired and returned" line is written whenever the log is open (else verbose).
    bool firedLineAlways;
    // SODirectIO's line before it posts is written whenever the log is open (else verbose).
    bool directIOPostLineAlways;
    // A property setter marks the persistent state modified only while the control is open (else always).
    bool modifiedOnlyWhileOpen;
    // The destructor writes "Control Object Destructor" before it closes the trace.
    bool destructorLine;
};

}  // namespace opos
