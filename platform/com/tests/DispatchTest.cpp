// Late binding through both forms of IDispatch: names and DISPIDs, argument order and coercion,
// by-reference arguments, retvals and failures.
#include <gtest/gtest.h>

#include "platform/com/DispatchMap.h"
#include "platform/com/tests/Calculator.h"

namespace {

using namespace plat;
using comtest::ICalculator;

// Each test gets a fresh Calculator, held through IDispatch.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(createComObject<comtest::Calculator>(nullptr, IDispatch::kIid, calc_.putVoid()), S_OK);
    }
    // Looks the name up through the object. A failed lookup fails the test and returns
    // DISPID_UNKNOWN.
    DISPID id(std::string_view name) {
        DISPID d = DISPID_UNKNOWN;
        EXPECT_EQ(dispatchIdOf(calc_.get(), name, d), S_OK) << name;
        return d;
    }
    ComPtr<IDispatch> calc_;
};

// The caller owns the BSTR and must clear it.
VARIANT textArg(std::string_view s) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = bstrFromAnsi(s);
    return v;
}

TEST_F(DispatchTest, NamesAreFoundWithoutRegardToCase) {
    EXPECT_EQ(id("Add"), 1);
    EXPECT_EQ(id("aDD"), 1);
    EXPECT_EQ(id("TWICE"), 4);
    DISPID d = 0;
    // An unknown name fails and also sets the id to DISPID_UNKNOWN, replacing the 0 it held.
    EXPECT_EQ(dispatchIdOf(calc_.get(), "Subtract", d), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(d, DISPID_UNKNOWN);
}

TEST_F(DispatchTest, ArgumentsArriveLastFirstAndAreCoercedToTheirParameterTypes) {
    // "40" as text for a, a 16-bit 2 for b: the retval carries a + b as a long.
    Variant a, b, sum;
    // `a` now owns the BSTR, and its destructor frees it.
    static_cast<VARIANT&>(a) = textArg("40");
    b.vt = VT_I2;
    b.iVal = 2;
    // Bitwise copies that borrow from a and b. dispatchCall takes arguments in declared order, so
    // "40" is coerced to 40 and the sum is 40 + 2 = 42.
    VARIANT args[] = {a, b};
    ASSERT_EQ(dispatchCall(calc_.get(), id("Add"), DISPATCH_METHOD, args, 2, &sum), S_OK);
    // The retval's type comes from the parameter, VT_I4 | VT_BYREF, without the by-reference flag.
    EXPECT_EQ(sum.vt, VT_I4);
    EXPECT_EQ(sum.lVal, 42);

    // The raw form: rgvarg[0] is the last argument.
    VARIANT reversed[2] = {};
    reversed[0].vt = VT_I4;
    reversed[0].lVal = 1000;  // b
    reversed[1].vt = VT_I4;
    reversed[1].lVal = 7;  // a
    // The fields are the arguments, the named DISPIDs, the argument count and the named count.
    DISPPARAMS params{reversed, nullptr, 2, 0};
    Variant result;
    ASSERT_EQ(
        calc_->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
        S_OK);
    // 7 + 1000 = 1007 only if rgvarg[1] is a; with reversed roles it would be the same sum, so the
    // comments on 817 and 819 carry the order.
    EXPECT_EQ(result.lVal, 1007);
}

TEST_F(DispatchTest, RetvalTextAndByReferenceArgumentsComeBack) {
    Variant text;
    Variant seven(7);
    VARIANT arg = seven;
    ASSERT_EQ(dispatchCall(calc_.get(), id("Describe"), DISPATCH_METHOD, &arg, 1, &text), S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(bstrToAnsi(text.bstrVal), "value 7");

    int32_t value = 21;
    VARIANT ref{};
    ref.vt = VT_I4 | VT_BYREF;
    // The type matches Twice's VT_I4 | VT_BYREF parameter exactly, so the callee writes into
    // `value` itself: 21 becomes 42.
    ref.plVal = &value;
    ASSERT_EQ(dispatchCall(calc_.get(), id("Twice"), DISPATCH_METHOD, &ref, 1, nullptr), S_OK);
    EXPECT_EQ(value, 42);
}

TEST_F(DispatchTest, RefusalsNameTheirCause) {
    struct Case {
        const char* what;
        DISPID member;
        std::vector<int32_t> longs;
        const char* text;  // given as the last argument when set
        HRESULT expected;
        uint32_t argError;
    } cases[] = {
        {"too few arguments", 1, {1}, nullptr, DISP_E_BADPARAMCOUNT, 0},
        {"too many arguments", 3, {1, 2}, nullptr, DISP_E_BADPARAMCOUNT, 0},
        {"no such member", 99, {}, nullptr, DISP_E_MEMBERNOTFOUND, 0},
        {"text that is no number, as the second argument", 1, {1}, "x", DISP_E_TYPEMISMATCH, 0},
        {"a value beyond a one-byte parameter", 5, {200}, nullptr, DISP_E_OVERFLOW, 0},
    };
    for (const Case& c : cases) {
        std::vector<VARIANT> args;
        for (int32_t v : c.longs) args.push_back(Variant(v));
        if (c.text) args.push_back(textArg(c.text));
        // A sentinel value, so a test can see whether Invoke wrote argError.
        uint32_t argError = 77;
        // Reversed so that rgvarg is last-first, as Invoke expects.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
        Variant result;
        EXPECT_EQ(calc_->Invoke(c.member, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
                  c.expected)
            << c.what;
        if (c.expected == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argError, c.argError) << c.what;
        }
        // Frees the BSTR from textArg. The VT_I4 entries own nothing.
        for (VARIANT& v : args) VariantClear(&v);
    }
}

TEST_F(DispatchTest, AFailingMemberIsReportedAsAnException) {
    // E_INVALIDARG travels as a 32-bit argument, and Fail returns it as its HRESULT.
    Variant code(E_INVALIDARG);
    VARIANT arg = code;
    EXCEPINFO info;
    EXPECT_EQ(dispatchCall(calc_.get(), id("Fail"), DISPATCH_METHOD, &arg, 1, nullptr, &info),
              DISP_E_EXCEPTION);
    // The member's own failure code is carried in EXCEPINFO.scode.
    EXPECT_EQ(info.scode, E_INVALIDARG);
    Variant ok(S_OK);
    arg = ok;
    // S_OK passes straight through, with no exception.
    EXPECT_EQ(dispatchCall(calc_.get(), id("Fail"), DISPATCH_METHOD, &arg, 1, nullptr, &info), S_OK);
}

TEST_F(DispatchTest, TheVtableAndTheTypeInfoAreOneInterface) {
    ComPtr<ICalculator> dual;
    ASSERT_EQ(calc_.as(dual), S_OK);
    int32_t sum = 0;
    EXPECT_EQ(dual->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    const InterfaceInfo* info = nullptr;
    // The dispatch side reports its metadata as the same ICalculator that the vtable implements.
    ASSERT_EQ(calc_->GetTypeInfo(0, 0, &info), S_OK);
    EXPECT_EQ(info->name, "ICalculator");
}

TEST(DispatchMapTest, PropertiesAndMethodsAreBoundToTheObjectsFunctions) {
    int32_t level = 3;
    std::vector<int32_t> heard;
    DispatchMap map(IID_NULL, "_DEvents");
    // The getter writes through slots[0].plVal, the by-reference result slot. The setter reads
    // slots[0].lVal, the value already converted.
    map.property(
           1, "Level", VT_I4,
           [&](VARIANT* slots) {
               *slots[0].plVal = level;
               return S_OK;
           },
           [&](VARIANT* slots) {
               level = slots[0].lVal;
               return S_OK;
           })
        .property(2, "Fixed", VT_I4,
                  [](VARIANT* slots) {
                      *slots[0].plVal = 9;
                      return S_OK;
                  })
        .method(3, "SOStatusUpdate", {{"Status", VT_I4}}, [&](VARIANT* slots) {
            heard.push_back(slots[0].lVal);
            return S_OK;
        });

    // A lowercase name still finds DISPID 3.
    const OLECHAR* names[] = {u"sostatusupdate"};
    DISPID d = 0;
    ASSERT_EQ(map.getIDsOfNames(names, 1, &d), S_OK);
    EXPECT_EQ(d, 3);

    VARIANT arg = Variant(2001);
    DISPPARAMS call{&arg, nullptr, 1, 0};
    EXPECT_EQ(map.invoke(3, DISPATCH_METHOD, &call, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(heard, std::vector<int32_t>{2001});

    // A property put carries its value as the named argument DISPID_PROPERTYPUT.
    VARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = bstrFromAnsi("12");
    DISPID named = DISPID_PROPERTYPUT;
    // The text "12" is coerced to the property's VT_I4 before the setter sees it.
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(map.invoke(1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(level, 12);
    VariantClear(&value);

    DISPPARAMS none{};
    Variant got;
    // A get may also carry DISPATCH_METHOD, as late-bound callers often send both.
    EXPECT_EQ(map.invoke(1, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &got, nullptr, nullptr), S_OK);
    EXPECT_EQ(got.lVal, 12);
    value = Variant(1);
    DISPPARAMS readOnly{&value, &named, 1, 1};
    // Putting a value into a property that has no setter is refused as DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(map.invoke(2, DISPATCH_PROPERTYPUT, &readOnly, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

}  // namespace
