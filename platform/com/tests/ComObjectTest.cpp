// Object identity and lifetime: aggregation, and events through connection points.
#include <gtest/gtest.h>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMap.h"
#include "platform/com/tests/Calculator.h"

namespace {

using namespace plat;
using comtest::Calculator;
using comtest::ICalculator;

// An object that offers ICalculator by aggregating a Calculator, and IDispatch of its own... through
// the inner one.
class Outer : public ComObject, public IConnectionPointContainer {
  public:
    static constexpr IID kEventsIid{
        0x6B1D2E03, 0x4A11, 0x4C3B, {0x9E, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x68}};
    // Creates the inner Calculator with innerUnknown() as its controlling outer. It must ask for
    // IUnknown, because an aggregated object refuses any other interface, as the second
    // aggregation test checks.
    explicit Outer(IUnknown* outer) : ComObject(outer), events_(*this, kEventsIid) {
        EXPECT_EQ(createComObject<Calculator>(innerUnknown(), IUnknown::kIid, inner_.putVoid()), S_OK);
    }
    VESK_COM_DELEGATE_UNKNOWN
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only kEventsIid has a connection point; the caller gets the events_ member with one
        // added reference.
        if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
        events_.AddRef();
        *out = &events_;
        return S_OK;
    }
    // Calls DISPID 1 on each advised sink with one VT_I4 argument and asks for no result.
    void fire(int32_t status) {
        for (auto& sink : events_.sinks()) {
            // Copied out of a temporary Variant. A VT_I4 owns nothing, so the copy stays usable
            // after the temporary is destroyed.
            VARIANT arg = Variant(status);
            dispatchCall(sink.get(), 1, DISPATCH_METHOD, &arg, 1, nullptr);
        }
    }

  protected:
    void* findInterface(const IID& iid) override {
        // The container is answered here; every other interface the inner Calculator offers is
        // passed through.
        if (iid == IConnectionPointContainer::kIid) return static_cast<IConnectionPointContainer*>(this);
        void* found = nullptr;
        if (inner_ && SUCCEEDED(inner_->QueryInterface(iid, &found))) {
            // The inner's interface counts on us; findInterface hands out a pointer, the caller counts.
            static_cast<IUnknown*>(found)->Release();
            return found;
        }
        return nullptr;
    }

  private:
    ConnectionPoint events_;
    ComPtr<IUnknown> inner_;
};

TEST(AggregationTest, TheInnersInterfacesShareTheOutersIdentityAndLifetime) {
    // Saved first, because other tests may leave Calculators alive.
    const int before = Calculator::live;
    ComPtr<IUnknown> outer;
    ASSERT_EQ(createComObject<Outer>(nullptr, IUnknown::kIid, outer.putVoid()), S_OK);
    // Creating the Outer created exactly one inner Calculator.
    EXPECT_EQ(Calculator::live, before + 1);

    ComPtr<ICalculator> calc;
    // The outer finds ICalculator by asking its inner object.
    ASSERT_EQ(outer.as(calc), S_OK);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);

    // Asked through the inner's interface, IUnknown is the outer's: one identity.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(calc.as(identity), S_OK);
    EXPECT_EQ(identity.get(), outer.get());
    ComPtr<IConnectionPointContainer> container;
    // Querying the inner's interface reaches the outer's own container, because the inner
    // delegates QueryInterface to its outer.
    EXPECT_EQ(calc.as(container), S_OK);

    // The references on the inner's interface keep the whole object alive.
    identity.reset();
    container.reset();
    outer.reset();
    // Only `calc`, a pointer into the inner, is still held, and it alone keeps both objects alive.
    EXPECT_EQ(Calculator::live, before + 1);
    calc.reset();
    // Releasing it destroys the outer, which releases the inner.
    EXPECT_EQ(Calculator::live, before);
}

TEST(AggregationTest, AnAggregateMayOnlyAskForTheInnersOwnUnknown) {
    ComPtr<IUnknown> outer;
    ASSERT_EQ(createComObject<Outer>(nullptr, IUnknown::kIid, outer.putVoid()), S_OK);
    ComPtr<IDispatch> inner;
    // A Calculator given an outer and asked for anything but IUnknown refuses, and leaves the out
    // pointer null.
    EXPECT_EQ(createComObject<Calculator>(outer.get(), IDispatch::kIid, inner.putVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

TEST(ConnectionPointTest, AdvisedSinksHearEventsUntilTheyUnadvise) {
    std::vector<int32_t> heard;
    DispatchMap map(IID_NULL, "Sink");
    // DISPID 1 matches the DISPID that Outer::fire calls; the method records each status it
    // receives.
    map.method(1, "Status", {{"status", VT_I4}}, [&](VARIANT* slots) {
        heard.push_back(slots[0].lVal);
        return S_OK;
    });
    // A sink object with the map as its dispatch side.
    struct Sink : ComObject, IDispatch {
        Sink(IUnknown* outer, DispatchMap* m) : ComObject(outer), map(m) {}
        VESK_COM_DELEGATE_UNKNOWN
        HRESULT GetTypeInfoCount(uint32_t* n) override {
            *n = 0;
            return S_OK;
        }
        HRESULT GetTypeInfo(uint32_t, LCID, const InterfaceInfo**) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t count, LCID,
                              DISPID* ids) override {
            return map->getIDsOfNames(names, count, ids);
        }
        HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                       uint32_t* a) override {
            return map->invoke(id, flags, p, r, e, a);
        }
        void* findInterface(const IID& iid) override {
            return iid == IDispatch::kIid ? static_cast<IDispatch*>(this) : nullptr;
        }
        DispatchMap* map;
    };
    ComPtr<IUnknown> sink;
    // The extra argument, &map, is passed on to Sink's constructor after the outer pointer.
    ASSERT_EQ(createComObject<Sink>(nullptr, IUnknown::kIid, sink.putVoid(), &map), S_OK);

    ComPtr<IUnknown> source;
    ASSERT_EQ(createComObject<Outer>(nullptr, IUnknown::kIid, source.putVoid()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source.as(container), S_OK);
    // The container interface is a base of Outer, so a static_cast recovers the object in order to
    // call fire.
    auto* outer = static_cast<Outer*>(container.get());

    uint32_t cookie = 0;
    // `cookie` identifies this advise, and disconnecting needs it.
    ASSERT_EQ(connectConnectionPoint(source.get(), Outer::kEventsIid, sink.get(), cookie), S_OK);
    outer->fire(1);
    outer->fire(0);
    EXPECT_EQ(disconnectConnectionPoint(source.get(), Outer::kEventsIid, cookie), S_OK);
    // This event reaches no one, because the sink was disconnected.
    outer->fire(2001);
    EXPECT_EQ(heard, (std::vector<int32_t>{1, 0}));
    // The same cookie cannot be disconnected twice.
    EXPECT_EQ(disconnectConnectionPoint(source.get(), Outer::kEventsIid, cookie), CONNECT_E_NOCONNECTION);
    // Only kEventsIid has a point, so any other IID is refused.
    EXPECT_EQ(connectConnectionPoint(source.get(), IDispatch::kIid, sink.get(), cookie),
              CONNECT_E_NOCONNECTION);
}

}  // namespace
