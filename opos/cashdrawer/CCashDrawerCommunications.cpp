/*
 * Drives a cash drawer through a serial port COM object from one worker thread, and passes bytes
 * the port receives back to a status owner. StartLink creates the events and the link thread.
 * OpenPort, Write and ClosePort each put one command and its arguments in shared fields, signal
 * the thread and block until it reports done, so commands run one at a time and their arguments
 * stay valid while used. The same object is connected to the port as its event sink, and Invoke
 * forwards each received byte to the owner once the receive gate is open.
 */
#include "opos/cashdrawer/CCashDrawerCommunications.h"

#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/SafeArray.h"

namespace opos {

using namespace plat;

CCashDrawerCommunications::CCashDrawerCommunications(IUnknown* outer) : ComObject(outer) {}

// The port is released by the link thread through run before the thread is stopped and joined;
// then each event that was created is closed.
CCashDrawerCommunications::~CCashDrawerCommunications() {
    if (thread_ != kNullHandle) {
        if (port_) run(kClosePort);
        setEvent(stop_);
        waitForSingleObject(thread_, INFINITE);
        closeHandle(thread_);
    }
    for (Handle h : {stop_, request_, done_, receiveGate_})
        if (h != kNullHandle) closeHandle(h);
}

void* CCashDrawerCommunications::findInterface(const IID& iid) {
    // The event interface is answered with the IDispatch pointer, so the port's connection point
    // reaches Invoke.
    if (iid == IDispatch::kIid || iid == IID__ISerialPortEvents) return static_cast<IDispatch*>(this);
    return nullptr;
}

// Returns 1 when all four events and the thread exist, 0 otherwise; events made before a failure
// are left for the destructor. stop_ and receiveGate_ are manual-reset, request_ and done_
// auto-reset.
int CCashDrawerCommunications::StartLink(StatusByteOwner* owner) {
    owner_ = owner;
    if (createEvent(nullptr, true, false, stop_) != 0 || createEvent(nullptr, false, false, request_) != 0 ||
        createEvent(nullptr, false, false, done_) != 0 ||
        createEvent(nullptr, true, false, receiveGate_) != 0)
        return 0;
    return createThread([this] { return linkThread(); }, false, thread_) == 0 ? 1 : 0;
}

int CCashDrawerCommunications::run(Command command) {
    if (thread_ == kNullHandle) return 0;
    command_ = command;
    setEvent(request_);
    // A plain wait: the link thread needs nothing of this one (the component is free-threaded and its
    // bytes go to the owner on its own thread), and nothing of the application's may run here: a call
    // made inside this wait would take the one command slot while the link thread reads it.
    waitForSingleObject(done_, INFINITE);
    return result_;
}

int CCashDrawerCommunications::OpenPort(int32_t portNumber, int32_t baudRate) {
    if (thread_ == kNullHandle) return 0;
    portNumber_ = portNumber;
    baudRate_ = baudRate;
    const int result = run(kOpenPort);
    // The receive gate opens after the first open attempt, whether it succeeded or not, and stays
    // open.
    setEvent(receiveGate_);
    return result;
}

void CCashDrawerCommunications::ClosePort() {
    run(kClosePort);
}

int CCashDrawerCommunications::Write(std::span<const uint8_t> bytes) {
    if (thread_ == kNullHandle) return 0;
    // Only the span is kept; it stays valid because run does not return until the link thread has
    // finished the write.
    writeData_ = bytes;
    return run(kWrite);
}

int CCashDrawerCommunications::RequestStatus() {
    static constexpr uint8_t kRequest[] = {0x06};
    return Write(kRequest);
}

int CCashDrawerCommunications::ToggleStatusReporting() {
    static constexpr uint8_t kToggle[] = {0x1B, 0x06};
    return Write(kToggle);
}

int CCashDrawerCommunications::SendOpenDrawer(int32_t drawerNumber) {
    static constexpr uint8_t kDrawer1[] = {0x07};
    static constexpr uint8_t kDrawer2[] = {0x1B, 0x07};
    // Any drawer number other than 1 gets the second drawer's bytes.
    return drawerNumber == 1 ? Write(kDrawer1) : Write(kDrawer2);
}

uint32_t CCashDrawerCommunications::linkThread() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Handle waits[] = {stop_, request_};
    // Runs a command only when request_ is what woke it; stop_ or any other wait result ends the
    // thread.
    while (waitForMultipleObjects(waits, INFINITE) == WAIT_OBJECT_0 + 1) {
        switch (command_) {
            case kOpenPort:
                openCommand();
                break;
            case kWrite:
                writeCommand();
                break;
            case kClosePort:
                closeCommand();
                break;
        }
        setEvent(done_);
    }
    CoUninitialize();
    return 0;
}

void CCashDrawerCommunications::openCommand() {
    result_ = 0;
    // An already open port leaves result_ at 0, so a second open reports failure.
    if (port_) return;
    ComPtr<ISerialPortFactory> factory;
    if (FAILED(CoCreateInstance(kSerialPortClsid, nullptr, CLSCTX_ALL, ISerialPortFactory::kIid,
                                factory.putVoid())))
        return;
    ComPtr<ISerialPort> port;
    if (FAILED(factory->OpenPort(portNumber_, port.put())) || !port) return;
    uint32_t cookie = kNoCookie;
    // The port is kept only if every setting and the event connection succeed; otherwise the local
    // pointer releases it on return.
    if (FAILED(port->SetBaudRate(baudRate_)) || FAILED(port->SetDataBits(8)) || FAILED(port->SetParity(0)) ||
        FAILED(port->SetStopBits(0)) || FAILED(port->SetReadTimeout(750)) ||
        FAILED(port->SetWriteTimeout(750)) ||
        FAILED(connectConnectionPoint(port.get(), IID__ISerialPortEvents, static_cast<IDispatch*>(this),
                                      cookie)))
        return;
    port_ = std::move(port);
    cookie_ = cookie;
    result_ = 1;
}

void CCashDrawerCommunications::writeCommand() {
    result_ = 0;
    if (!port_) return;
    VARIANT data{};
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = safeArrayFromBytes(writeData_);
    if (!data.parray) return;
    // VariantClear frees the array built above whether or not the write succeeded.
    result_ = SUCCEEDED(port_->Write(data, 1)) ? 1 : 0;
    VariantClear(&data);
}

void CCashDrawerCommunications::closeCommand() {
    // Closing counts as success even when no port is open.
    result_ = 1;
    if (!port_) return;
    disconnectConnectionPoint(port_.get(), IID__ISerialPortEvents, cookie_);
    cookie_ = kNoCookie;
    port_.reset();
}

HRESULT CCashDrawerCommunications::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CCashDrawerCommunications::GetTypeInfo(uint32_t, LCID, const InterfaceInfo**) {
    return E_NOTIMPL;
}

HRESULT CCashDrawerCommunications::GetIDsOfNames(const IID&, const OLECHAR* const*, uint32_t, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT CCashDrawerCommunications::Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params, VARIANT*,
                                          EXCEPINFO*, uint32_t*) {
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (id == kSerialPortLineEvent || id == kSerialPortError) return S_OK;
    if (id != kSerialPortReceived) return DISP_E_MEMBERNOTFOUND;
    // Received bytes are dropped until OpenPort has opened the gate, or when no owner is set; the
    // zero timeout only tests the gate without waiting.
    if (waitForSingleObject(receiveGate_, 0) != WAIT_OBJECT_0 || !owner_) return S_OK;
    const VARIANT& arg = params->rgvarg[0];
    const SAFEARRAY* array = nullptr;
    if (arg.vt == (VT_ARRAY | VT_UI1))
        array = arg.parray;
    else if (arg.vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && arg.byref)
        array = *static_cast<SAFEARRAY**>(arg.byref);
    for (uint8_t b : safeArrayBytes(array)) owner_->SetStatusByte(b);
    return S_OK;
}

}  // namespace opos
