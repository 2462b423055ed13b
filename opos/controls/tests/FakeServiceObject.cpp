#include "opos/controls/tests/FakeServiceObject.h"

#include <span>

#include "platform/com/ClassFactory.h"
#include "platform/com/DispatchMapObject.h"

namespace opos::test {

using namespace plat;

namespace {

// Counts itself among the fake's live objects.
class CountedObject : public DispatchMapObject {
  public:
    CountedObject(IUnknown* outer, const DispatchMap* map, std::atomic<int>& live)
        : DispatchMapObject(outer, map), live_(live) {
        ++live_;
    }
    ~CountedObject() override { --live_; }

  private:
    // Refers to the fake's shared counter, so the count survives the object and tests can compare
    // it before and after a Close.
    std::atomic<int>& live_;
};

}  // namespace

// Builds a fresh DispatchMap per object from one of two fixed name lists, skipping names listed in
// missing, and wraps it in a CountedObject.
HRESULT FakeServiceObject::create(bool tone, const IID& iid, void** out) {
    static constexpr const char* kNames[] = {"GetPropertyNumber",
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
                                             "ClearDescriptors"};
    static constexpr const char* kToneNames[] = {"GetPropertyNumber",
                                                 "SetPropertyNumber",
                                                 "GetPropertyString",
                                                 "SetPropertyString",
                                                 "OpenService",
                                                 "Close",
                                                 "Claim",
                                                 "Release",
                                                 "CheckHealth",
                                                 "ClearOutput",
                                                 "DirectIO",
                                                 "Sound",
                                                 "SoundImmediate",
                                                 "COFreezeEvents"};
    auto map = std::make_unique<DispatchMap>(IID_NULL, "FakeServiceObject");
    // DISPIDs are the list position plus this base. ToneIndicator gets 1 for GetPropertyNumber and
    // 12 for Sound; LineDisplay gets 201 for GetPropertyNumber and 210 for DirectIO.
    DISPID id = tone ? 0 : 200;
    const std::span<const char* const> names = tone ? std::span<const char* const>(kToneNames) : kNames;
    for (const char* member : names) {
        // The map keeps the name as a view: it must be the static text.
        const std::string_view memberName = member;
        const std::string name(member);
        // Counted before the missing check, so a left-out member shifts no other DISPID; without
        // SetPropertyString, OpenService still gets 5 or 205.
        ++id;
        if (missing.count(name)) continue;
        std::vector<ParamInfo> params;
        if (name == "OpenService")
            params = {{"c", VT_BSTR}, {"n", VT_BSTR}, {"d", VT_DISPATCH}};
        else if (name == "GetPropertyNumber" || name == "GetPropertyString" || name == "Claim" ||
                 name == "CheckHealth" || name == "RefreshWindow" || name == "COFreezeEvents")
            params = {{"i", VT_I4}};
        else if (name == "SetPropertyNumber" || name == "ScrollText" || name == "SetDescriptor" ||
                 name == "Sound")
            params = {{"i", VT_I4}, {"v", VT_I4}};
        else if (name == "SetPropertyString")
            params = {{"i", VT_I4}, {"v", VT_BSTR}};
        else if (name == "DisplayText")
            params = {{"d", VT_BSTR}, {"a", VT_I4}};
        else if (name == "DisplayTextAt")
            params = {{"r", VT_I4}, {"c", VT_I4}, {"d", VT_BSTR}, {"a", VT_I4}};
        else if (name == "DirectIO")
            params = {{"c", VT_I4}, {"d", VT_BYREF | VT_I4}, {"s", VT_BYREF | VT_BSTR}};
        else if (name == "CreateWindow")
            for (int i = 0; i < 6; ++i) params.push_back({"a", VT_I4});
        const bool isString = name == "GetPropertyString";
        const size_t n = params.size();
        // Each member ends with a by-reference return value, a BSTR for GetPropertyString and a
        // long otherwise; n is its index among the arguments.
        params.push_back({"r", static_cast<VARTYPE>(VT_BYREF | (isString ? VT_BSTR : VT_I4)),
                          PARAMFLAG_FOUT | PARAMFLAG_FRETVAL});
        // The name is captured by value because the handler compares it on every call, long after
        // this loop has moved on.
        map->method(id, memberName, params, [this, name, n](VARIANT* s) -> HRESULT {
            std::function<void()> closing;
            std::function<void()> setting;
            {
                std::lock_guard guard(lock);
                calls.push_back(name);
                // Fails after recording the call, so a test still sees which members were reached
                // while failing is set.
                if (failing) return E_FAIL;
                if (name == "GetPropertyString") {
                    *s[n].pbstrVal = bstrFromAnsi("fake " + std::to_string(s[0].lVal));
                    return S_OK;
                }
                *s[n].plVal = 0;
                if (name == "OpenService") {
                    openedAs = bstrToAnsi(s[1].bstrVal);
                    control = s[2].pdispVal;
                    *s[n].plVal = openResult;
                } else if (name == "GetPropertyNumber") {
                    *s[n].plVal = numbers[s[0].lVal];
                } else if (name == "SetPropertyNumber") {
                    numbers[s[0].lVal] = s[1].lVal;
                    if (onSetNumber)
                        setting = [hook = onSetNumber, index = s[0].lVal, value = s[1].lVal] {
                            hook(index, value);
                        };
                } else if (name == "DisplayText" || name == "DisplayTextAt") {
                    // DisplayText carries its text first, while DisplayTextAt carries it third,
                    // after row and column.
                    texts.emplace_back(bstrView(s[name == "DisplayText" ? 0 : 2].bstrVal));
                } else if (name == "CreateWindow" || name == "Sound") {
                    for (size_t i = 0; i < n; ++i) created.push_back(s[i].lVal);
                    if (name == "Sound") *s[n].plVal = 7;
                } else if (name == "Close") {
                    closing = onClose;
                } else if (name == "DirectIO") {
                    *s[1].plVal += 1;
                }
            }
            // The hook may call back into the control, for example a Close during a DeviceEnabled
            // put, and that control calls this fake again.
            if (closing) closing();  // outside the lock: it may wait for the fake's other threads
            if (setting) setting();
            return S_OK;
        });
    }
    // The map stays owned by maps_ for the fake's whole life; the object receives only its
    // address.
    const HRESULT hr = createComObject<CountedObject>(nullptr, iid, out, map.get(), live);
    maps_.push_back(std::move(map));
    return hr;
}

}  // namespace opos::test

namespace {

using namespace plat;

// One instance for the library. Both factories and the exported accessor share it, so its fields
// carry over between objects and between tests.
opos::test::FakeServiceObject fake;

class FakeFactory : public IClassFactory {
  public:
    explicit FakeFactory(bool tone) : tone_(tone) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        *out = iid == IUnknown::kIid || iid == IClassFactory::kIid ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The factories are static objects, so reference counts are not tracked.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return fake.create(tone_, iid, out);
    }
    HRESULT LockServer(int) override { return S_OK; }

  private:
    bool tone_;
};
FakeFactory lineDisplayFactory(false);
FakeFactory toneFactory(true);

}  // namespace

extern "C" {
// Exported by name so the test can look it up after loading this library and get the same fake the
// factories use.
__attribute__((visibility("default"))) opos::test::FakeServiceObject* fakeServiceObject() {
    return &fake;
}
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    if (clsid == opos::test::kFakeClsid) return lineDisplayFactory.QueryInterface(iid, out);
    if (clsid == opos::test::kFakeToneClsid) return toneFactory.QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}
}
