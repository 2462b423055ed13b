/*
 * Builds the CashDrawer control on the shared COposControl frame, adding no properties or methods
 * of its own beyond the common ones. A function-local static profile supplies the device class,
 * the registry key, the relay message name, the trace keyword and tag, the interface IDs, the
 * service object's member names and the common DISPIDs. A second static registers the relay window
 * message on first use. The constructor passes both to COposControl and counts live instances in a
 * process-wide atomic that liveInstances reads.
 */
#include "opos/controls/CCashDrawerCtrl.h"

namespace opos {

using namespace plat;

namespace {

// Counts constructed minus destroyed CashDrawer controls across all threads; the constructor and
// destructor are its only writers.
std::atomic<int> cashDrawerInstances{0};

const ControlProfile& cashDrawerProfile() {
    // The member names are the service object's methods called by position, so their order here
    // must match the index constants the frame passes when it calls them (kOpenService, kClose,
    // kClaim and so on).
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
        .ids = {.checkHealthText = 1,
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
                .soStatusUpdate = 59},
        .directIOEvent = 1,
        .statusUpdateEvent = 2,
        .ownerThreadNeedsClaim = true,
        .methodsKeepResultCode = true,
        .firedLineAlways = false,
        .directIOPostLineAlways = true,
        .modifiedOnlyWhileOpen = false,
    };
    return p;
}

uint32_t cashDrawerRelayMessage() {
    // Function-local static initialisation runs once even when several threads construct controls
    // at once, so the message is registered a single time for the process.
    static const uint32_t id = registerWindowMessage("ZUN_CDR_EVENTS");
    return id;
}

}  // namespace

CCashDrawerCtrl::CCashDrawerCtrl(IUnknown* outer)
    : COposControl(outer, cashDrawerProfile(), cashDrawerRelayMessage()) {
    // Counted only after the base constructor has returned, so a base constructor that throws
    // leaves the count unchanged.
    ++cashDrawerInstances;
}

CCashDrawerCtrl::~CCashDrawerCtrl() {
    --cashDrawerInstances;
}

int CCashDrawerCtrl::liveInstances() {
    return cashDrawerInstances;
}

}  // namespace opos
