/*
 * Implements the cash drawer service object: the OPOS properties and methods the control object
 * calls, and the decoding of the status bytes the link delivers on the port's thread. Most state
 * lives in events (enabled, frozen, power notify, drawer open and closed, status received, status
 * pulse), which any thread tests without a lock. The last status byte, its count and the event
 * thread reference are guarded by statusLock_. OpenService creates the link and the event thread,
 * waits for a first status and makes the claim objects; Close takes these down, and a failed open
 * goes through Close too. Status bytes queue updates on the event thread only while the device is
 * enabled.
 */
#include "opos/cashdrawer/CZUNCashDrawer.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "opos/cashdrawer/CInteractiveHealthDlg.h"
#include "opos/cashdrawer/DrawerStatusByte.h"
#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/ServiceObjectTrace.h"
#include "opos/common/TraceSwitches.h"
#include "platform/base/Beep.h"
#include "platform/base/Clock.h"
#include "platform/registry/Registry.h"

namespace opos {

using namespace plat;

namespace {

// How long OpenService, the level-1 health check and OpenDrawer wait for the drawer's answer, in
// milliseconds.
constexpr uint32_t kDrawerAnswerMs = 4000;
constexpr const char* kOposClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer";
// The longest registry text readNumber accepts, in characters.
constexpr size_t kRegistryText = 260;

const char* boolText(bool b) {
    return b ? "TRUE" : "FALSE";
}

// Tests the event with a zero timeout: true when it is set, without waiting.
bool isSet(Handle event) {
    return waitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A device name comes from the application: before it names a shared object, every character that
// could reach another name ('\', '/', '.', '~' and controls) is escaped as ~XX. (The registry key is
// named by the name itself: a registry path cannot leave the OPOS class key.)
std::string escapedDeviceName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Example: "a.b" becomes "a~2Eb" and a tab becomes "~09"; since '~' itself is escaped, two
        // different names never escape to the same text.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == '.' || c == '~') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "~%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A registry value as text of at most 260 characters, read as a decimal number.
bool readNumber(Handle key, const char* name, int32_t& out) {
    std::string text;
    // Fails on a value that is absent, a read error, or text longer than 260 characters.
    if (regQueryString(key, name, text) != 0 || text.size() > kRegistryText) return false;
    // atoi gives 0 for text that is not a number and stops at the first non-digit, so "9600baud"
    // reads as 9600.
    out = static_cast<int32_t>(std::atoi(text.c_str()));
    return true;
}

}  // namespace

// Counts the instances alive in the process: the constructor adds one and the destructor takes one
// away.
std::atomic<int>& CZUNCashDrawer::liveInstances() {
    static std::atomic<int> live{0};
    return live;
}

CZUNCashDrawer::CZUNCashDrawer(IUnknown* outer) : ComObject(outer) {
    ++liveInstances();
    // drawerClosed_ is the one event created set, and statusPulse_ the one that resets itself when
    // a wait takes it, so each pulse wakes a single waiter.
    createEvent(nullptr, true, true, drawerClosed_);
    createEvent(nullptr, true, false, deviceEnabled_);
    createEvent(nullptr, true, false, drawerOpen_);
    createEvent(nullptr, true, false, freeze_);
    createEvent(nullptr, true, false, powerNotify_);
    createEvent(nullptr, true, false, statusReceived_);
    createEvent(nullptr, false, false, statusPulse_);
    // A new instance reads as closed until OpenService succeeds.
    SetResultCodes(OPOS_E_CLOSED, 0);
    SetFreezeEvents(0);
    SetBinaryConversion(0);
}

CZUNCashDrawer::~CZUNCashDrawer() {
    // Anything still open, even from a failed open, goes through Close, which stops the link and
    // the event thread before the handles below are closed.
    if (state_ != OPOS_S_CLOSED || link_ || eventThread_) {
        int32_t ignored = 0;
        Close(&ignored);
    }
    for (Handle h :
         {drawerClosed_, deviceEnabled_, drawerOpen_, freeze_, powerNotify_, statusReceived_, statusPulse_})
        if (h != kNullHandle) closeHandle(h);
    claim_.close();
    --liveInstances();
}

void* CZUNCashDrawer::findInterface(const IID& iid) {
    // Both IDs hand out the ICashDrawer pointer, so the dispatch interface the control object
    // calls is the drawer's own.
    if (iid == ICashDrawer::kIid || iid == IDispatch::kIid) return static_cast<ICashDrawer*>(this);
    return nullptr;
}

// ---- internal state ----

void CZUNCashDrawer::SetResultCodes(int32_t code, int32_t extended) {
    SO_VERBOSE("SetResultCodes(%i, %i)", code, extended);
    resultCode_ = code;
    // The extended code is kept only with OPOS_E_EXTENDED; any other code clears it, e.g.
    // (OPOS_E_ILLEGAL, 3) stores 0.
    resultCodeExtended_ = code == OPOS_E_EXTENDED ? extended : 0;
}

int32_t CZUNCashDrawer::SetBinaryConversion(int32_t value) {
    SO_TRACE("SetBinaryConversion(%i)", value);
    int32_t result = OPOS_E_ILLEGAL;
    // Accepts 0, 1 or 2; any other value leaves the setting as it was and records OPOS_E_ILLEGAL.
    if (value >= 0 && value <= 2) {
        binaryConversion_ = value;
        result = OPOS_SUCCESS;
    }
    SO_TRACE("SetBinaryConversion(%i)  Returning %i", value, result);
    SetResultCodes(result, 0);
    return result;
}

void CZUNCashDrawer::SetDeviceEnabled(int32_t value) {
    SO_TRACE("SetDeviceEnabled(%s)", boolText(value != 0));
    // Read before the change, so that the power update below fires only on the step from disabled
    // to enabled.
    const bool wasEnabled = isSet(deviceEnabled_);
    if (value) {
        setEvent(deviceEnabled_);
        // The worker starts only when events are not frozen; otherwise SetFreezeEvents starts it
        // when they are unfrozen.
        if (const std::shared_ptr<CEventNotificationThread> thread = eventThread_; thread && !isSet(freeze_))
            thread->Start();
        // With power notification on, enabling reports the current power state once, e.g.
        // OPOS_PS_ONLINE when the drawer's present bit is set.
        if (GetPowerNotify() == 1 && !wasEnabled && eventThread_)
            eventThread_->FireStatusUpdate(GetPowerState());
    } else {
        resetEvent(deviceEnabled_);
        if (const std::shared_ptr<CEventNotificationThread> thread = eventThread_) {
            // Under the status lock: a status byte decoded meanwhile on the port's thread has either
            // queued its updates before this, or finds the device disabled and queues none, so nothing
            // waits in the queue for the next enable. Discarded before the stop too, since the stop's
            // wait may run a handler that enables again: its worker must find only what came after.
            {
                std::lock_guard guard(statusLock_);
                thread->ClearQueue();
            }
            thread->Stop();
            // Read again after the wait: a handler run there may have closed the device (the thread
            // object is no longer the instance's) or enabled it again (the stop then left a fresh
            // worker running, whose updates stay).
            if (eventThread_ == thread && !isSet(deviceEnabled_)) {
                std::lock_guard guard(statusLock_);
                thread->ClearQueue();
            }
        }
    }
}

void CZUNCashDrawer::SetFreezeEvents(int32_t value) {
    SO_TRACE("SetFreezeEvents(%s)", boolText(value != 0));
    // Freezing suspends the worker but keeps its queue; unfreezing restarts it only if the device
    // is enabled, and otherwise SetDeviceEnabled starts it later.
    if (value) {
        setEvent(freeze_);
        if (const std::shared_ptr<CEventNotificationThread> thread = eventThread_) thread->Suspend();
    } else {
        resetEvent(freeze_);
        if (const std::shared_ptr<CEventNotificationThread> thread = eventThread_;
            thread && isSet(deviceEnabled_))
            thread->Start();
    }
}

int32_t CZUNCashDrawer::SetPowerNotify(int32_t value) {
    SO_TRACE("SetPowerNotify(%i)", value);
    int32_t result = OPOS_E_ILLEGAL;
    // Allowed only while disabled and only for 0 or 1; anything else returns OPOS_E_ILLEGAL and
    // leaves the setting. Unlike the other setters, it does not touch the result codes.
    if (!isSet(deviceEnabled_) && (value == 0 || value == 1)) {
        if (value)
            setEvent(powerNotify_);
        else
            resetEvent(powerNotify_);
        result = OPOS_SUCCESS;
    }
    SO_TRACE("SetPowerNotify(%i)  Returning %i", value, result);
    return result;
}

bool CZUNCashDrawer::GetDeviceEnabled() {
    const bool enabled = isSet(deviceEnabled_);
    SO_TRACE("GetDeviceEnabled()  Returning %s", boolText(enabled));
    return enabled;
}

bool CZUNCashDrawer::GetFreezeEvents() {
    const bool frozen = isSet(freeze_);
    SO_TRACE("GetFreezeEvents()  Returning %s", boolText(frozen));
    return frozen;
}

int32_t CZUNCashDrawer::GetPowerNotify() {
    const int32_t on = isSet(powerNotify_) ? 1 : 0;
    SO_TRACE("GetPowerNotify()  Returning %i", on);
    return on;
}

int32_t CZUNCashDrawer::GetPowerState() {
    int32_t state = OPOS_PS_UNKNOWN;
    // Unknown unless power notification is on and the device is enabled; in that case the drawer's
    // present bit decides between online and off.
    if (isSet(powerNotify_) && isSet(deviceEnabled_)) {
        std::lock_guard guard(statusLock_);
        state = (lastStatusByte_ & drawerBits(drawerNumber_).present) ? OPOS_PS_ONLINE : OPOS_PS_OFF;
    }
    SO_TRACE("GetPowerState()  Returning %i", state);
    return state;
}

bool CZUNCashDrawer::DrawerIsOpen() {
    // A disabled device never reports open, whatever the last status byte said.
    const bool open = isSet(deviceEnabled_) && isSet(drawerOpen_);
    SO_VERBOSE("DrawerIsOpen() = %s", boolText(open));
    return open;
}

bool CZUNCashDrawer::DrawerIsPresent(std::optional<uint8_t> status) {
    // Uses the given byte or, when none is given, the last one received.
    const uint8_t b = status ? *status : lastStatusByte_;
    const bool present = (b & drawerBits(drawerNumber_).present) != 0;
    SO_TRACE("DrawerIsPresent(...)  Returning %s", boolText(present));
    return present;
}

// Counts every accepted status byte; the health dialog compares it with its poll mark.
uint32_t CZUNCashDrawer::StatusBytesReceived() {
    std::lock_guard guard(statusLock_);
    return statusBytesReceived_;
}

uint8_t CZUNCashDrawer::GetStatusByte() {
    uint8_t b;
    {
        std::lock_guard guard(statusLock_);
        b = lastStatusByte_;
    }
    SO_TRACE("GetStatusByte()  Returning %#x", b);
    return b;
}

bool CZUNCashDrawer::IsClaimedElsewhere() {
    // Without claim objects (never opened) nobody can hold this instance's device; a holder that died
    // holds nothing.
    const bool elsewhere = !claimed_ && claim_.heldElsewhere();
    SO_TRACE("IsClaimedElsewhere()  Returning %s", boolText(elsewhere));
    return elsewhere;
}

void CZUNCashDrawer::SetStatusByte(uint8_t now) {
    SO_TRACE("SetStatusByte(%#x)", now);
    {
        std::lock_guard guard(statusLock_);
        setStatusByteLocked(now);
    }
    SO_TRACE("SetStatusByte(...)  Returning");
}

void CZUNCashDrawer::setStatusByteLocked(uint8_t now) {
    // Called with statusLock_ held; a byte that isStatusByte rejects changes nothing, not even the
    // count or the pulse.
    const uint8_t last = lastStatusByte_;
    // statusReceived_ acts as a switch: while it is unset, the next accepted byte only sets it
    // (the answer OpenService and the health check wait for) and queues no updates; once it is
    // set, each byte queues its updates.
    const bool eventsOn = isSet(statusReceived_);
    if (isStatusByte(now)) {
        const DrawerBits bits = drawerBits(drawerNumber_);
        const bool enabled = GetDeviceEnabled();
        const StatusChange change =
            compareStatusBytes(last, now, drawerNumber_, enabled, GetPowerNotify() == 1);
        SO_VERBOSE("SetStatusByte(...) FireDrawerOpen = %i,  FireDrawerClosed = %i", change.fireOpen,
                   change.fireClosed);
        SO_VERBOSE("SetStatusByte(...)  FirePowerNoitfy = %i", change.firePower);
        SO_VERBOSE("SetStatusByte(...)  LastStatusByte = %#x, CurrentStatusByte = %#x", last, now);
        lastStatusByte_ = now;
        ++statusBytesReceived_;
        // The event of the old state is reset before the one of the new state is set: a waiter woken by
        // the new state (OpenDrawer) never finds the old one still standing.
        if (presentAndClosed(now, bits)) {
            resetEvent(drawerOpen_);
            setEvent(drawerClosed_);
            SO_VERBOSE("SetStatusByte(...) Drawer Closed");
        } else {
            resetEvent(drawerClosed_);
            setEvent(drawerOpen_);
            SO_VERBOSE("SetStatusByte(...) Drawer Opened");
        }
        SO_VERBOSE("SetStatusByte(...)  EnableEvents = %i", eventsOn);
        if (eventsOn) {
            // Enabled when the byte was compared, the device may have been disabled since: the disable
            // clears the queue under this lock, so only a device still enabled gets the updates.
            if (eventThread_ && isSet(deviceEnabled_))
                for (int32_t update : change.updates) eventThread_->FireStatusUpdate(update);
        } else {
            setEvent(statusReceived_);
        }
        // Every accepted byte pulses, whether or not it changed anything; the dialog's watcher
        // waits on this.
        setEvent(statusPulse_);
    }
}

// ---- properties ----

HRESULT CZUNCashDrawer::GetPropertyNumber(int32_t index, int32_t* value) {
    SO_TRACE("GetPropertyNumber(%i)", index);
    // A null out pointer returns E_POINTER before any property is read.
    if (!value) {
        SO_TRACE("GetPropertyNumber(%i) Returning", index);
        SO_VERBOSE("GetPropertyNumber(%i) Returning %#x", index, static_cast<unsigned>(E_POINTER));
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    switch (index) {
        case PIDX_Claimed:
            *value = claimed_;
            break;
        case PIDX_DeviceEnabled:
            *value = GetDeviceEnabled() ? 1 : 0;
            break;
        case PIDX_FreezeEvents:
            *value = GetFreezeEvents() ? 1 : 0;
            break;
        case PIDX_ResultCode:
            *value = resultCode_;
            break;
        case PIDX_ResultCodeExtended:
            *value = resultCodeExtended_;
            break;
        case PIDX_ServiceObjectVersion:
            *value = kServiceObjectVersion;
            break;
        case PIDX_State:
            *value = state_;
            break;
        case PIDX_BinaryConversion:
            *value = binaryConversion_;
            break;
        case PIDX_PowerNotify:
            *value = GetPowerNotify();
            break;
        case PIDX_PowerState:
            *value = GetPowerState();
            break;
        // Fixed capability values, not read from the drawer.
        case PIDX_CapPowerReporting:
            *value = 2;
            break;
        case PIDXCash_DrawerOpened:
            *value = DrawerIsOpen() ? 1 : 0;
            break;
        case PIDXCash_CapStatus:
            *value = 1;
            break;
        default:
            // An unknown index leaves *value as it was (the trace below still prints it) and
            // returns E_INVALIDARG.
            hr = E_INVALIDARG;
    }
    SO_TRACE("GetPropertyNumber(%i) Returning %i", index, *value);
    SO_VERBOSE("GetPropertyNumber(%i) Returning %#x", index, static_cast<unsigned>(hr));
    return hr;
}

HRESULT CZUNCashDrawer::SetPropertyNumber(int32_t index, int32_t value) {
    SO_TRACE("SetPropertyNumber(%i, %i)", index, value);
    HRESULT hr = S_OK;
    switch (index) {
        case PIDX_DeviceEnabled:
            SetDeviceEnabled(value != 0);
            break;
        case PIDX_FreezeEvents:
            SetFreezeEvents(value != 0);
            break;
        case PIDX_ResultCode:
            // Setting ResultCode directly also clears the extended code; no range check is made.
            resultCode_ = value;
            resultCodeExtended_ = 0;
            break;
        case PIDX_BinaryConversion:
            // The OPOS outcome goes to the result code, but the HRESULT stays S_OK even for an
            // illegal value.
            SetBinaryConversion(value);
            break;
        case PIDX_PowerNotify:
            // Ignored while enabled, and still returns S_OK.
            if (!GetDeviceEnabled()) SetPowerNotify(value);
            break;
        default:
            hr = E_INVALIDARG;
    }
    SO_TRACE("SetPropertyNumber(%i, %i)  Returning", index, value);
    SO_VERBOSE("SetPropertyNumber(%i, %i)  Returning hr = %#x", index, value, static_cast<unsigned>(hr));
    return hr;
}

HRESULT CZUNCashDrawer::GetPropertyString(int32_t index, BSTR* text) {
    SO_TRACE("GetPropertyString(%i)", index);
    if (!text) {
        SO_VERBOSE("GetPropertyString(%i) Returning hr = %#x", index, static_cast<unsigned>(E_POINTER));
        return E_POINTER;
    }
    std::string value;
    switch (index) {
        case PIDX_CheckHealthText:
            value = checkHealthText_;
            break;
        case PIDX_DeviceDescription:
            value = deviceName_ + "- ZUN Trellan Cash Drawer";
            break;
        case PIDX_DeviceName:
            // Returns only the first 31 characters of the name.
            value = deviceName_.substr(0, 31);
            break;
        case PIDX_ServiceObjectDescription:
            value = "ZUN Trellan 820 Cash Drawer OPOS Service Object";
            break;
        default:
            // An unknown index still returns S_OK, with this error text as the value.
            value = "[ERROR] - Invalid GetPropertyString PropIndex";
    }
    *text = bstrFromAnsi(value);
    SO_TRACE("GetPropertyString(%i) Returning %s.", index, value.c_str());
    // A null BSTR from the conversion is reported as E_OUTOFMEMORY.
    const HRESULT hr = *text ? S_OK : E_OUTOFMEMORY;
    SO_VERBOSE("GetPropertyString(%i) Returning hr = %#x", index, static_cast<unsigned>(hr));
    return hr;
}

HRESULT CZUNCashDrawer::SetPropertyString(int32_t index, BSTR value) {
    // Accepts every index and changes nothing.
    SO_TRACE("SetPropertyString(%i, \"%s\") with NO effect.", index, bstrToAnsi(value).c_str());
    return S_OK;
}

// ---- methods ----

HRESULT CZUNCashDrawer::OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pIDispatch,
                                    int32_t* plRetVal) {
    // Re-reads the trace settings on each open.
    evaluateServiceObjectTrace(soLog(), soVerboseFlag());
    const std::string deviceClass = bstrToAnsi(DeviceClass);
    const std::string name = bstrToAnsi(DeviceName);
    SO_TRACE("OpenService(\"%s\",\"%s\")", deviceClass.c_str(), name.c_str());
    // An open instance keeps its device: a second open is refused and changes nothing.
    if (state_ != OPOS_S_CLOSED) {
        if (plRetVal) *plRetVal = OPOS_E_ILLEGAL;
        SO_TRACE("OpenService(...) Returning %i", OPOS_E_ILLEGAL);
        // With a null plRetVal, the refusal shows only as E_POINTER.
        return plRetVal ? S_OK : E_POINTER;
    }
    // The name is stored before the pointer check; a later open overwrites it.
    deviceName_ = name;
    if (!pIDispatch || !plRetVal) return E_POINTER;

    const int32_t result = openService(deviceClass, pIDispatch);
    SO_TRACE("OpenService(...) Returning %i", result);
    // Any failure goes through Close, which undoes whatever openService had reached (link, event
    // thread, claim) and sets the closed state again.
    if (result != OPOS_SUCCESS) {
        int32_t ignored = 0;
        Close(&ignored);
    }
    *plRetVal = result;
    SO_VERBOSE("OpenService(...) Returning hr = %#x", static_cast<unsigned>(S_OK));
    return S_OK;
}

int32_t CZUNCashDrawer::openService(const std::string& deviceClass, IDispatch* sink) {
    // Checks run in this order, so an empty name gives OPOS_E_NOEXIST even with a wrong class; the
    // class must equal "CashDrawer" exactly, case included.
    if (deviceName_.empty()) return OPOS_E_NOEXIST;
    if (deviceClass != "CashDrawer") return OPOS_E_NOSERVICE;
    Handle key = kNullHandle;
    // The device's key is the class key with the device name appended as one more level.
    if (regOpenKey(HKEY_LOCAL_MACHINE, std::string(kOposClassKey) + "\\" + deviceName_, key) != 0)
        return OPOS_E_NOEXIST;
    // Closes the key on every return below, the failure returns included.
    struct KeyCloser {
        Handle k;
        ~KeyCloser() { regCloseKey(k); }
    } closer{key};

    int32_t port = 0, baud = 0;
    // Both settings must read; a value that is absent or too long fails the open.
    if (!readNumber(key, "ComPort", port) || !readNumber(key, "BaudRate", baud)) return OPOS_E_FAILURE;

    ComPtr<IDispatch> link;
    if (FAILED(createComObject<CCashDrawerCommunications>(nullptr, IDispatch::kIid, link.putVoid())))
        return OPOS_E_FAILURE;
    link_ = static_cast<CCashDrawerCommunications*>(link.get());
    // Makes this instance the owner that receives the link's decoded status bytes.
    link_->StartLink(this);
    // Made before the port opens; it only holds the sink, and its worker starts when the device is
    // enabled.
    eventThread_ = std::make_shared<CEventNotificationThread>(sink);

    SO_VERBOSE("OpenService(...)  Port = %i, BaudRate = %i", port, baud);
    // OpenPort returns 0 on failure.
    if (!link_->OpenPort(port, baud)) return OPOS_E_FAILURE;

    int32_t drawer = 0;
    // Read only after the port is open; if it fails, Close closes the port again.
    if (!readNumber(key, "CashDrawerNumber", drawer)) return OPOS_E_FAILURE;
    drawerNumber_ = drawer;
    SO_VERBOSE("OpenService(...) DrawerNumber = %i", drawerNumber_);

    {
        std::lock_guard guard(statusLock_);
        // Cleared under the lock together with the reset of statusReceived_, so only a byte
        // decoded after this point can satisfy the wait below.
        lastStatusByte_ = 0;
        resetEvent(statusReceived_);
    }
    if (!link_->RequestStatus()) {
        SO_TRACE("OpenService(...) Unable to communicate with drawer.");
        return OPOS_E_NOHARDWARE;
    }
    // Waits up to 4000 ms; the first accepted byte after the reset sets the event.
    if (waitForSingleObject(statusReceived_, kDrawerAnswerMs) != WAIT_OBJECT_0) {
        SO_TRACE("OpenService(...) Microcontroller failed to respond.");
        return OPOS_E_NOHARDWARE;
    }
    {
        std::lock_guard guard(statusLock_);
        const DrawerBits bits = drawerBits(drawerNumber_);
        // The drawer's present bit must be set in the answer, otherwise OPOS_E_NOHARDWARE.
        if (!(lastStatusByte_ & bits.present)) {
            SO_TRACE("OpenService(...)  No Hardware Present");
            return OPOS_E_NOHARDWARE;
        }
        // Sets drawerOpen_ from the answer when its open bit is set.
        if (lastStatusByte_ & bits.open) setEvent(drawerOpen_);
    }

    // Resets the properties for the new session; SetDeviceEnabled(0) also clears and stops the
    // event thread.
    SetBinaryConversion(0);
    SetDeviceEnabled(0);
    SetFreezeEvents(0);
    state_ = OPOS_S_IDLE;
    claimed_ = 0;
    checkHealthText_ = "[Error]";

    // A re-open makes its claim objects anew for the new name.
    claim_.close();
    // The trace prints each claim object's name as this escaped name with its suffix, e.g.
    // "a~2Eb_SHARED_OPOS_MUTEX" for "a.b".
    const std::string escaped = escapedDeviceName(deviceName_);
    const uint32_t semaphoreError = claim_.openSemaphore(escaped);
    SO_VERBOSE("OpenService(...) Claim Semaphore h=%#x name=%s", static_cast<unsigned>(claim_.semaphore()),
               (escaped + "_SHARED_OPOS_SEMAPHORE").c_str());
    if (semaphoreError != 0) {
        SO_TRACE("OpenService(...) Claim object %s.", claim_.failure().c_str());
        return OPOS_E_FAILURE;
    }
    bool existed = true;
    const uint32_t mutexError = claim_.openMutex(escaped, &existed);
    SO_VERBOSE("OpenService(...) Claimed Mutex h=%#x name=%s", static_cast<unsigned>(claim_.mutex()),
               (escaped + "_SHARED_OPOS_MUTEX").c_str());
    if (mutexError != 0) {
        SO_TRACE("OpenService(...) Claim object %s.", claim_.failure().c_str());
        return OPOS_E_FAILURE;
    }

    // existed comes back from openMutex; when it is false and the answer shows status reporting
    // off, the drawer is told to toggle reporting on.
    if (!existed && !(lastStatusByte_ & kStatusReporting)) {
        SO_VERBOSE("OpenService(...) Toggle status on.");
        link_->ToggleStatusReporting();
    }
    return OPOS_SUCCESS;
}

HRESULT CZUNCashDrawer::Close(int32_t* plRetVal) {
    SO_TRACE("Close()");
    // The link and the event thread leave the instance before the event thread's stop, whose wait keeps
    // this thread's messages flowing: a handler run there finds neither. An outer call still waiting on
    // the event thread holds it until that wait is over.
    if (const ComPtr<CCashDrawerCommunications> link = std::exchange(link_, {})) link->ClosePort();
    {
        // Taken out under statusLock_ and stopped outside it, so the stop's wait never holds the
        // lock the port's thread needs.
        std::shared_ptr<CEventNotificationThread> thread;
        {
            // The port's thread reads the reference under this lock as it queues updates.
            std::lock_guard guard(statusLock_);
            thread = std::exchange(eventThread_, nullptr);
        }
        if (thread) thread->Stop();
    }
    // Only drawerOpen_ is cleared here; drawerClosed_ keeps its last state.
    resetEvent(drawerOpen_);
    // A held claim goes back before claimed_ is cleared.
    if (claimed_) claim_.release();
    claimed_ = 0;
    // With the event thread already gone, these only reset the flags.
    SetDeviceEnabled(0);
    SetFreezeEvents(0);
    SetBinaryConversion(0);
    drawerNumber_ = 0;
    state_ = OPOS_S_CLOSED;
    // The closed code is set and then at once replaced by OPOS_SUCCESS, so Close always reports
    // success.
    SetResultCodes(OPOS_E_CLOSED, 0);
    checkHealthText_.clear();
    deviceName_.clear();
    if (plRetVal) *plRetVal = OPOS_SUCCESS;
    SetResultCodes(OPOS_SUCCESS, 0);
    return S_OK;
}

HRESULT CZUNCashDrawer::Claim(int32_t Timeout, int32_t* plRetValue) {
    SO_TRACE("Claim(%i)", Timeout);
    if (!plRetValue) return E_POINTER;
    int32_t result;
    // Timeout -1 waits forever, 0 or more is milliseconds, and anything below -1 is
    // OPOS_E_ILLEGAL; a claim already held succeeds at once without waiting.
    if (Timeout < -1) {
        result = OPOS_E_ILLEGAL;
    } else if (claimed_) {
        result = OPOS_SUCCESS;
    } else if (!claim_.opened()) {
        result = OPOS_E_CLOSED;  // never opened: there is no device to claim
    } else {
        const uint32_t timeout = Timeout == -1 ? INFINITE : static_cast<uint32_t>(Timeout);
        if (!claim_.claim(timeout)) {
            result = OPOS_E_TIMEOUT;
        } else if (state_ == OPOS_S_CLOSED) {
            // The wait keeps this thread's messages flowing, and a handler run there closed the device:
            // a closed instance would hold the claim until the process ends, so it goes back at once.
            claim_.release();
            result = OPOS_E_CLOSED;
        } else {
            claimed_ = 1;
            result = OPOS_SUCCESS;
        }
    }
    SetResultCodes(result, 0);
    *plRetValue = result;
    SO_TRACE("Claim(%i) Returning %i", Timeout, result);
    SO_VERBOSE("Claim(%i) Returning hr = %#x", Timeout, static_cast<unsigned>(S_OK));
    return S_OK;
}

HRESULT CZUNCashDrawer::Release(int32_t* plRetVal) {
    SO_TRACE("Release()");
    if (!plRetVal) return E_POINTER;
    // Releasing without a claim gives OPOS_E_NOTCLAIMED.
    int32_t result = OPOS_E_NOTCLAIMED;
    if (claimed_) {
        claim_.release();
        result = OPOS_SUCCESS;
    }
    claimed_ = 0;
    SetResultCodes(result, 0);
    *plRetVal = result;
    SO_TRACE("Release() Returning %i", result);
    SO_VERBOSE("Release() Returning hr = %3x", static_cast<unsigned>(S_OK));
    return S_OK;
}

int32_t CZUNCashDrawer::healthCheckInternal() {
    // Reset so that only a byte decoded after it satisfies the wait below.
    resetEvent(statusReceived_);
    const uint64_t start = tickCount64();
    // This local reference keeps the link usable for the request even if Close clears link_
    // meanwhile.
    const ComPtr<CCashDrawerCommunications> link = link_;
    if (!link || !link->RequestStatus()) {
        checkHealthText_ = "Unable to request drawer status.  Health check failed.";
    } else if (waitForSingleObject(statusReceived_, kDrawerAnswerMs) != WAIT_OBJECT_0) {
        checkHealthText_ = "Unable to communicate with the cash drawer.";
    } else {
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "  Response Time = %i ms.",
                      static_cast<int>(tickCount64() - start));
        // Example: an answer after 120 ms gives "Drawer is present.  Response Time = 120 ms."
        checkHealthText_ =
            std::string(DrawerIsPresent() ? "Drawer is present." : "Drawer is not present.") + elapsed;
    }
    // Always returns OPOS_SUCCESS; the outcome shows only in CheckHealthText.
    return OPOS_SUCCESS;
}

HRESULT CZUNCashDrawer::CheckHealth(int32_t Level, int32_t* plRetVal) {
    SO_TRACE("CheckHealth(%i)", Level);
    if (!plRetVal) return E_POINTER;
    int32_t result;
    // Checks in order: enabled, then claimed elsewhere, then the level; levels 1 to 3 are known
    // and any other gives OPOS_E_ILLEGAL.
    if (!GetDeviceEnabled()) {
        result = OPOS_E_DISABLED;
    } else if (IsClaimedElsewhere()) {
        result = OPOS_E_CLAIMED;
    } else if (Level == 1) {
        result = healthCheckInternal();
    } else if (Level == 2) {
        checkHealthText_ = "External health checks are unsupported.";
        result = OPOS_E_ILLEGAL;
    } else if (Level == 3) {
        // The dialog's own result is not used.
        runInteractiveHealthCheck(*this);
        if (state_ == OPOS_S_CLOSED) {
            // The dialog's loop serves the application's messages, and a handler run there closed the
            // device: the check answers as a closed device does.
            result = OPOS_E_CLOSED;
        } else {
            checkHealthText_ = "Interactive health check completed.";
            result = OPOS_SUCCESS;
        }
    } else {
        result = OPOS_E_ILLEGAL;
    }
    SetResultCodes(result, 0);
    *plRetVal = result;
    SO_TRACE("CheckHealth(%i)  Returning %i", Level, result);
    SO_VERBOSE("CheckHealth(%i)  Returning hr = %#x.", Level, static_cast<unsigned>(S_OK));
    return S_OK;
}

HRESULT CZUNCashDrawer::DirectIO(int32_t Command, int32_t*, BSTR*, int32_t* plRetVal) {
    SO_TRACE("DirectIO( %i, ..., ...)", Command);
    if (!plRetVal) return E_POINTER;
    // Every command is refused with OPOS_E_ILLEGAL, and the data arguments are not touched.
    SetResultCodes(OPOS_E_ILLEGAL, 0);
    *plRetVal = OPOS_E_ILLEGAL;
    SO_TRACE("DirectIO( %i, ..., ...)  Returning %i", Command, OPOS_E_ILLEGAL);
    SO_VERBOSE("DirectIO( %i, ..., ...)  Returning hr = %#x", Command, static_cast<unsigned>(S_OK));
    return S_OK;
}

HRESULT CZUNCashDrawer::COFreezeEvents(int8_t Freeze, int32_t* plRetVal) {
    SO_TRACE("COFreezeEvents(%s)", boolText(Freeze != 0));
    if (!plRetVal) return E_POINTER;
    // Same as setting FreezeEvents, and it reports OPOS_SUCCESS through plRetVal.
    SetFreezeEvents(Freeze != 0);
    *plRetVal = OPOS_SUCCESS;
    SO_TRACE("COFreezeEvents(...)  Returning %i", OPOS_SUCCESS);
    SO_VERBOSE("COFreezeEvents(...)  Returning hr = %#x", static_cast<unsigned>(S_OK));
    return S_OK;
}

HRESULT CZUNCashDrawer::OpenDrawer(int32_t* lpRetVal) {
    SO_TRACE("OpenDrawer()");
    if (!lpRetVal) return E_POINTER;
    int32_t result;
    // Checks in order: enabled, present, not claimed elsewhere, then the command; the first check
    // that fails decides the code.
    if (!GetDeviceEnabled())
        result = OPOS_E_DISABLED;
    else if (!DrawerIsPresent())
        result = OPOS_E_NOHARDWARE;
    else if (IsClaimedElsewhere())
        result = OPOS_E_CLAIMED;
    else if (!link_ || !link_->SendOpenDrawer(drawerNumber_))
        result = OPOS_E_FAILURE;
    else
        result = waitForSingleObject(drawerOpen_, kDrawerAnswerMs) == WAIT_OBJECT_0 ? OPOS_SUCCESS
                                                                                    : OPOS_E_TIMEOUT;
    SetResultCodes(result, 0);
    *lpRetVal = result;
    SO_TRACE("OpenDrawer() Returning %i", result);
    SO_VERBOSE("OpenDrawer() Returning hr=%#x", static_cast<unsigned>(S_OK));
    return S_OK;
}

uint32_t CZUNCashDrawer::beeperThread(int32_t frequency, int32_t duration, int32_t delay) {
    SO_TRACE("BeeperThreadProc()  Entered.");
    // A beep and the pause after it are sat out whole; the drawer is looked at between them. Without a
    // speaker (or at a frequency the speaker cannot give) a beep is its duration of quiet.
    while (!isSet(drawerClosed_)) {
        if (frequency)
            SO_TRACE("BeeperThreadProc()  Beeping.");
        else
            SO_TRACE("BeeperThreadProc()  Frequency == 0, so just sleeping.");
        // A frequency of 0 or less, or a beep that fails, sleeps for the duration instead.
        if (frequency <= 0 || !plat::Beep(static_cast<uint32_t>(frequency), static_cast<uint32_t>(duration)))
            sleepMs(static_cast<uint32_t>(duration));
        // The pause is skipped when the drawer closed during the beep.
        if (!isSet(drawerClosed_)) sleepMs(static_cast<uint32_t>(delay));
    }
    SO_TRACE("BeeperThreadProc()  Exiting");
    return 0;
}

HRESULT CZUNCashDrawer::WaitForDrawerClose(int32_t BeepTimeout, int32_t BeepFrequency, int32_t BeepDuration,
                                           int32_t BeepDelay, int32_t* plRetVal) {
    SO_TRACE("WaitForDrawerClose(%i, %i, %i, %i)", BeepTimeout, BeepFrequency, BeepDuration, BeepDelay);
    if (!plRetVal) return E_POINTER;
    int32_t result = OPOS_SUCCESS;
    int32_t extended = 0;
    // The first bad argument sets the extended code: 1 for timeout, 2 for frequency, 3 for
    // duration, 4 for delay; a frequency of 20 gives 2, while 0 is allowed and means silence.
    if (BeepTimeout < 0)
        extended = 1;
    else if (BeepFrequency != 0 && (BeepFrequency < 37 || BeepFrequency > 32767))
        extended = 2;
    else if (BeepDuration < 0)
        extended = 3;
    else if (BeepDelay < 0)
        extended = 4;
    if (extended) {
        result = OPOS_E_EXTENDED;
    } else if (!GetDeviceEnabled()) {
        result = OPOS_E_DISABLED;
    } else if (IsClaimedElsewhere()) {
        result = OPOS_E_CLAIMED;
    } else if (waitForSingleObject(drawerClosed_, static_cast<uint32_t>(BeepTimeout)) != WAIT_OBJECT_0) {
        Handle beeper = kNullHandle;
        if (createThread([=, this] { return beeperThread(BeepFrequency, BeepDuration, BeepDelay); }, false,
                         beeper) == 0) {
            waitForSingleObject(beeper, INFINITE);
            closeHandle(beeper);
        }
    }
    // The extended code is kept only with OPOS_E_EXTENDED, so a drawer that closed late still
    // reports OPOS_SUCCESS.
    SetResultCodes(result, extended);
    *plRetVal = result;
    SO_TRACE("WaitForDrawerClose(%i, %i, %i, %i)  Returning %i", BeepTimeout, BeepFrequency, BeepDuration,
             BeepDelay, result);
    SO_VERBOSE("WaitForDrawerClose(%i, %i, %i, %i)  Returning hr=%#x", BeepTimeout, BeepFrequency,
               BeepDuration, BeepDelay, static_cast<unsigned>(S_OK));
    return S_OK;
}

}  // namespace opos
