// The frame of an OPOS control object: it binds the service object registered for a device name,
// forwards the application's calls to it and relays the service object's events to the application on
// the thread that opened the control. A control of the frame (LineDisplay, ToneIndicator) gives its
// profile and adds its own members to the dispatch map.
//
// Events from the service object's other threads are relayed through the control's hidden window: the
// sender stores its values in the slot of its kind, posts the relay message and waits until the window
// side has fired the event, so what the application writes through a reference reaches the sender. A
// relay that cannot be delivered (the control is not open and claimed, or has no window, or it is a
// status update that comes after the application disabled the device and before it enables it again)
// is released at once; Release and Close release every pending relay before they call the service
// object, so no service-object thread stays blocked on a relay that will never be fired.
#pragma once

#include <span>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opos/controls/CServiceObjectDriver.h"
#include "opos/controls/ControlInterfaces.h"
#include "opos/controls/ControlProfile.h"
#include "opos/controls/ControlTrace.h"
#include "opos/controls/EventRelay.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMap.h"
#include "platform/ui/Ui.h"

namespace opos {

inline constexpr int32_t kControlObjectVersion = 1004301;
// What an empty event slot holds.
inline constexpr int32_t kEmptySlot = 2989;

// One number property of a control's own, as its table gives it.
struct ControlNumberRow {
    plat::DISPID id;
    std::string_view name;
    plat::VARTYPE vt;
    int32_t index;
    const char* getLabel;
    const char* setLabel;  // null: read-only
};

class COposControl : public plat::ComObject,
                     public plat::IDispatch,
                     public plat::IConnectionPointContainer,
                     public IPersistStreamInit,
                     public IOleControl {
  public:
    VESK_COM_DELEGATE_UNKNOWN

    // IDispatch, from the dispatch map.
    plat::HRESULT GetTypeInfoCount(uint32_t* count) override;
    plat::HRESULT GetTypeInfo(uint32_t index, plat::LCID, const plat::InterfaceInfo** info) override;
    plat::HRESULT GetIDsOfNames(const plat::IID&, const plat::OLECHAR* const* names, uint32_t count,
                                plat::LCID, plat::DISPID* ids) override;
    plat::HRESULT Invoke(plat::DISPID id, const plat::IID&, plat::LCID, uint16_t flags,
                         plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO* exception,
                         uint32_t* argError) override;
    plat::HRESULT FindConnectionPoint(const plat::IID& iid, plat::IConnectionPoint** out) override;
    plat::HRESULT IsDirty() override { return dirty_ ? plat::S_OK : plat::S_FALSE; }
    plat::HRESULT InitNew() override;
    plat::HRESULT FreezeEvents(int32_t freeze) override;

    // The common members.
    int32_t Open(const std::string& deviceName);
    int32_t Close();
    int32_t Claim(int32_t timeout);
    int32_t ReleaseDevice();  // the OPOS Release (IUnknown has the name)
    int32_t CheckHealth(int32_t level);
    int32_t DirectIO(int32_t command, int32_t* data, plat::BSTR* text);
    int32_t ResultCode();
    plat::LResult FireEventMsg(plat::WParam wParam, plat::LParam lParam);

    // The trace lines of one service-object member's relay; the formats take the relay's three values.
    struct RelayTexts {
        const char* closed;
        const char* direct;
        const char* directReturned;
        const char* posting;
        bool postingAlways;  // else verbose
        const char* posted;
    };

    int32_t freezeCount() const { return freezeCount_; }
    bool isRelayMessage(uint32_t message) const { return message == relayMessage_; }

  protected:
    COposControl(plat::IUnknown* outer, const ControlProfile& profile, uint32_t relayMessage);
    ~COposControl() override;
    void* findInterface(const plat::IID& iid) override;

    bool isOpen() const { return open_; }
    plat::DispatchMap& map() { return map_; }
    CServiceObjectDriver& so() { return so_; }
    ControlTrace& trace() { return trace_; }

    // A number property forwarded with `index`; a null setter label makes it read-only.
    void numberProperty(plat::DISPID id, std::string_view name, plat::VARTYPE vt, int32_t index,
                        int32_t closed, int32_t failed, const char* getLabel, const char* setLabel = nullptr,
                        bool setterVerbose = true);
    // A control's own number properties as a table: each forwarded with its index, 0 while closed and
    // when the call fails.
    void numberProperties(std::span<const ControlNumberRow> rows, bool setterVerbose);
    void stringProperty(plat::DISPID id, std::string_view name, int32_t index, const char* getLabel);
    // A method with long result: the body's result is stored. A failed write-back of ResultCode that
    // the body made through complete() reaches the caller as the call's failure.
    void resultMethod(plat::DISPID id, std::string_view name, std::vector<plat::ParamInfo> params,
                      std::function<int32_t(plat::VARIANT*)> body);
    // The end of a method: ResultCode kept in step (when the control does that), then its exit line.
    int32_t complete(int32_t result, const std::function<void()>& exitLine);
    // The result of a service-object member: 101 while closed, 111 when the call raises an error.
    int32_t forward(size_t member, plat::VARIANT* args, uint32_t count);
    plat::HRESULT keepResultCodeInStep(int32_t result);

    // The service-object side of a relay. `fireDirect` fires the event on the owner thread.
    void relayFromServiceObject(RelayKind kind, const RelayValues& values, plat::LParam lParam,
                                const RelayTexts& texts, const std::function<void()>& fireDirect);
    // Fires an event at every connected sink; a failure writes the trap line.
    void fire(plat::DISPID event, plat::VARIANT* argsFirstToLast, uint32_t count, const char* trapText);
    // Fires one kind of event with `values` (from the relay window or directly on the owner thread).
    // The frame knows DirectIO and status updates.
    virtual void fireRelayed(RelayKind kind, const RelayValues& values, plat::LParam lParam);
    // The window side of a relay message of `kind` while the control is open and claimed: its trace
    // lines, and the event fired with the values of the relay `pending` (null when none waits), which
    // is then ended.
    virtual void fireFromWindow(RelayKind kind, EventRelay& relay, const RelayValues* pending,
                                plat::LParam lParam);
    void fireStatusFromWindow(EventRelay& relay, const RelayValues* pending, plat::LParam lParam);
    // "Event fired and returned", always or verbose as the control writes it.
    void firedLine(RelayKind kind);
    EventRelay& relay(RelayKind kind) { return relays_[kind]; }

  private:
    void addCommonMembers();
    // Also drops the status updates held while frozen.
    void dropPendingRelays();
    // The status updates held while the application froze events, in order, while it does not.
    void fireHeldStatus();
    // Whether a relay of `kind` may reach the application now; under the state lock.
    bool deliverable(int kind, bool ownerThread) const;

    const ControlProfile& profile_;
    uint32_t relayMessage_;
    ControlTrace trace_;
    plat::DispatchMap map_;
    plat::ConnectionPoint events_;
    CServiceObjectDriver so_;
    std::mutex state_;  // the flags below as senders see them
    std::atomic<bool> open_{false};
    std::atomic<bool> claimed_{false};
    std::atomic<bool> closing_{false};
    bool disabled_ = false;  // the application disabled the device and has not enabled it since
    bool windowMade_ = false;
    bool dirty_ = false;
    int32_t freezeCount_ = 0;
    // The application set FreezeEvents TRUE (owner thread only): status updates that reach the window
    // meanwhile wait in heldStatus_ until it thaws.
    bool frozen_ = false;
    std::vector<RelayValues> heldStatus_;
    plat::HRESULT writeBack_ = plat::S_OK;  // of the method running on the owner thread
    plat::Hwnd window_ = 0;
    uint32_t ownerThread_ = 0;
    std::map<int, EventRelay> relays_;
};

}  // namespace opos
