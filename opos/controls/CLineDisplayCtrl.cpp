/*
 * Builds the LineDisplay control on the COposControl frame. The frame registers the common
 * properties and methods, and addLineDisplayMembers then adds the display's number properties from
 * a table, one string property and nine methods. Every method is passed on to the late-bound
 * service object by its position in the profile's member list, given by an enum that continues
 * after the common members. BSTR arguments are narrowed to ANSI text on the way. Each method's
 * result code then goes through complete, which keeps ResultCode in step and writes the exit trace
 * line.
 */
#include "opos/controls/CLineDisplayCtrl.h"

namespace opos {

using namespace plat;

namespace {

// Live LineDisplay controls in the process, raised by the constructor and lowered by the
// destructor.
std::atomic<int> instances{0};

// The service object's LineDisplay members, after the common ones.
enum : size_t {
    // Each value is the position of a name in profile().members, counting on from the common ones,
    // so this order must match the names after "COFreezeEvents" in that list; reordering either
    // side sends calls to the wrong service method.
    kClearText = kCommonMembers,
    kCreateWindow,
    kDestroyWindow,
    kDisplayText,
    kDisplayTextAt,
    kRefreshWindow,
    kScrollText,
    kSetDescriptor,
    kClearDescriptors
};

const ControlProfile& profile() {
    // destructorLine is false here, so the destructor writes no trace line.
    static const ControlProfile p{
        .deviceClass = "LineDisplay",
        .classKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay",
        .relayMessage = "ZUN_DSP_EVENTS",
        .traceKeyword = "on:dspco",
        .traceTag = "DSPCO",
        .description = "ZUN OPOS Ver 1.4 LineDisplay Control, (C) ZUN; the service object does the work",
        .dispatchIid = DIID__DLineDisplay,
        .dispatchName = "_DLineDisplay",
        .eventsIid = DIID__DLineDisplayEvents,
        .members = {"GetPropertyNumber",
                    "SetPropertyNumber",
                    "GetPropertyString",
                    "SetPropertyString",
                    "OpenService",
                    "Close",
                    "Claim",
                    "Release",
                    "CheckHealth",
                    "DirectIO",
                    "COFreezeEvents",
                    "ClearText",
                    "CreateWindow",
                    "DestroyWindow",
                    "DisplayText",
                    "DisplayTextAt",
                    "RefreshWindow",
                    "ScrollText",
                    "SetDescriptor",
                    "ClearDescriptors"},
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

uint32_t relayMessage() {
    static const uint32_t id = registerWindowMessage("ZUN_DSP_EVENTS");
    return id;
}

// Each row is a DISPID, a name, a type, the service object's property index, the get trace format
// and the set format; a null set format makes the property read-only. DISPID 27 is absent because
// CharacterSetList is a string property added separately.
constexpr ControlNumberRow kNumbers[] = {
    {14, "CapBlink", VT_I4, 5501, "GetCapBlink, value=%d", nullptr},
    {15, "CapBrightness", VT_BOOL, 5502, "GetCapBrightness, value=%d", nullptr},
    {16, "CapCharacterSet", VT_I4, 5503, "GetCapCharacterSet, value=%d", nullptr},
    {17, "CapDescriptors", VT_BOOL, 5504, "GetCapDescriptors, value=%d", nullptr},
    {18, "CapHMarquee", VT_BOOL, 5505, "GetCapHMarquee, value=%d", nullptr},
    {19, "CapICharWait", VT_BOOL, 5506, "GetCapICharWait, value=%d", nullptr},
    {20, "CapVMarquee", VT_BOOL, 5507, "GetCapVMarquee, value=%d", nullptr},
    {21, "DeviceWindows", VT_I4, 5011, "DeviceWindows, value=%d", nullptr},
    {22, "DeviceRows", VT_I4, 5010, "DeviceRows, value=%d", nullptr},
    {23, "DeviceColumns", VT_I4, 5008, "DeviceColumns, value=%d", nullptr},
    {24, "DeviceDescriptors", VT_I4, 5009, "DeviceDescriptors, value=%d", nullptr},
    {25, "DeviceBrightness", VT_I4, 5007, "DeviceBrightness, value=%d", "SetDeviceBrightness(%d)"},
    {26, "CharacterSet", VT_I4, 5001, "CharacterSet, value=%d", "SetCharacterSet(%d)"},
    {28, "CurrentWindow", VT_I4, 5003, "CurrentWindow, value=%d", "SetCurrentWindow(%d)"},
    {29, "Rows", VT_I4, 5016, "Disp_Rows, value=%d", nullptr},
    {30, "Columns", VT_I4, 5002, "Disp_Columns, value=%d", nullptr},
    {31, "CursorRow", VT_I4, 5005, "GetCursorRow, value=%d", "SetCursorRow(%d)"},
    {32, "CursorColumn", VT_I4, 5004, "CursorColumn, value=%d", "SetCursorColumn(%d)"},
    {33, "CursorUpdate", VT_BOOL, 5006, "GetCursorUpdate, value=%d", "SetCursorUpdate(%d)"},
    {34, "MarqueeType", VT_I4, 5014, "Disp_MarqueeType, value=%d", "SetMarqueeType(%d)"},
    {35, "MarqueeFormat", VT_I4, 5017, "Disp_MarqueeFormat, value=%d", "SetMarqueeFormat(%d)"},
    {36, "MarqueeUnitWait", VT_I4, 5015, "Disp_MarqueeUnitWait, value=%d", "SetMarqueeUnitWait(%d)"},
    {37, "MarqueeRepeatWait", VT_I4, 5013, "Disp_MarqueeRepeatWait, value=%d", "SetMarqueeRepeatWait(%d)"},
    {38, "InterCharacterWait", VT_I4, 5012, "GetInterCharacterWait, value=%d", "SetInterCharacterWait(%d)"},
};

}  // namespace

CLineDisplayCtrl::CLineDisplayCtrl(IUnknown* outer) : COposControl(outer, profile(), relayMessage()) {
    ++instances;
    // Runs after the base constructor has registered the common members, so these DISPIDs are
    // added to the same map.
    addLineDisplayMembers();
}

CLineDisplayCtrl::~CLineDisplayCtrl() {
    --instances;
}

int CLineDisplayCtrl::liveInstances() {
    return instances;
}

void CLineDisplayCtrl::addLineDisplayMembers() {
    // With closed and failed both 0 for every row, a closed control or a failed service read gives
    // 0; false means every setter traces with a plain line, not a verbose one.
    numberProperties(kNumbers, false);
    // A string property: it reads "[Error]" while closed or when the service read fails.
    stringProperty(27, "CharacterSetList", 1005001, "GetCharacterSetList, string='%s'");

    // Every method forwards its arguments as they came, in order; the text of DisplayText and
    // DisplayTextAt as narrow text of the ANSI code page, as the control holds every string.
    auto longs = [this](size_t member, VARIANT* s, uint32_t n) {
        std::vector<VARIANT> args(s, s + n);
        std::vector<Bstr> narrowed;
        for (VARIANT& arg : args)
            if (arg.vt == VT_BSTR) {
                narrowed.emplace_back(bstrToAnsi(arg.bstrVal));
                arg.bstrVal = narrowed.back().get();
            }
        // forward gives 101 when the control is closed, 111 when the call or the conversion to a
        // long fails, and otherwise the service object's return value as a long.
        return forward(member, args.data(), n);
    };
    // The trace formats are the constant texts below.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // A method with only an exit line "<name> rc=%d".
    auto plain = [=, this](DISPID id, std::string_view name, std::vector<ParamInfo> params, size_t member,
                           const char* exit) {
        const uint32_t count = static_cast<uint32_t>(params.size());
        resultMethod(id, name, std::move(params), [=, this](VARIANT* s) {
            const int32_t rc = longs(member, s, count);
            // complete runs the exit line after it has synced ResultCode, so the traced rc is the
            // final result.
            return complete(rc, [&] { trace().line(exit, rc); });
        });
    };
    // The display methods use DISPIDs 49 to 57, after the properties at 14 to 38.
    plain(49, "DisplayText", {{"Data", VT_BSTR}, {"Attribute", VT_I4}}, kDisplayText, "DisplayText rc=%d");
    plain(50, "DisplayTextAt", {{"Row", VT_I4}, {"Column", VT_I4}, {"Data", VT_BSTR}, {"Attribute", VT_I4}},
          kDisplayTextAt, "DisplayTextAt rc=%d");
    plain(51, "ClearText", {}, kClearText, "ClearText rc=%d");
    plain(52, "ScrollText", {{"Direction", VT_I4}, {"Units", VT_I4}}, kScrollText, "ScrollText rc=%d");
    resultMethod(53, "SetDescriptor", {{"Descriptor", VT_I4}, {"Attribute", VT_I4}}, [=, this](VARIANT* s) {
        // The entry line reads the first two slots as longs, matching the two VT_I4 parameters
        // declared above.
        trace().line("SetDescriptor(%d, %d) entered", s[0].lVal, s[1].lVal);
        const int32_t rc = longs(kSetDescriptor, s, 2);
        return complete(
            rc, [&] { trace().line("SetDescriptor(%d, %d) returning, rc=%d", s[0].lVal, s[1].lVal, rc); });
    });
    plain(54, "ClearDescriptors", {}, kClearDescriptors, "ClearDescriptors rc=%d");
    resultMethod(55, "CreateWindow",
                 {{"Row", VT_I4},
                  {"Column", VT_I4},
                  {"Height", VT_I4},
                  {"Width", VT_I4},
                  {"LogicalHeight", VT_I4},
                  {"LogicalWidth", VT_I4}},
                 [=, this](VARIANT* s) {
                     // The trace texts say "QCreateWindow" and "QDestroyWindow" as written, unlike
                     // the member names.
                     trace().line("QCreateWindow(%d, %d, %d, %d, %d, %d) entered", s[0].lVal, s[1].lVal,
                                  s[2].lVal, s[3].lVal, s[4].lVal, s[5].lVal);
                     const int32_t rc = longs(kCreateWindow, s, 6);
                     return complete(rc, [&] { trace().line("QCreateWindow() rc=%d", rc); });
                 });
    resultMethod(56, "DestroyWindow", {}, [=, this](VARIANT* s) {
        trace().line("QDestroyWindow() entered");
        // No parameters are declared, so a count of 0 is forwarded and s is not read.
        const int32_t rc = longs(kDestroyWindow, s, 0);
        return complete(rc, [&] { trace().line("QDestroyWindow() returning, rc=%d", rc); });
    });
    // RefreshWindow's single slot is both traced and forwarded.
    resultMethod(57, "RefreshWindow", {{"Window", VT_I4}}, [=, this](VARIANT* s) {
        trace().line("RefreshWindow(%d) entered", s[0].lVal);
        const int32_t rc = longs(kRefreshWindow, s, 1);
        return complete(rc, [&] { trace().line("RefreshWindow(%d) returning, rc=%d", s[0].lVal, rc); });
    });
}

}  // namespace opos
