// BSTRs through the ANSI code page, variant coercion and byte arrays.
#include <gtest/gtest.h>

#include "platform/com/Apartment.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

using namespace plat;

// Eight bytes widen to eight UTF-16 units, one per byte, and narrow back to the same bytes.
TEST(BstrTest, TextWidensAndNarrowsThroughTheAnsiCodePage) {
    Bstr text(std::string_view("Caf\xE9 \x80 5", 8));
    EXPECT_EQ(SysStringLen(text.get()), 8u);
    EXPECT_EQ(text.get()[3], u'\u00E9');
    EXPECT_EQ(text.get()[5], u'\u20AC');
    EXPECT_EQ(text.ansi(), std::string("Caf\xE9 \x80 5", 8));
    // A character the page lacks narrows to '?', a surrogate pair as one character.
    const OLECHAR wide[] = {u'A', u'\u0416', 0xD83D, 0xDE00, u'B', 0};
    EXPECT_EQ(bstrToAnsi(wide), "A??B");
    // A null BSTR counts as an empty string.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(VariantTest, CoercionTable) {
    struct Case {
        VARIANT from;
        VARTYPE to;
        HRESULT hr;
        double value;
    };
    // These build plain VARIANTs, not Variant wrappers, so each `from` must be cleared by hand at
    // the end of its case.
    auto longOf = [](int32_t v) {
        VARIANT x{};
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    };
    auto textOf = [](const char* s) {
        VARIANT x{};
        x.vt = VT_BSTR;
        x.bstrVal = bstrFromAnsi(s);
        return x;
    };
    // Worked limits: 127 fits VT_I1 but 128 overflows; -1 overflows VT_UI1 while 255 fits. " 42"
    // with a leading space parses, "4x" and "" do not. "2.5" to VT_I4 gives 3, and a non-zero long
    // to VT_BOOL gives -1.
    Case cases[] = {
        {longOf(127), VT_I1, S_OK, 127},
        {longOf(128), VT_I1, DISP_E_OVERFLOW, 0},
        {longOf(-1), VT_UI1, DISP_E_OVERFLOW, 0},
        {longOf(255), VT_UI1, S_OK, 255},
        {textOf(" 42"), VT_I4, S_OK, 42},
        {textOf("4x"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {textOf(""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {longOf(5), VT_BOOL, S_OK, -1},
        {textOf("2.5"), VT_I4, S_OK, 3},
    };
    for (Case& c : cases) {
        Variant out;
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.to;
        // Each successful result is turned into VT_R8, so one double column checks every target
        // type.
        if (c.hr == S_OK) {
            Variant asDouble;
            ASSERT_EQ(VariantChangeType(&asDouble, &out, 0, VT_R8), S_OK);
            EXPECT_EQ(asDouble.dblVal, c.value);
        }
        // This releases the BSTR that textOf allocated; Variant `out` clears itself.
        VariantClear(&c.from);
    }
    VARIANT number = longOf(-17);
    Variant text;
    ASSERT_EQ(VariantChangeType(&text, &number, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstrToAnsi(text.bstrVal), "-17");
}

TEST(SafeArrayTest, ByteVectorsCopyWithTheirVariant) {
    const uint8_t bytes[] = {0x1B, 0x06};
    Variant a;
    a.vt = VT_ARRAY | VT_UI1;
    a.parray = safeArrayFromBytes(bytes);
    Variant b;
    // The copy must own a separate array with the same bounds (0 to 1 for two bytes) and the same
    // bytes.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    ASSERT_NE(b.parray, a.parray);
    int32_t lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(b.parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(b.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1);
    auto copied = safeArrayBytes(b.parray);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), std::begin(bytes), std::end(bytes)));
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 1), nullptr);
}

TEST(GuidTest, TextFormRoundTrips) {
    GUID g;
    // Parsing accepts lower-case hex digits and printing always writes upper case. A missing brace
    // or a non-hex digit makes guidFromString return false.
    ASSERT_TRUE(guidFromString("{6b1d2e02-4A11-4C3B-9E20-112233445567}", g));
    EXPECT_EQ(guidToString(g), "{6B1D2E02-4A11-4C3B-9E20-112233445567}");
    EXPECT_FALSE(guidFromString("6B1D2E02-4A11-4C3B-9E20-112233445567", g));
    EXPECT_FALSE(guidFromString("{6B1D2E02-4A11-4C3B-9E20-11223344556G}", g));
}

TEST(ApartmentTest, AThreadStaysInTheKindItEntered) {
    // A second init of the same kind answers S_FALSE and a change of kind answers
    // RPC_E_CHANGED_MODE. Only the two accepted calls need balancing, so two CoUninitialize calls
    // leave the thread outside any apartment.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_FALSE(inApartment());
}

}  // namespace
