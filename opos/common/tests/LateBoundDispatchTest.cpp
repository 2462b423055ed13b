// Late binding by name: each name is looked up once per object (its failure too), calls reach the
// member with the arguments in order and in the caller's locale, and the hold on the object is a
// reference that Detach gives back while keeping the DISPIDs for the same object.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "opos/common/LateBoundDispatch.h"

namespace {

using namespace plat;
using opos::LateBoundDispatch;

// An object with the members "Alpha" (DISPID 10) and "Beta" (DISPID 20) that records what it is asked.
class RecordingObject : public IDispatch {
  public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        *out = iid == IUnknown::kIid || iid == IDispatch::kIid ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, const InterfaceInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t count, LCID lcid,
                          DISPID* ids) override {
        const std::string name = bstrToAnsi(names[0]);
        lookUps.push_back(name + "@" + std::to_string(lcid) + "/" + std::to_string(count));
        if (name == "Alpha")
            *ids = 10;
        else if (name == "Beta")
            *ids = 20;
        else
            return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, const IID&, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argError) override {
        std::string call =
            std::to_string(id) + "@" + std::to_string(lcid) + " flags " + std::to_string(flags);
        // rgvarg holds the last argument first.
        for (uint32_t i = params->cArgs; i-- > 0;) call += " " + std::to_string(params->rgvarg[i].lVal);
        call += params->cNamedArgs ? " named" : "";
        call += result ? " result" : "";
        call += exception ? " exception" : "";
        call += argError ? " argError" : "";
        calls.push_back(call);
        if (result) {
            result->vt = VT_I4;
            result->lVal = id + 1;
        }
        return S_OK;
    }

    std::atomic<uint32_t> refs{1};
    std::vector<std::string> lookUps;
    std::vector<std::string> calls;
};

VARIANT longArg(int32_t value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

TEST(LateBoundDispatchTest, AMemberIsLookedUpOnceAndCalledWithItsArgumentsInOrderInTheCallersLocale) {
    RecordingObject object;
    LateBoundDispatch caller({"Alpha", "Beta"}, LOCALE_USER_DEFAULT);
    caller.Attach(&object);
    EXPECT_EQ(object.refs, 2u);
    VARIANT args[] = {longArg(1), longArg(2)};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(caller.Invoke(1, DISPATCH_METHOD, args, 2, nullptr), S_OK);
    Variant result;
    EXPECT_EQ(caller.Invoke(0, DISPATCH_PROPERTYPUT, args, 1, &result), S_OK);
    EXPECT_EQ(result.lVal, 11);
    EXPECT_EQ(object.lookUps, (std::vector<std::string>{"Beta@2048/1", "Alpha@2048/1"}));
    EXPECT_EQ(object.calls[0], "20@1024 flags 1 1 2");
    EXPECT_EQ(object.calls[3], "10@1024 flags 4 1 named result");
    EXPECT_EQ(caller.Id(1), 20);

    // Another caller's locale, and the error slots it asks for.
    LateBoundDispatch system({"Beta"}, LOCALE_SYSTEM_DEFAULT);
    system.Attach(&object);
    EXCEPINFO exception;
    uint32_t argError = 0;
    EXPECT_EQ(system.Invoke(0, DISPATCH_METHOD, nullptr, 0, nullptr, &exception, &argError), S_OK);
    EXPECT_EQ(object.calls.back(), "20@2048 flags 1 exception argError");
}

TEST(LateBoundDispatchTest, AllNamesAreLookedUpInOrderUntilTheFirstUnknownOneWhoseFailureIsKept) {
    RecordingObject object;
    LateBoundDispatch caller({"Alpha", "Gamma", "Beta"}, LOCALE_USER_DEFAULT);
    caller.Attach(&object);
    EXPECT_EQ(caller.ResolveAll(), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(caller.Resolve(1), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(caller.Invoke(1, DISPATCH_METHOD, nullptr, 0, nullptr), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(caller.Id(1), DISPID_UNKNOWN);
    EXPECT_EQ(object.lookUps, (std::vector<std::string>{"Alpha@2048/1", "Gamma@2048/1"}));
    EXPECT_TRUE(object.calls.empty());
}

TEST(LateBoundDispatchTest, DetachGivesTheReferenceBackAndKeepsTheDispidsOnlyForTheSameObject) {
    RecordingObject first, second;
    LateBoundDispatch caller({"Alpha"}, LOCALE_USER_DEFAULT);
    EXPECT_EQ(caller.Invoke(0, DISPATCH_METHOD, nullptr, 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(caller.InvokeId(10, DISPATCH_METHOD, nullptr, 0, nullptr), E_UNEXPECTED);

    caller.Attach(&first);
    ASSERT_EQ(caller.Resolve(0), S_OK);
    caller.Detach();
    EXPECT_FALSE(caller.attached());
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(caller.Resolve(0), E_UNEXPECTED);
    caller.Attach(&first);
    EXPECT_EQ(caller.Invoke(0, DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(first.lookUps.size(), 1u);

    caller.Attach(&second);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(caller.Invoke(0, DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(second.lookUps.size(), 1u);

    caller.Reset();
    EXPECT_EQ(second.refs, 1u);
    caller.Attach(&second);
    EXPECT_EQ(caller.Invoke(0, DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(second.lookUps.size(), 2u);
    caller.Reset();
}

}  // namespace
