/*
 * Builds scripted dispatch controls. FakeControls::add makes one FakeFactory per ProgID, and the
 * factory's constructor fills a DispatchMap from the ControlScript. The factory is registered as a
 * class object under a fresh CLSID, and HKEY_CLASSES_ROOT\<ProgID>\CLSID is pointed at that CLSID.
 * Each CreateInstance returns a FakeControl that forwards GetIDsOfNames and Invoke to that map.
 * The handlers append to one Log shared by every factory, and gLive counts the controls alive
 * across all of them.
 */
#include "opos/kivotst/tests/FakeControl.h"

#include <atomic>
#include <mutex>

#include "opos/controls/ControlInterfaces.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/DispatchMap.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace kivotst::test {

using namespace plat;

namespace {

// Goes up in each FakeControl constructor and down in its destructor, across every FakeControls;
// live() reads it so a test can check that its control was released.
std::atomic<int> gLive{0};

struct Log {
    // mutable so that the const calls() can lock it; add and calls both take this mutex.
    mutable std::mutex lock;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
};

// A control: IDispatch from its map, and stream persistence (InitNew is logged).
class FakeControl : public ComObject, public IDispatch, public opos::IPersistStreamInit {
  public:
    // map_ and log_ point into the factory, so the factory must outlive every control it created.
    FakeControl(IUnknown* outer, const DispatchMap* map, Log* log) : ComObject(outer), map_(map), log_(log) {
        ++gLive;
    }
    ~FakeControl() override { --gLive; }
    VESK_COM_DELEGATE_UNKNOWN
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, const InterfaceInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t count, LCID,
                          DISPID* ids) override {
        return map_->getIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argError) override {
        return map_->invoke(id, flags, params, result, exception, argError);
    }
    // Always reports not dirty; among the persistence calls only InitNew writes to the log.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT InitNew() override {
        log_->add("InitNew");
        return S_OK;
    }

  protected:
    // Only IDispatch and IPersistStreamInit are answered here; any other IID gives null.
    void* findInterface(const IID& iid) override {
        if (iid == IDispatch::kIid) return static_cast<IDispatch*>(this);
        if (iid == opos::IPersistStreamInit::kIid) return static_cast<opos::IPersistStreamInit*>(this);
        return nullptr;
    }

  private:
    const DispatchMap* map_;
    Log* log_;
};

// AddRef and Release return constants and never delete: FakeControls::Impl owns each factory
// through a unique_ptr.
class FakeFactory : public IClassFactory {
  public:
    FakeFactory(const ControlScript& script, Log& log) : map_(IID_NULL, "_DFake"), log_(log) {
        build(script);
    }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        *out = iid == IUnknown::kIid || iid == IClassFactory::kIid ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        // Aggregation is refused, and the control is always created with no outer object.
        if (outer) return CLASS_E_NOAGGREGATION;
        return createComObject<FakeControl>(nullptr, iid, out, &map_, &log_);
    }
    HRESULT LockServer(int) override { return S_OK; }

  private:
    void build(const ControlScript& s) {
        // Copied so that the [=] handlers below hold their own script after build returns; log
        // points at the factory's Log member, which lives as long as the map.
        const ControlScript script = s;
        Log* log = &log_;
        const bool failing = s.failingCalls;
        // Compares each name with the script's missingMember, so at most one member is left out of
        // the map; with the default "" every member below is added.
        auto want = [&](std::string_view name) { return script.missingMember != name; };
        // Every method ends with this by-reference long return slot, which comes after the inputs:
        // Open's DeviceName is slots[0] and its result is slots[1], while Close's result is
        // slots[0].
        const ParamInfo ret{"r", static_cast<VARTYPE>(VT_BYREF | VT_I4), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL};
        // Builds the handler for a method whose only slot is the return value: it logs the call
        // name, then either fails or writes the given value.
        auto longResult = [=](std::string call, int32_t value) {
            return [=](VARIANT* slots) -> HRESULT {
                log->add(call);
                // Under failingCalls the call is still logged before the error, so the log shows
                // "Open(D1)" even when Open raised.
                if (failing) return E_FAIL;
                *slots[0].plVal = value;
                return S_OK;
            };
        };
        if (want("Open"))
            map_.method(1, "Open", {{"DeviceName", VT_BSTR}, ret}, [=](VARIANT* slots) -> HRESULT {
                log->add("Open(" + bstrToAnsi(slots[0].bstrVal) + ")");
                if (failing) return E_FAIL;
                *slots[1].plVal = script.open;
                return S_OK;
            });
        if (want("Claim"))
            map_.method(2, "Claim", {{"Timeout", VT_I4}, ret}, [=](VARIANT* slots) -> HRESULT {
                log->add("Claim(" + std::to_string(slots[0].lVal) + ")");
                // The hook runs after the log entry and before the result is written, so whatever
                // it does happens while Claim is still in progress.
                if (script.inClaim) script.inClaim();
                if (failing) return E_FAIL;
                *slots[1].plVal = script.claim;
                return S_OK;
            });
        if (want("DeviceEnabled"))
            map_.property(
                3, "DeviceEnabled", VT_BOOL,
                [](VARIANT* slots) -> HRESULT {
                    *slots[0].piVal = 0;
                    return S_OK;
                },
                [=](VARIANT* slots) -> HRESULT {
                    // boolVal is printed as a number, so setting TRUE is logged as
                    // "DeviceEnabled=-1".
                    log->add("DeviceEnabled=" + std::to_string(slots[0].boolVal));
                    // The setter has no slot to fill; its HRESULT is script.enable, or E_FAIL
                    // under failingCalls.
                    return failing ? E_FAIL : script.enable;
                });
        if (want("Close")) map_.method(4, "Close", {ret}, longResult("Close", script.close));
        if (want("CheckHealth"))
            map_.method(5, "CheckHealth", {{"Level", VT_I4}, ret}, [=](VARIANT* slots) -> HRESULT {
                log->add("CheckHealth(" + std::to_string(slots[0].lVal) + ")");
                if (failing) return E_FAIL;
                *slots[1].plVal = script.checkHealth;
                return S_OK;
            });
        // Handler for a string property getter; an empty call name keeps the read out of the log,
        // so the descriptions never appear in call lists while CheckHealthText does.
        auto text = [=](std::string call, std::string value) {
            return [=](VARIANT* slots) -> HRESULT {
                if (!call.empty()) log->add(call);
                if (failing) return E_FAIL;
                *slots[0].pbstrVal = bstrFromAnsi(value);
                return S_OK;
            };
        };
        // Numeric property reads are never logged.
        auto number = [=](int32_t value) {
            return [=](VARIANT* slots) -> HRESULT {
                if (failing) return E_FAIL;
                *slots[0].plVal = value;
                return S_OK;
            };
        };
        if (want("CheckHealthText"))
            map_.property(6, "CheckHealthText", VT_BSTR, text("CheckHealthText", script.healthText));
        // Each version is one integer; the tests expect 1004301 to show as "Version 1.4 Build 301"
        // and 1002003 as "Version 1.2 Build 3".
        if (want("ControlObjectVersion"))
            map_.property(7, "ControlObjectVersion", VT_I4, number(script.controlVersion));
        if (want("ControlObjectDescription"))
            map_.property(8, "ControlObjectDescription", VT_BSTR, text("", script.controlDescription));
        if (want("ServiceObjectVersion"))
            map_.property(9, "ServiceObjectVersion", VT_I4, number(script.serviceVersion));
        if (want("ServiceObjectDescription"))
            map_.property(10, "ServiceObjectDescription", VT_BSTR, text("", script.serviceDescription));
    }

    DispatchMap map_;
    Log& log_;
};

}  // namespace

// log is shared by every factory; factories and cookies grow in step, one entry per add; next
// supplies the field that tells the CLSIDs apart.
struct FakeControls::Impl {
    Log log;
    std::vector<std::unique_ptr<FakeFactory>> factories;
    std::vector<uint32_t> cookies;
    uint32_t next = 1;
};

FakeControls::FakeControls() : impl_(std::make_unique<Impl>()) {}

FakeControls::~FakeControls() {
    // The destructor body runs before Impl is destroyed, so every class object is revoked while
    // its factory still exists.
    for (const uint32_t cookie : impl_->cookies) CoRevokeClassObject(cookie);
}

void FakeControls::add(const std::string& progId, const ControlScript& script) {
    // The third field counts 1, 2, 3 for each add on this FakeControls, so each ProgID gets its
    // own CLSID.
    const CLSID clsid{0x7E57C0DE, 0x0001, static_cast<uint16_t>(impl_->next++), {1, 2, 3, 4, 5, 6, 7, 8}};
    impl_->factories.push_back(std::make_unique<FakeFactory>(script, impl_->log));
    uint32_t cookie = 0;
    CoRegisterClassObject(clsid, impl_->factories.back().get(), cookie);
    // Kept so the destructor can revoke the registration.
    impl_->cookies.push_back(cookie);
    Handle key = 0;
    regCreateKey(HKEY_CLASSES_ROOT, progId + "\\CLSID", key);
    regSetString(key, "", guidToString(clsid));
    regCloseKey(key);
}

std::vector<std::string> FakeControls::calls() const {
    std::lock_guard guard(impl_->log.lock);
    // Returns a copy taken under the lock, so the caller's vector does not change while the fakes
    // keep logging.
    return impl_->log.calls;
}

int FakeControls::live() {
    // Static: reads the process-wide counter, which covers controls from every FakeControls.
    return gLive;
}

}  // namespace kivotst::test
