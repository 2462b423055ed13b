/*
 * The cash drawer control is built on COposControl. Each control hands the base one shared profile
 * and the message id that registerWindowMessage returns for the relay name. The profile names the
 * device class, registry key, dispatch and event interfaces and exposed members. A process-wide
 * counter tracks the controls alive, which the server reads before it agrees to unload.
 */
#include "standins/kivcdctl/CCashDrawerCtrl.h"

namespace opos {

using namespace plat;

namespace {

// This counts controls constructed and not yet destroyed. It is atomic so that constructors and
// destructors running on different threads keep it exact.
std::atomic<int> cashDrawerInstances{0};

const ControlProfile& cashDrawerProfile() {
    // A function-local static is built once, on first use, with thread-safe initialisation. Every
    // control then refers to this one profile, which outlives all of them.
    static const ControlProfile p{
        .deviceClass = "CashDrawer",
        .classKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer",
        .relayMessage = "ZUN_CDR_EVENTS",
        .traceKeyword = "on:cdrco",
        .traceTag = "CDRCO",
        .description = "Vesk OPOS CashDrawer Control stand-in; the service object does the work",
        .dispatchIid = DIID__DCashDrawer,
        .dispatchName = "_DCashDrawer",
        .eventsIid = DIID__DCashDrawerEvents,
        .members = {"GetPropertyNumber", "SetPropertyNumber", "GetPropertyString", "SetPropertyString",
                    "OpenService", "Close", "Claim", "Release", "CheckHealth", "DirectIO", "COFreezeEvents"},
        .fixedIds = {},
        .ids = kUsualCommonDispIds,
        .directIOEvent = 1,
        .statusUpdateEvent = 2,
        .ownerThreadNeedsClaim = true,
        .methodsKeepResultCode = true,
        .firedLineAlways = false,
        .directIOPostLineAlways = true,
        .modifiedOnlyWhileOpen = false,
        .destructorLine = false,
    };
    return p;
}

uint32_t cashDrawerRelayMessage() {
    // The message is registered on the first call only, under the same name as the profile's
    // relayMessage, and later calls reuse the id.
    static const uint32_t id = registerWindowMessage("ZUN_CDR_EVENTS");
    return id;
}

}  // namespace

CCashDrawerCtrl::CCashDrawerCtrl(IUnknown* outer)
    : COposControl(outer, cashDrawerProfile(), cashDrawerRelayMessage()) {
    // The count rises only after the base constructor has returned. If the base throws, neither
    // this increment nor the destructor's decrement happens.
    ++cashDrawerInstances;
}

CCashDrawerCtrl::~CCashDrawerCtrl() {
    --cashDrawerInstances;
}

int CCashDrawerCtrl::liveInstances() {
    return cashDrawerInstances;
}

}  // namespace opos
