/*
 * Builds the ToneIndicator control on the common control frame. A static profile gives the frame
 * the device class, registry key, relay message, trace switch, service-object member names with
 * their fixed DISPIDs, and the common DISPIDs. The constructor adds the tone number properties and
 * three tone methods that forward to the service object by member index. It also adds the SOError
 * and SOOutputComplete callbacks, which relay events from the service object's threads.
 * fireRelayed and fireFromWindow later turn those relays into the Error and OutputComplete events
 * on the control's side.
 */
#include "opos/controls/CToneCtrl.h"

namespace opos {

using namespace plat;

namespace {

// Raised in every constructor and lowered in every destructor; liveInstances reads it. It is
// atomic so instances made and destroyed on different threads keep the count exact.
std::atomic<int> instances{0};

// The service object's ToneIndicator members, after the common ones, in the order they are looked up.
enum : size_t { kClearOutput = kCommonMembers, kSound, kSoundImmediate };

// DISPIDs in the tone events interface, passed to fire when the error and output-complete events
// are raised.
constexpr DISPID kErrorEvent = 2, kOutputCompleteEvent = 3;

// Trace texts the frame's relay code writes while relaying SOError; the frame supplies their
// format arguments. The entries follow RelayTexts' order.
const COposControl::RelayTexts kErrorTexts{"SOError() Closed before firing event",
                                           "SOError(%d, %d, %d) Fire error event directly",
                                           "SOError() FireErrorEvent returned",
                                           "SOError(%d, %d, %d) Calling PostMessage()",
                                           false,
                                           "SOError PostMessage() returned"};
const COposControl::RelayTexts kOutputCompleteTexts{
    "SOOutputComplete() Closed before firing event",
    "SOOutputComplete(%d) Firing output complete event directly",
    "SOOutputComplete FireOutputCompleteEvent returned",
    "SOOutputComplete(%d) Calling PostMessage()",
    true,
    "SOOutputComplete PostMessage() returned"};

// A function-local static is built once, on first use, and every instance shares it. `members` and
// `fixedIds` pair up by position. For example, member index 9 (DirectIO) is called through DISPID
// 11, and kClearOutput, index 11, through DISPID 10, whatever the names resolve to.
const ControlProfile& profile() {
    static const ControlProfile p{
        .deviceClass = "ToneIndicator",
        .classKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\ToneIndicator",
        .relayMessage = "ZUN_TONE_EVENTS",
        .traceKeyword = "on:tonco",
        .traceTag = "TONCO",
        .description = "ZUN OPOS Ver 1.4 Tone Control, (C) ZUN; the service object does the work",
        .dispatchIid = DIID__DTone,
        .dispatchName = "_DTone",
        .eventsIid = DIID__DToneEvents,
        .members = {"GetPropertyNumber", "SetPropertyNumber", "GetPropertyString", "SetPropertyString",
                    "OpenService", "Close", "Claim", "Release", "CheckHealth", "DirectIO", "COFreezeEvents",
                    "ClearOutput", "Sound", "SoundImmediate"},
        // The service object's own DISPIDs, whatever its names resolve to.
        .fixedIds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 10, 12, 13},
        .ids = {.checkHealthText = 2,
                .claimed = 19,
                .deviceEnabled = 4,
                .freezeEvents = 6,
                .resultCode = 9,
                .resultCodeExtended = 10,
                .state = 11,
                .controlObjectDescription = 12,
                .controlObjectVersion = 13,
                .serviceObjectDescription = 14,
                .serviceObjectVersion = 15,
                .deviceDescription = 16,
                .deviceName = 17,
                .binaryConversion = 1,
                .capPowerReporting = 3,
                .powerNotify = 7,
                .powerState = 8,
                .open = 34,
                .close = 32,
                .claim = 30,
                .release = 35,
                .checkHealth = 29,
                .directIO = 33,
                .soDirectIO = 38,
                .soStatusUpdate = 41,
                .soProcessID = 42},
        .directIOEvent = 1,
        .statusUpdateEvent = 4,
        .ownerThreadNeedsClaim = false,
        .methodsKeepResultCode = false,
        .firedLineAlways = true,
        .directIOPostLineAlways = false,
        .modifiedOnlyWhileOpen = true,
        .destructorLine = true,
    };
    return p;
}

// Registers the same name as profile().relayMessage once and reuses the id for every instance.
uint32_t relayMessage() {
    static const uint32_t id = registerWindowMessage("ZUN_TONE_EVENTS");
    return id;
}

// Each row pairs a control DISPID with a property name and VARIANT type. Rows whose last entry is
// null carry only a getter trace text.
constexpr ControlNumberRow kNumbers[] = {
    {5, "OutputID", VT_I4, 5, "GetOutputID, value=%d", nullptr},
    {18, "AsyncMode", VT_BOOL, 14001, "GetAsyncMode, value=%d", "SetAsyncMode(%d)"},
    {20, "CapPitch", VT_BOOL, 14501, "GetCapPitch, value=%d", nullptr},
    {21, "CapVolume", VT_BOOL, 14502, "GetCapVolume, value=%d", nullptr},
    {22, "Tone1Pitch", VT_I4, 14002, "GetTone1Pitch, value=%d", "SetTone1Pitch(%d)"},
    {23, "Tone1Volume", VT_I4, 14003, "GetTone1Volume, value=%d", "SetTone1Volume(%d)"},
    {24, "Tone1Duration", VT_I4, 14004, "GetTone1Duration, value=%d", "SetTone1Duration(%d)"},
    {25, "Tone2Pitch", VT_I4, 14005, "GetTone2Pitch, value=%d", "SetTone2Pitch(%d)"},
    {26, "Tone2Volume", VT_I4, 14006, "GetTone2Volume, value=%d", "SetTone2Volume(%d)"},
    {27, "Tone2Duration", VT_I4, 14007, "GetTone2Duration, value=%d", "SetTone2Duration(%d)"},
    {28, "InterToneWait", VT_I4, 14008, "GetTInterToneWait, value=%d", "SetInterToneWait(%d)"},
};

}  // namespace

// The base is built from the shared profile and relay message before the body runs, so the map and
// trace that addToneMembers uses already exist.
CToneCtrl::CToneCtrl(IUnknown* outer) : COposControl(outer, profile(), relayMessage()) {
    ++instances;
    addToneMembers();
}

CToneCtrl::~CToneCtrl() {
    --instances;
}

int CToneCtrl::liveInstances() {
    return instances;
}

void CToneCtrl::addToneMembers() {
    numberProperties(kNumbers, true);

    // The trace formats are the constant texts below.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    auto method = [this](DISPID id, std::string_view name, std::vector<ParamInfo> params, size_t member,
                         const char* entered, const char* returning) {
        // The count is taken before `params` is moved into resultMethod; reading its size after
        // the move would not give the argument count.
        const uint32_t count = static_cast<uint32_t>(params.size());
        // The handler copies member, count and the two text pointers. The texts are string
        // literals, so the pointers outlive the lambda.
        resultMethod(id, name, std::move(params), [=, this](VARIANT* s) {
            trace().line("%s", entered);
            // `member` indexes the driver's table, not the control's DISPID. The argument array is
            // forwarded as received, with `count` entries.
            const int32_t rc = forward(member, s, count);
            // The returning line is handed to complete as a callback, so rc is logged by the
            // frame's completion step rather than before it.
            return complete(rc, [&] { trace().line(returning, rc); });
        });
    };
    // DISPID 31 is the control's own member; kClearOutput (index 11) reaches the service object
    // through fixed DISPID 10.
    method(31, "ClearOutput", {}, kClearOutput, "ClearOutput() entered", "ClearOutput() returning, rc=%d");
    // Sound's two longs are forwarded in the order they are declared here.
    method(36, "Sound", {{"NumberOfCycles", VT_I4}, {"InterSoundWait", VT_I4}}, kSound, "Sound() entered",
           "Sound() returning, rc=%d");
    method(37, "SoundImmediate", {}, kSoundImmediate, "SoundImmediate() entered",
           "SoundImmediate() returning, rc=%d");

    // The service object calls DISPID 39 to report an error. The fourth argument is a pointer to
    // its error-response long. The pointer stays valid while the sending thread waits on the
    // relay, so the application's handler can write through it.
    map().method(39, "SOError",
                 {{"ResultCode", VT_I4},
                  {"ResultCodeExtended", VT_I4},
                  {"ErrorLocus", VT_I4},
                  {"pErrorResponse", VT_BYREF | VT_I4}},
                 [this](VARIANT* s) {
                     RelayValues v;
                     v.first = s[0].lVal;
                     v.second = s[1].lVal;
                     v.third = s[2].lVal;
                     v.reference = s[3].plVal;
                     // The relay is given both the values to post and a callback that fires them
                     // in place. Errors carry lParam 0 because their values travel in the slot.
                     relayFromServiceObject(kRelayError, v, 0, kErrorTexts,
                                            [&] { fireRelayed(kRelayError, v, 0); });
                     return S_OK;
                 });
    // The OutputID goes into both the slot and lParam. The window side can then fire the event
    // from lParam alone when no slot is pending.
    map().method(40, "SOOutputComplete", {{"OutputID", VT_I4}}, [this](VARIANT* s) {
        RelayValues v;
        v.first = s[0].lVal;
        relayFromServiceObject(kRelayOutputComplete, v, v.first, kOutputCompleteTexts,
                               [&] { fireRelayed(kRelayOutputComplete, v, v.first); });
        return S_OK;
    });
}

void CToneCtrl::fireRelayed(RelayKind kind, const RelayValues& values, LParam lParam) {
    if (kind == kRelayError) {
        // Four arguments in the events interface's order. The last is by reference, so a response
        // the handler writes reaches the service object's long.
        VARIANT args[4] = {};
        args[0].vt = VT_I4;
        args[0].lVal = values.first;
        args[1].vt = VT_I4;
        args[1].lVal = values.second;
        args[2].vt = VT_I4;
        args[2].lVal = values.third;
        args[3].vt = VT_BYREF | VT_I4;
        args[3].plVal = values.reference;
        fire(kErrorEvent, args, 4, "Trap caught in call to FireErrorEvent from FireEventMsg");
    } else if (kind == kRelayOutputComplete) {
        VARIANT arg{};
        arg.vt = VT_I4;
        // OutputID comes from lParam rather than values.first, so firing with an empty RelayValues
        // still reports the right ID.
        arg.lVal = static_cast<int32_t>(lParam);
        fire(kOutputCompleteEvent, &arg, 1,
             "Trap caught in call to FireOutputCompletEvent from FireEventMsg");
    } else {
        // DirectIO and status updates keep the frame's own firing.
        COposControl::fireRelayed(kind, values, lParam);
    }
}

// The tone indicator's window side: DirectIO and error events only when one waits in their slot; an
// output-complete event whatever its slot holds (the message carries its OutputID); a status update as
// the frame has it.
void CToneCtrl::fireFromWindow(RelayKind kind, EventRelay& relay, const RelayValues* pending, LParam lParam) {
    switch (kind) {
        case kRelayDirectIO:
        case kRelayError:
            // With no pending values there is nothing to fire, and the relay is not finished.
            if (!pending) return;
            if (kind == kRelayDirectIO)
                trace().line("FireEventMsg(%d) %d  Sending DirectIO event", kRelayDirectIO, pending->first);
            else
                trace().line("FireEventMsg(%d) - %d, %d, %d Sending error event", kRelayError, pending->first,
                             pending->second, pending->third);
            fireRelayed(kind, *pending, lParam);
            firedLine(kind);
            // finish clears the slot and wakes the sender blocked in wait, which may then let its
            // by-reference values go.
            relay.finish();
            return;
        case kRelayOutputComplete:
            trace().line("FireEventMsg(%d, %d) Sending output complete event", kRelayOutputComplete,
                         static_cast<int>(lParam));
            // Without a pending slot an empty RelayValues is fired; the ID still arrives through
            // lParam.
            fireRelayed(kind, pending ? *pending : RelayValues{}, lParam);
            firedLine(kind);
            // Only a pending slot has a sender waiting, so only then is the relay finished.
            if (pending) relay.finish();
            return;
        case kRelayStatus:
            fireStatusFromWindow(relay, pending, lParam);
            return;
    }
}

}  // namespace opos
