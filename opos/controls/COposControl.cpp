/*
 * Serves as the generic OPOS control object: a dispatch map of properties and methods built from a
 * ControlProfile. Calls go to a late-bound service object (so_) that Open creates from the ProgID
 * it finds in the registry. DirectIO and StatusUpdate callbacks from the service object are
 * relayed back to the application's event sinks. Callbacks on the thread that opened the control
 * fire at once; callbacks from other threads are stored in a per-kind EventRelay, posted to a
 * hidden window, and fired when the owner thread dispatches that message while the sender waits.
 * state_ guards open_, closing_, claimed_, disabled_, window_ and the relay slots, and frozen_
 * with heldStatus_ holds status updates while events are frozen.
 */
#include "opos/controls/COposControl.h"

#include <cstring>
#include <utility>

#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"

namespace opos {

using namespace plat;

namespace {

// OPOS result codes returned by the methods and used as closed or failure values of properties.
constexpr int32_t kSuccess = 0, kClosed = 101, kNoService = 104, kIllegal = 106, kNoExist = 109,
                  kFailure = 111;
// Service object property indexes for GetPropertyNumber and SetPropertyNumber.
constexpr int32_t kPidxDeviceEnabled = 3, kPidxFreezeEvents = 4, kPidxResultCode = 6;
constexpr uint32_t kRegValueBuffer = 100;

// The control pointer in window slot 0 is set by Open when it creates the window; only this
// control's relay message goes to FireEventMsg.
LResult fireEventWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    auto* control = static_cast<COposControl*>(getWindowPtr(hwnd, 0));
    if (control && control->isRelayMessage(message)) return control->FireEventMsg(wParam, lParam);
    return defWindowProc(hwnd, message, wParam, lParam);
}

// A string value read as the control reads it: into a 100-byte buffer, failing when it does not fit.
bool readString(Handle key, std::string_view name, std::string& out) {
    char buffer[kRegValueBuffer];
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    // Fails on a read error, on a value that is not a plain string, or on a zero size. strnlen
    // then stops at the returned size even when the data has no terminator.
    if (regQueryValue(key, name, &type, buffer, size) != 0 || type != REG_SZ || size == 0) return false;
    out.assign(buffer, strnlen(buffer, size));
    return true;
}

}  // namespace

// Member order matters: events_ gets *this, and so_ is built from the profile's member list that
// the index constants refer to.
COposControl::COposControl(IUnknown* outer, const ControlProfile& profile, uint32_t relayMessage)
    : ComObject(outer),
      profile_(profile),
      relayMessage_(relayMessage),
      trace_(profile.traceKeyword, profile.traceTag),
      map_(profile.dispatchIid, profile.dispatchName),
      events_(*this, profile.eventsIid),
      so_(profile.members, profile.fixedIds) {
    // operator[] creates each kind's EventRelay up front. relays_.at in relayFromServiceObject
    // therefore finds every kind, and FireEventMsg ignores only kinds outside these four.
    for (int kind : {kRelayDirectIO, kRelayError, kRelayOutputComplete, kRelayStatus}) relays_[kind];
    // The common members go into the map before a derived constructor adds its own.
    addCommonMembers();
    trace_.line("Control Object Constructor");
}

COposControl::~COposControl() {
    // An open control is closed first so the service object hears Close before its dispatch is
    // released below.
    if (open_) Close();
    if (profile_.destructorLine) trace_.line("Control Object Destructor");
    so_.ReleaseDispatch();
    // Only a window this control created is destroyed.
    if (windowMade_ && window_) destroyWindow(window_);
}

void* COposControl::findInterface(const IID& iid) {
    // The profile's dispinterface IID is answered with the same IDispatch, so both reach the one
    // dispatch map.
    if (iid == IDispatch::kIid || iid == profile_.dispatchIid) return static_cast<IDispatch*>(this);
    if (iid == IConnectionPointContainer::kIid) return static_cast<IConnectionPointContainer*>(this);
    if (iid == IPersistStreamInit::kIid) return static_cast<IPersistStreamInit*>(this);
    if (iid == IOleControl::kIid) return static_cast<IOleControl*>(this);
    return nullptr;
}

HRESULT COposControl::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}
HRESULT COposControl::GetTypeInfo(uint32_t index, LCID, const InterfaceInfo** info) {
    if (!info) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    *info = &map_.info();
    return S_OK;
}
HRESULT COposControl::GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t count, LCID,
                                    DISPID* ids) {
    return map_.getIDsOfNames(names, count, ids);
}
HRESULT COposControl::Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, uint32_t* argError) {
    // SOProcessID is a name in the interface only: invoking it finds no member.
    if (id == profile_.ids.soProcessID) return DISP_E_MEMBERNOTFOUND;
    return map_.invoke(id, flags, params, result, exception, argError);
}
HRESULT COposControl::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the profile's events interface has a connection point; the reference added below
    // belongs to the caller.
    if (iid != profile_.eventsIid) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    events_.AddRef();
    return S_OK;
}

HRESULT COposControl::InitNew() {
    trace_.verboseLine("OnResetState");
    // A fresh state is not modified until a setter runs.
    dirty_ = false;
    return S_OK;
}

HRESULT COposControl::FreezeEvents(int32_t freeze) {
    // Freeze value 1 counts up and any other value counts down: freezing twice and thawing once
    // leaves the count at 1.
    freezeCount_ += freeze == 1 ? 1 : -1;
    if (open_) {
        int32_t ignored = 0;
        // Passed on only while open; the service object's reply is ignored.
        so_.CallLong(kCOFreezeEvents, {freeze}, ignored);
    }
    trace_.verboseLine("OnFreezeEvents(%d) FreezeCount=%d", freeze, freezeCount_);
    return S_OK;
}

// ---- properties and methods ----

// The trace labels are constant tables of this module.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void COposControl::numberProperty(DISPID id, std::string_view name, VARTYPE vt, int32_t index, int32_t closed,
                                  int32_t failed, const char* getLabel, const char* setLabel,
                                  bool setterVerbose) {
    DispatchMap::Body get = [=, this](VARIANT* slots) {
        // Reads as closed when not open and as failed when the service read fails. For State, for
        // example, a closed control gives 1 and a failed read gives 111.
        int32_t value = closed;
        if (open_ && !so_.GetNumber(index, value)) value = failed;
        trace_.verboseLine(getLabel, value);
        // Boolean properties are stored as VARIANT_TRUE or VARIANT_FALSE through the out pointer,
        // so any nonzero service value becomes true.
        if (vt == VT_BOOL)
            *slots[0].piVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        else
            *slots[0].plVal = value;
        return S_OK;
    };
    DispatchMap::Body put;
    if (setLabel)
        put = [=, this](VARIANT* slots) {
            // boolVal is VARIANT_TRUE (-1) or VARIANT_FALSE, so value is nonzero exactly when the
            // application set true.
            const int32_t value = vt == VT_BOOL ? slots[0].boolVal : slots[0].lVal;
            if (setterVerbose)
                trace_.verboseLine(setLabel, value);
            else
                trace_.line(setLabel, value);
            if (open_) {
                // From the application's disable on, until it enables again, no status update reaches
                // it: one the service object sent before it stopped its events may still be on its way.
                if (index == kPidxDeviceEnabled) {
                    // Under state_ because deliverable reads disabled_ on other threads that relay
                    // service callbacks.
                    std::lock_guard guard(state_);
                    disabled_ = value == 0;
                }
                // Status updates held during a freeze are discarded on disable, not delivered
                // after a later enable.
                if (index == kPidxDeviceEnabled && value == 0) heldStatus_.clear();
                // Frozen before the service object hears of it: an update it sent before it suspends
                // its events may come through the freeze's wait, and waits here for the thaw.
                if (index == kPidxFreezeEvents && value != 0) frozen_ = true;
                so_.SetNumber(index, value);  // the outcome shows in ResultCode
                if (index == kPidxFreezeEvents && value == 0) {
                    // Cleared only after the service object has handled the thaw, then the held
                    // updates are fired in arrival order.
                    frozen_ = false;
                    fireHeldStatus();
                }
            }
            // Setting marks the state modified even while closed, unless the profile limits that
            // to an open control.
            if (open_ || !profile_.modifiedOnlyWhileOpen) dirty_ = true;
            return S_OK;
        };
    // With no setter body the property is read-only.
    map_.property(id, name, vt, std::move(get), std::move(put));
}

void COposControl::numberProperties(std::span<const ControlNumberRow> rows, bool setterVerbose) {
    for (const ControlNumberRow& row : rows)
        numberProperty(row.id, row.name, row.vt, row.index, 0, 0, row.getLabel, row.setLabel, setterVerbose);
}

void COposControl::stringProperty(DISPID id, std::string_view name, int32_t index, const char* getLabel) {
    map_.property(id, name, VT_BSTR, [=, this](VARIANT* slots) {
        std::string value = "[Error]";
        // The default already is "[Error]"; a failed read puts it back in case GetString changed
        // value.
        if (open_ && !so_.GetString(index, value)) value = "[Error]";
        trace_.verboseLine(getLabel, value.c_str());
        *slots[0].pbstrVal = bstrFromAnsi(value);
        return S_OK;
    });
}

void COposControl::resultMethod(DISPID id, std::string_view name, std::vector<ParamInfo> params,
                                std::function<int32_t(VARIANT*)> body) {
    // The result goes in the slot after the declared parameters: with two parameters, slots 0 and
    // 1 are arguments and slot 2 is the retval.
    const size_t resultSlot = params.size();
    params.push_back({"result", static_cast<VARTYPE>(VT_BYREF | VT_I4), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL});
    map_.method(id, name, std::move(params), [=, this](VARIANT* slots) {
        // A method called from an event handler inside this one has a write-back of its own.
        const HRESULT outer = std::exchange(writeBack_, S_OK);
        *slots[resultSlot].plVal = body(slots);
        return std::exchange(writeBack_, outer);
    });
}

int32_t COposControl::complete(int32_t result, const std::function<void()>& exitLine) {
    if (profile_.methodsKeepResultCode) {
        // Only a failing sync becomes the call's HRESULT; the result code is still written to the
        // retval slot.
        const HRESULT hr = keepResultCodeInStep(result);
        if (FAILED(hr)) writeBack_ = hr;
    }
    // The exit line follows the sync, so the trace shows the call's final result.
    exitLine();
    return result;
}

int32_t COposControl::forward(size_t member, VARIANT* args, uint32_t count) {
    // Closed gives 101 without calling the service object.
    if (!open_) return kClosed;
    Variant out;
    if (FAILED(so_.Call(member, args, count, &out))) return kFailure;
    Variant asLong;
    // Any returned variant type is converted to a long; a value that will not convert gives 111.
    if (FAILED(VariantChangeType(&asLong, &out, 0, VT_I4))) return kFailure;
    return asLong.lVal;
}

int32_t COposControl::ResultCode() {
    // The control's own getter, as the application's read of the property runs it, trace line and all.
    int32_t value = kClosed;
    if (open_ && !so_.GetNumber(kPidxResultCode, value)) value = kFailure;
    trace_.verboseLine("GetResultCode, value=%d", value);
    return value;
}

HRESULT COposControl::keepResultCodeInStep(int32_t result) {
    // Nothing is written when ResultCode already matches, when no service object is bound, or when
    // the control is closed. The ResultCode call itself writes a verbose trace line.
    if (ResultCode() == result || !so_.bound() || !open_) return S_OK;
    // Not guarded: a failing write reaches the application as the call's own failure.
    return so_.SetNumber(kPidxResultCode, result);
}

void COposControl::addCommonMembers() {
    // The DirectIO texts come in two sets that differ only in postingAlways, which decides whether
    // the posting line is always traced or only in verbose mode.
    static const RelayTexts kLineDisplayDirectIO{"SODirectIO() Closed before firing event",
                                                 "SODirectIO(%d) Fire directio event directly",
                                                 "SODirectIO() FireDirectIOEvent returned",
                                                 "SODirectIO(%d) Calling PostMessage()",
                                                 true,
                                                 "SODirectIO PostMessage() returned"};
    static const RelayTexts kToneDirectIO{kLineDisplayDirectIO.closed,
                                          kLineDisplayDirectIO.direct,
                                          kLineDisplayDirectIO.directReturned,
                                          kLineDisplayDirectIO.posting,
                                          false,
                                          kLineDisplayDirectIO.posted};
    static const RelayTexts kStatusTexts{"SOStatusUpdate() Closed before firing event",
                                         "SOStatusUpdate(%d) Firing event directly",
                                         "SOStatusUpdate FireStatusUpdateEvent returned",
                                         "SOStatusUpdate(%d) Calling PostMessage()",
                                         false,
                                         "SOStatusUpdate PostMessage() returned"};
    // The profile picks which DirectIO text set the SODirectIO relay uses.
    const RelayTexts& kDirectIOTexts = profile_.directIOPostLineAlways ? kLineDisplayDirectIO : kToneDirectIO;
    const CommonDispIds& d = profile_.ids;
    // The numbers in the calls below are service property indexes; where a failed value is
    // kFailure, a failed read reports 111, not 0.
    stringProperty(d.checkHealthText, "CheckHealthText", 1000001, "GetCheckHealthText, string='%s'");
    numberProperty(d.claimed, "Claimed", VT_BOOL, 1, 0, 0, "GetClaimed, value=%d");
    // false makes SetDeviceEnabled trace with a plain line; FreezeEvents takes the default.
    numberProperty(d.deviceEnabled, "DeviceEnabled", VT_BOOL, 3, 0, 0, "GetDeviceEnabled, value=%d",
                   "SetDeviceEnabled(%d)", false);
    numberProperty(d.freezeEvents, "FreezeEvents", VT_BOOL, 4, 0, 0, "GetFreezeEvents, value=%d",
                   "SetFreezeEvents(%d)");
    // ResultCode goes through the control's own getter, so a read traces the same way as the sync
    // in complete.
    map_.property(d.resultCode, "ResultCode", VT_I4, [this](VARIANT* slots) {
        *slots[0].plVal = ResultCode();
        return S_OK;
    });
    numberProperty(d.resultCodeExtended, "ResultCodeExtended", VT_I4, 7, 0, kFailure,
                   "GetResultCodeExtended, value=%d");
    // State reads 1 while closed and 111 when the service read fails.
    numberProperty(d.state, "State", VT_I4, 9, 1, kFailure, "GetState, value=%d");
    map_.property(d.controlObjectDescription, "ControlObjectDescription", VT_BSTR, [this](VARIANT* slots) {
        trace_.verboseLine("GetControlObjectDescription, string='%s'",
                           std::string(profile_.description).c_str());
        *slots[0].pbstrVal = bstrFromAnsi(profile_.description);
        return S_OK;
    });
    map_.property(d.controlObjectVersion, "ControlObjectVersion", VT_I4, [this](VARIANT* slots) {
        trace_.verboseLine("GetControlObjectVersion, value=%d", kControlObjectVersion);
        *slots[0].plVal = kControlObjectVersion;
        return S_OK;
    });
    stringProperty(d.serviceObjectDescription, "ServiceObjectDescription", 1000004,
                   "GetServiceObjectDescription, string='%s'");
    numberProperty(d.serviceObjectVersion, "ServiceObjectVersion", VT_I4, 8, 0, kFailure,
                   "GetServiceObjectVersion, value=%d");
    stringProperty(d.deviceDescription, "DeviceDescription", 1000002, "GetDeviceDescription, string='%s'");
    stringProperty(d.deviceName, "DeviceName", 1000003, "GetDeviceName, string='%s'");
    numberProperty(d.binaryConversion, "BinaryConversion", VT_I4, 11, 0, 0, "GetBinaryConversion, value=%d",
                   "SetBinaryConversion(%d)");
    numberProperty(d.capPowerReporting, "CapPowerReporting", VT_I4, 501, 0, 0,
                   "GetCapPowerReporting, value=%d");
    numberProperty(d.powerNotify, "PowerNotify", VT_I4, 13, 0, 0, "GetPowerNotify, value=%d",
                   "SetPowerNotify(%d)");
    numberProperty(d.powerState, "PowerState", VT_I4, 14, 0, 0, "GetPowerState, value=%d");

    // Open keeps ResultCode in step itself.
    resultMethod(d.open, "Open", {{"DeviceName", VT_BSTR}},
                 [this](VARIANT* s) { return Open(bstrToAnsi(s[0].bstrVal)); });
    resultMethod(d.close, "Close", {}, [this](VARIANT*) { return Close(); });
    resultMethod(d.claim, "Claim", {{"Timeout", VT_I4}}, [this](VARIANT* s) { return Claim(s[0].lVal); });
    resultMethod(d.release, "Release", {}, [this](VARIANT*) { return ReleaseDevice(); });
    resultMethod(d.checkHealth, "CheckHealth", {{"Level", VT_I4}},
                 [this](VARIANT* s) { return CheckHealth(s[0].lVal); });
    // pData and pString are passed by reference, so the service object writes straight into the
    // caller's storage.
    resultMethod(d.directIO, "DirectIO",
                 {{"Command", VT_I4}, {"pData", VT_BYREF | VT_I4}, {"pString", VT_BYREF | VT_BSTR}},
                 [this](VARIANT* s) { return DirectIO(s[0].lVal, s[1].plVal, s[2].pbstrVal); });
    // Declared for the service object, with nothing behind it (Invoke answers that it does not exist).
    map_.method(d.soProcessID, "SOProcessID",
                {{"result", static_cast<VARTYPE>(VT_BYREF | VT_I4), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
                [](VARIANT*) { return DISP_E_MEMBERNOTFOUND; });

    map_.method(d.soDirectIO, "SODirectIO",
                {{"EventNumber", VT_I4}, {"pData", VT_BYREF | VT_I4}, {"pString", VT_BYREF | VT_BSTR}},
                [this, texts = &kDirectIOTexts](VARIANT* s) {
                    RelayValues v;
                    v.first = s[0].lVal;
                    // The reference and text pointers are the service object's own, so a DirectIO
                    // event handler writes into its data.
                    v.reference = s[1].plVal;
                    v.text = s[2].pbstrVal;
                    relayFromServiceObject(kRelayDirectIO, v, 0, *texts,
                                           [&] { fireRelayed(kRelayDirectIO, v, 0); });
                    return S_OK;
                });
    map_.method(d.soStatusUpdate, "SOStatusUpdate", {{"Status", VT_I4}}, [this](VARIANT* s) {
        RelayValues v;
        v.first = s[0].lVal;
        // A status update carries only the value; the same relay path decides between firing now,
        // posting, or dropping.
        relayFromServiceObject(kRelayStatus, v, 0, kStatusTexts, [&] { fireRelayed(kRelayStatus, v, 0); });
        return S_OK;
    });
}

// ---- the common methods ----

int32_t COposControl::Open(const std::string& deviceName) {
    trace_.line("Open(%s)", deviceName.c_str());
    int32_t result = kSuccess;
    // Already open: the service object's ResultCode is set to 106 and nothing below runs except
    // the empty-name check, so the call returns 106, or 109 for an empty name.
    if (open_) {
        so_.SetNumber(kPidxResultCode, kIllegal);
        result = kIllegal;
    }
    if (deviceName.empty()) {
        result = kNoExist;
    } else if (result == kSuccess) {
        {
            std::lock_guard guard(state_);
            // A new session starts unclaimed, with no relays or held status left from the last
            // one.
            claimed_ = false;
        }
        dropPendingRelays();
        // One window class per control module, each with its own window procedure.
        const std::string windowClass = "FireEventWindow " + std::string(profile_.relayMessage);
        // Registering the class again fails with ERROR_CLASS_ALREADY_EXISTS, which is accepted
        // below so a second control of the same kind can open.
        const uint32_t registered = registerClass(windowClass, fireEventWindowProc, sizeof(void*));
        // The window is created once and kept until Close destroys it.
        if (!window_ && (registered == 0 || registered == ERROR_CLASS_ALREADY_EXISTS)) {
            const Hwnd window = createWindow(windowClass, "FireEventWindow", 0, 0, nullptr);
            // The control pointer is stored before window_ is published, so a relay message
            // arriving later finds it.
            if (window) setWindowPtr(window, 0, this);
            std::lock_guard guard(state_);
            window_ = window;
        }
        // Set whenever a window exists, so Close and the destructor know to destroy it.
        if (window_)
            windowMade_ = true;
        else
            result = kFailure;
    }
    std::string useName = deviceName;
    std::string progId;
    if (result == kSuccess) {
        Handle classKey = 0;
        // A value named after the device under the class key is an alias. For example, "X" holding
        // "Y" makes the control open the key classKey\Y, whose default value is the ProgID.
        if (regOpenKey(HKEY_LOCAL_MACHINE, profile_.classKey, classKey) != 0) {
            result = kNoExist;
        } else {
            std::string alias;
            if (readString(classKey, deviceName, alias)) useName = alias;
            regCloseKey(classKey);
            Handle deviceKey = 0;
            if (useName.empty() ||
                regOpenKey(HKEY_LOCAL_MACHINE, std::string(profile_.classKey) + "\\" + useName, deviceKey) !=
                    0) {
                result = kNoExist;
            } else {
                if (!readString(deviceKey, "", progId)) result = kNoExist;
                regCloseKey(deviceKey);
            }
        }
    }
    ComPtr<IDispatch> created;
    if (result == kSuccess) {
        CLSID clsid{};
        // Any failure from ProgID to CLSID to instance gives 104.
        if (FAILED(clsidFromProgId(progId, clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, created.putVoid())))
            result = kNoService;
    }
    if (result == kSuccess && !so_.Bind(created.get())) result = kNoService;
    if (result == kSuccess) {
        // OpenService receives the device class, the alias-resolved name and this control's
        // dispatch.
        VARIANT args[3] = {};
        args[0].vt = VT_BSTR;
        args[0].bstrVal = bstrFromAnsi(profile_.deviceClass);
        args[1].vt = VT_BSTR;
        args[1].bstrVal = bstrFromAnsi(useName);
        args[2].vt = VT_DISPATCH;
        args[2].pdispVal = static_cast<IDispatch*>(this);  // no reference: the service object is ours
        Variant out;
        Variant asLong;
        // A failing call or a reply that will not convert to a long gives 111; any other reply is
        // taken as the result.
        if (FAILED(so_.Call(kOpenService, args, 3, &out)) ||
            FAILED(VariantChangeType(&asLong, &out, 0, VT_I4)))
            result = kFailure;
        else
            result = asLong.lVal;
        SysFreeString(args[0].bstrVal);
        SysFreeString(args[1].bstrVal);
        // On any failure the service object is released, so the next Open binds a new one.
        if (result != kSuccess) so_.ReleaseDispatch();
    }
    if (result == kSuccess) {
        // Callbacks from this thread take the fire-at-once path in relayFromServiceObject.
        ownerThread_ = currentThreadId();
        {
            std::lock_guard guard(state_);
            open_ = true;
            closing_ = false;
            disabled_ = false;
        }
        frozen_ = false;
        // The service object's ResultCode is set to 0 only when it does not already read 0.
        if (ResultCode() != 0) so_.SetNumber(kPidxResultCode, 0);
    }
    trace_.line("Open(%s) returning, rc=%d", deviceName.c_str(), result);
    return result;
}

int32_t COposControl::Close() {
    trace_.line("Close() entered");
    int32_t result = kClosed;
    // A closed control returns 101 without calling the service object.
    if (open_) {
        {
            // No relay can be delivered from here on: the owner thread is busy closing.
            std::lock_guard guard(state_);
            // closing_ makes deliverable refuse every relay until Close is done, and pending
            // relays are dropped so none fire meanwhile.
            closing_ = true;
        }
        dropPendingRelays();
        int32_t soResult = 0;
        // CallLong reports whether the call went through; if it did, the service object's own code
        // is the result.
        result = so_.CallLong(kClose, {}, soResult) ? soResult : kFailure;
        // Only a successful Close makes the control closed; on failure it stays open and closing_
        // is cleared again.
        if (result == kSuccess) {
            Hwnd window = 0;
            {
                std::lock_guard guard(state_);
                open_ = false;
                claimed_ = false;
                // The handle is taken under state_ so a relay sender finds no window; the window
                // is destroyed after the lock is let go.
                if (windowMade_) window = std::exchange(window_, 0);
                windowMade_ = false;
            }
            frozen_ = false;
            heldStatus_.clear();
            if (window) destroyWindow(window);
        }
        {
            std::lock_guard guard(state_);
            closing_ = false;
        }
        // Released only after closing_ is cleared and only on success, so a failed Close keeps the
        // binding.
        if (result == kSuccess) so_.ReleaseDispatch();
    }
    return complete(result, [&] { trace_.line("Close() returning, rc=%d", result); });
}

int32_t COposControl::Claim(int32_t timeout) {
    trace_.line("Claim(%d) entered", timeout);
    int32_t result = kClosed;
    if (open_) {
        // A failed call gives 111 and a trace line; only a successful Claim sets claimed_.
        if (!so_.CallLong(kClaim, {timeout}, result)) {
            trace_.line("Claim: Exception calling SO");
            result = kFailure;
        }
        if (result == kSuccess) {
            std::lock_guard guard(state_);
            claimed_ = true;
        }
    }
    return complete(result, [&] { trace_.line("Claim(%d) returning, rc=%d", timeout, result); });
}

int32_t COposControl::ReleaseDevice() {
    trace_.line("Release() entered");
    int32_t result = kClosed;
    if (open_) {
        {
            std::lock_guard guard(state_);
            // claimed_ is cleared before the service call, so callbacks during Release are no
            // longer deliverable.
            claimed_ = false;
        }
        dropPendingRelays();
        if (!so_.CallLong(kRelease, {}, result)) result = kFailure;
    }
    return complete(result, [&] { trace_.line("Release() returning, rc=%d", result); });
}

int32_t COposControl::CheckHealth(int32_t level) {
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = level;
    // The level goes through forward, so closed gives 101 and a failed call 111.
    const int32_t result = forward(kCheckHealth, &arg, 1);
    return complete(result, [&] { trace_.line("CheckHealth(%d), rc=%d", level, result); });
}

int32_t COposControl::DirectIO(int32_t command, int32_t* data, BSTR* text) {
    VARIANT args[3] = {};
    args[0].vt = VT_I4;
    args[0].lVal = command;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = data;
    args[2].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = text;
    // data and text are passed by reference, so the service object's changes reach the caller.
    const int32_t result = forward(kDirectIO, args, 3);
    return complete(result, [&] { trace_.line("DirectIO(%d), rc=%d", command, result); });
}

// ---- the event relay ----

bool COposControl::deliverable(int kind, bool ownerThread) const {
    // Callers hold state_. For a relay to be deliverable the control must be open and not closing,
    // and status updates also need the device enabled. Then it must be claimed, or on the owner
    // thread when the profile does not require a claim; for CashDrawer an unclaimed owner thread
    // gets nothing.
    if (!open_ || closing_ || (kind == kRelayStatus && disabled_)) return false;
    return claimed_ || (ownerThread && !profile_.ownerThreadNeedsClaim);
}

void COposControl::dropPendingRelays() {
    // Drops each relay slot and the status updates held during a freeze.
    for (auto& [kind, relay] : relays_) relay.drop();
    heldStatus_.clear();
}

void COposControl::fireHeldStatus() {
    // One at a time, each looked at as it comes up: a handler may freeze, disable or close again.
    while (!frozen_ && !heldStatus_.empty()) {
        // Copied and removed before firing, so a handler that freezes, disables or closes changes
        // the queue safely between updates.
        const RelayValues values = heldStatus_.front();
        heldStatus_.erase(heldStatus_.begin());
        bool open;
        {
            std::lock_guard guard(state_);
            open = deliverable(kRelayStatus, false);
        }
        if (open) fireRelayed(kRelayStatus, values, 0);
    }
}

void COposControl::relayFromServiceObject(RelayKind kind, const RelayValues& values, LParam lParam,
                                          const RelayTexts& texts, const std::function<void()>& fireDirect) {
    EventRelay& r = relays_.at(kind);
    // The owner thread is the one that last opened the control successfully.
    const bool ownerThread = currentThreadId() == ownerThread_;
    if (ownerThread) {
        // Fired at once, without the slot: the owner thread never waits for a sender lock, since another
        // thread's sender of the same kind may be waiting for this thread to pump its messages.
        bool open;
        {
            std::lock_guard guard(state_);
            open = deliverable(kind, true);
        }
        if (!open) {
            // The closed text is traced and the callback is dropped.
            trace_.line("%s", texts.closed);
            return;
        }
        trace_.verboseLine(texts.direct, values.first, values.second, values.third);
        fireDirect();
        trace_.verboseLine("%s", texts.directReturned);
        return;
    }
    // Senders of one kind on other threads go one at a time, since each kind has a single slot.
    std::lock_guard sender(r.senderLock());
    Hwnd target = 0;
    {
        std::lock_guard guard(state_);
        // A slot is stored only when the callback is deliverable and a window exists to post to.
        if (deliverable(kind, false) && window_) {
            target = window_;
            r.store(values);  // under the state lock: Release and Close see it
        }
    }
    if (!target) {
        trace_.line("%s", texts.closed);
        return;
    }
    if (texts.postingAlways)
        trace_.line(texts.posting, values.first, values.second, values.third);
    else
        trace_.verboseLine(texts.posting, values.first, values.second, values.third);
    // wParam carries the relay kind, which FireEventMsg uses to find the slot; if posting fails
    // the slot is emptied and the sender returns without waiting.
    if (!postMessage(target, relayMessage_, static_cast<WParam>(kind), lParam)) {
        r.drop();
        return;
    }
    // Waits until the owner thread has finished with the slot.
    r.wait();
    trace_.verboseLine("%s", texts.posted);
}

LResult COposControl::FireEventMsg(WParam wParam, LParam lParam) {
    trace_.line("FireEventMsg(%d, %d) Entered", static_cast<int>(wParam), static_cast<int>(lParam));
    // Unknown kinds are traced and answered with 1 without firing.
    auto found = relays_.find(static_cast<int>(wParam));
    if (found != relays_.end()) {
        EventRelay& r = found->second;
        RelayValues values;
        bool open = false;
        bool pending = false;
        {
            std::lock_guard guard(state_);
            open = deliverable(found->first, false);
            // The slot is taken or dropped under state_, the same lock Close and Release use, so a
            // relay is either taken here or dropped there, never both.
            if (open)
                pending = r.take(values);
            else
                r.drop();
        }
        // With nothing pending, because the slot was dropped after the post, fireFromWindow still
        // writes its trace lines but fires no event.
        if (open) fireFromWindow(static_cast<RelayKind>(wParam), r, pending ? &values : nullptr, lParam);
    }
    trace_.verboseLine("FireEventMsg(%d, %d) Exiting", static_cast<int>(wParam), static_cast<int>(lParam));
    return 1;
}

void COposControl::firedLine(RelayKind kind) {
    if (profile_.firedLineAlways)
        trace_.line("FireEventMsg(%d) Event fired and returned", static_cast<int>(kind));
    else
        trace_.verboseLine("FireEventMsg(%d) Event fired and returned", static_cast<int>(kind));
}

void COposControl::fireStatusFromWindow(EventRelay& relay, const RelayValues* pending, LParam lParam) {
    // The wParam printed is the status relay kind.
    trace_.line("FireEventMsg(%d, %d) Sending status update event", kRelayStatus, static_cast<int>(lParam));
    if (pending) {
        // A status update carries nothing by reference, so its sender goes on before the handler runs:
        // a handler that disables or closes the device stops the service object's event thread and
        // waits for it, and that thread must not be waiting for this handler in turn.
        relay.finish();
        // Held while frozen, and also while earlier updates are still held, so that they keep
        // arrival order.
        if (frozen_ || !heldStatus_.empty())
            heldStatus_.push_back(*pending);  // delivered in order once the application thaws
        else
            fireRelayed(kRelayStatus, *pending, lParam);
    }
    firedLine(kRelayStatus);
}

void COposControl::fireFromWindow(RelayKind kind, EventRelay& relay, const RelayValues* pending,
                                  LParam lParam) {
    // The slot is still 0 when traced with no pending values.
    if (kind == kRelayDirectIO) {
        trace_.line("FireEventMsg(%d) %d  Sending DirectIO event", kRelayDirectIO,
                    pending ? pending->first : kEmptySlot);
        if (pending) {
            // Fired before finish: the sender keeps waiting until the handler has returned, since
            // the handler may write through the reference and text pointers.
            fireRelayed(kRelayDirectIO, *pending, lParam);
            relay.finish();
        }
        firedLine(kRelayDirectIO);
    } else if (kind == kRelayStatus) {
        fireStatusFromWindow(relay, pending, lParam);
    }
}

void COposControl::fireRelayed(RelayKind kind, const RelayValues& values, LParam) {
    if (kind == kRelayDirectIO) {
        // Arguments go in the order the event declares them; the pointers reference the service
        // object's storage.
        VARIANT args[3] = {};
        args[0].vt = VT_I4;
        args[0].lVal = values.first;
        args[1].vt = VT_BYREF | VT_I4;
        args[1].plVal = values.reference;
        args[2].vt = VT_BYREF | VT_BSTR;
        args[2].pbstrVal = values.text;
        fire(profile_.directIOEvent, args, 3, "Trap caught in call to FireDirectIOEvent from FireEventMsg");
    } else if (kind == kRelayStatus) {
        VARIANT arg{};
        arg.vt = VT_I4;
        arg.lVal = values.first;
        fire(profile_.statusUpdateEvent, &arg, 1,
             "Trap caught in call to FireStatusUpdateEvent from FireEventMsg");
    }
}

void COposControl::fire(DISPID event, VARIANT* args, uint32_t count, const char* trapText) {
    // Every connected sink is called; a failing one is traced and the loop goes on to the rest.
    for (const ComPtr<IDispatch>& sink : events_.sinks()) {
        Variant ignored;
        if (FAILED(dispatchCall(sink.get(), event, DISPATCH_METHOD, args, count, &ignored)))
            trace_.trap(trapText);
    }
}

}  // namespace opos
