/*
 * Tests of the in-process registry against a store file kept by the ScratchStore fixture, which
 * supplies store(), dir(), useStore, readFile and writeFile; ScopedKey's field h receives each
 * handle. The tests cover how keys are made, opened and closed with case-insensitive paths, how
 * paths are checked, how value queries answer buffer sizes, enumeration order and name buffers,
 * and how deletion acts on open handles. They also pin down the exact text format of the store
 * file, how edits made to that file from outside are picked up, how broken files are refused and
 * reported, sharing among threads, and where the store path comes from. Several tests copy the
 * file and point the registry at the copy, so answers must come from what the file carries.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"
#include "platform/registry/RegistryLimits.h"
#include "platform/registry/tests/ScratchStore.h"

namespace plat {
namespace {

using test::ScopedKey;

// All the tests here use the helpers of ScratchStore unchanged.
class RegistryTest : public test::ScratchStore {};

// Copies a string's characters into bytes. A string_view built with a length keeps embedded zeros,
// so string_view("a\0b", 3) gives {'a', 0, 'b'}. A bare literal passed here stops at its first
// zero.
std::vector<uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST_F(RegistryTest, KeysAreMadeOpenedAndClosedWhateverTheCase) {
    ScopedKey vesk;
    bool created = false;
    // created reports whether this call made the key; it is true here because the test expects all
    // three components to be new.
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", vesk.h, &created), ERROR_SUCCESS);
    EXPECT_NE(vesk.h, kNullHandle);
    EXPECT_TRUE(created);

    ScopedKey again;
    // The same path in other case finds the existing key, so created is false, yet the call still
    // returns a handle distinct from the first one.
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\zun\\vESK", again.h, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_NE(again.h, vesk.h);

    // Both handles reach one key; value names ignore case too.
    ASSERT_EQ(regSetDword(vesk.h, "PosSystemAttachedKeyboard", 1), ERROR_SUCCESS);
    uint32_t value = 0;
    // The value was set under mixed case and is read here under upper case.
    EXPECT_EQ(regQueryDword(again.h, "POSSYSTEMATTACHEDKEYBOARD", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // Relative paths, and the empty path for the key itself.
    ScopedKey zun, viaParent, self;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "software\\Zun", zun.h), ERROR_SUCCESS);
    // A path relative to an open key: "VESK" is looked up under the key opened as "software\\Zun".
    ASSERT_EQ(regOpenKey(zun.h, "VESK", viaParent.h), ERROR_SUCCESS);
    // The empty path opens the key the handle already names, as a handle of its own.
    ASSERT_EQ(regOpenKey(viaParent.h, "", self.h), ERROR_SUCCESS);
    value = 0;
    EXPECT_EQ(regQueryDword(self.h, "PosSystemAttachedKeyboard", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // Names keep the case they were first given.
    std::string name;
    // Index 0 under the root answers "Software", the spelling first given, although later calls
    // used "SOFTWARE" and "software".
    ASSERT_EQ(regEnumKey(HKEY_LOCAL_MACHINE, 0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, "Software");
    ASSERT_EQ(regEnumKey(zun.h, 0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, "Vesk");
    ASSERT_EQ(regEnumValue(vesk.h, 0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, "PosSystemAttachedKeyboard");

    // Missing keys, and the root keys are apart from each other.
    Handle missing = 0x1234;
    // missing starts as 0x1234 so the test can see that a failed open clears it to kNullHandle.
    EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Nope", missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, kNullHandle);
    EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Nope\\Vesk", missing), ERROR_FILE_NOT_FOUND);
    // Each root has its own tree: the key made under HKEY_LOCAL_MACHINE is not found under
    // HKEY_CURRENT_USER.
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\ZUN\\Vesk", missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regOpenKey(HKEY_CLASSES_ROOT, "Software", missing), ERROR_FILE_NOT_FOUND);

    // Closing: once only; root keys need none; a handle of another kind is no key.
    Handle extra = kNullHandle;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Software", extra), ERROR_SUCCESS);
    EXPECT_EQ(regCloseKey(extra), ERROR_SUCCESS);
    // A second close of the same handle fails, and the closed handle is refused by every later
    // call.
    EXPECT_EQ(regCloseKey(extra), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regSetDword(extra, "x", 1), ERROR_INVALID_HANDLE);
    // Closing a root key succeeds although there is nothing to release.
    EXPECT_EQ(regCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // A handle taken from the general handle table for a plain KernelObject is no key, so registry
    // calls refuse it while closeHandle still frees it.
    Handle other = insertHandle(std::make_shared<KernelObject>());
    EXPECT_EQ(regCloseKey(other), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regQueryDword(other, "x", value), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closeHandle(other), ERROR_SUCCESS);
    // A raw value that is neither an open key nor one of the roots used above is refused as the
    // base of a path, with ERROR_INVALID_HANDLE rather than ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(regOpenKey(0x80000003, "Software", missing), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, PathsAreCheckedComponentByComponent) {
    // Each path holds an empty component, made by a leading, trailing or doubled backslash. All
    // four calls that take a path reject it with ERROR_INVALID_PARAMETER.
    const char* const bad[] = {"\\", "\\Software", "Software\\", "Software\\\\ZUN", "a\\\\", "\\\\"};
    for (const char* path : bad) {
        SCOPED_TRACE(path);
        // h starts nonzero so the test shows that a rejected create clears the output handle.
        Handle h = 0x1234;
        EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, h), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(h, kNullHandle);
        EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, path, h), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, path), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(regDeleteTree(HKEY_LOCAL_MACHINE, path), ERROR_INVALID_PARAMETER);
    }
    // The std::string is given a length of 3, so it carries the NUL inside the path, and the path
    // is rejected.
    std::string nul("a\0b", 3);
    Handle h = kNullHandle;
    EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, nul, h), ERROR_INVALID_PARAMETER);

    // Component length and depth.
    ScopedKey longest, deepest, tooLong, tooDeep;
    // kMaxKeyNameLength is inclusive: a component of exactly that many characters is accepted, and
    // one more character is rejected.
    EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, std::string(reg::kMaxKeyNameLength, 'n'), longest.h),
              ERROR_SUCCESS);
    EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, std::string(reg::kMaxKeyNameLength + 1, 'n'), tooLong.h),
              ERROR_INVALID_PARAMETER);
    // deep ends with kMaxKeyDepth components, "d" followed by kMaxKeyDepth - 1 times "\\d". For a
    // limit of 3 this gives "d\\d\\d".
    std::string deep = "d";
    for (size_t i = 1; i < reg::kMaxKeyDepth; ++i) deep += "\\d";
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, deep, deepest.h), ERROR_SUCCESS);
    // Depth counts from the root, not from the handle. One more level below the deepest key fails
    // both when given relative to that key and when given as a full path.
    EXPECT_EQ(regCreateKey(deepest.h, "one-more", tooDeep.h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, deep + "\\d", tooDeep.h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tooDeep.h, kNullHandle);
}

// One table of reads against values of every kind, first from the store that wrote them and then
// from a copy of its file read fresh, so the file carries every kind unchanged.
TEST_F(RegistryTest, QueryAnswersBufferSizesLikeTheSystem) {
    // A REG_MULTI_SZ list holds each string with its zero, plus one more zero to end the list: 6
    // bytes for "a" and "bc".
    const std::vector<uint8_t> multi = bytes(std::string_view("a\0bc\0\0", 6));
    {
        ScopedKey k;
        ASSERT_EQ(
            regCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\Drawer1", k.h),
            ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.h, "ComPort", "COM1"), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(k.h, "BaudRate", 9600), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "Pattern", REG_BINARY, bytes("\x01\x02\x03")), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "Empty", REG_BINARY, {}), ERROR_SUCCESS);
        // The empty value name stands for the key's default value.
        ASSERT_EQ(regSetString(k.h, "", "KIVOPOS.OCASHDRW.SO"), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "List", REG_MULTI_SZ, multi), ERROR_SUCCESS);
    }
    // Each Case is one regQueryValue call: the name, whether the data pointer is null, and the
    // size passed in, together with the expected result, the size afterwards, the type and the
    // bytes.
    struct Case {
        const char* name;
        bool nullBuffer;
        uint32_t capacity;
        uint32_t result;
        uint32_t size;  // after the call
        uint32_t type;
        std::vector<uint8_t> data;  // compared when the data was copied
    };
    // The sentinel is stored in type before each call. The "Missing" rows expect it back
    // unchanged, so a failed lookup writes no type and leaves size as it was passed in.
    const uint32_t kUntouched = 0xDEAD;
    // Sizes of text count its zero, so "COM1" is 5 bytes. Capacity 4 gives ERROR_MORE_DATA with
    // size 5, and capacity 100 still answers 5. A null buffer succeeds and only reports the size.
    // 9600 is 0x2580, stored low byte first as 80 25 00 00.
    const Case cases[] = {
        {"ComPort", true, 0, ERROR_SUCCESS, 5, REG_SZ, {}},
        {"COMPORT", false, 4, ERROR_MORE_DATA, 5, REG_SZ, {}},
        {"comport", false, 5, ERROR_SUCCESS, 5, REG_SZ, bytes(std::string_view("COM1", 5))},
        {"ComPort", false, 100, ERROR_SUCCESS, 5, REG_SZ, bytes(std::string_view("COM1", 5))},
        {"BaudRate", false, 4, ERROR_SUCCESS, 4, REG_DWORD, {0x80, 0x25, 0, 0}},
        {"BaudRate", false, 3, ERROR_MORE_DATA, 4, REG_DWORD, {}},
        {"BaudRate", true, 0, ERROR_SUCCESS, 4, REG_DWORD, {}},
        {"Pattern", false, 0, ERROR_MORE_DATA, 3, REG_BINARY, {}},
        {"Pattern", false, 3, ERROR_SUCCESS, 3, REG_BINARY, {1, 2, 3}},
        {"Empty", false, 0, ERROR_SUCCESS, 0, REG_BINARY, {}},
        {"Empty", true, 0, ERROR_SUCCESS, 0, REG_BINARY, {}},
        {"", false, 100, ERROR_SUCCESS, 20, REG_SZ, bytes(std::string_view("KIVOPOS.OCASHDRW.SO", 20))},
        {"List", false, 6, ERROR_SUCCESS, 6, REG_MULTI_SZ, multi},
        {"Missing", false, 100, ERROR_FILE_NOT_FOUND, 100, kUntouched, {}},
        {"Missing", true, 7, ERROR_FILE_NOT_FOUND, 7, kUntouched, {}},
    };
    auto runTable = [&] {
        ScopedKey k;
        ASSERT_EQ(
            regOpenKey(HKEY_LOCAL_MACHINE, "software\\oleforretail\\serviceopos\\cashdrawer\\drawer1", k.h),
            ERROR_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " null=" << c.nullBuffer << " capacity=" << c.capacity);
            // The buffer is filled with 0xEE so that any byte written past the value or past the
            // capacity shows up as changed.
            std::vector<uint8_t> buffer(128, 0xEE);
            uint32_t size = c.capacity;
            uint32_t type = kUntouched;
            EXPECT_EQ(regQueryValue(k.h, c.name, &type, c.nullBuffer ? nullptr : buffer.data(), size),
                      c.result);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(type, c.type);
            // On success the first size bytes must equal the value, and the byte right after them
            // must still be 0xEE.
            if (c.result == ERROR_SUCCESS && !c.nullBuffer) {
                EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.data);
                EXPECT_EQ(buffer[size], 0xEE) << "wrote past the value";
            }
            // On ERROR_MORE_DATA the byte just past the given capacity must still hold 0xEE.
            if (c.result == ERROR_MORE_DATA) {
                EXPECT_EQ(buffer[c.capacity], 0xEE) << "wrote past the buffer";
            }
        }
    };
    runTable();
    // The second pass reads a byte copy of the file as a fresh store, so every answer must survive
    // the file's encoding, including the types, the empty value and the embedded zeros.
    std::filesystem::copy_file(store(), dir() / "copy.dat");
    useStore(dir() / "copy.dat");
    runTable();
}

TEST_F(RegistryTest, ValuesAreReplacedTypedAndDeleted) {
    ScopedKey k;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kivkbpos", k.h),
              ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(k.h, "doubleKeys", 7), ERROR_SUCCESS);
    // This row checks that setting the value under another case replaces it, type and all, rather
    // than adding a second value.
    ASSERT_EQ(regSetString(k.h, "DOUBLEKEYS", "ab"), ERROR_SUCCESS);  // replaces, type and all

    std::string text;
    uint32_t dword = 0;
    EXPECT_EQ(regQueryString(k.h, "doublekeys", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "ab");
    // A dword read of a REG_SZ value fails with ERROR_INVALID_DATA; nothing is converted.
    EXPECT_EQ(regQueryDword(k.h, "doubleKeys", dword), ERROR_INVALID_DATA);
    std::string name;
    ASSERT_EQ(regEnumValue(k.h, 0, name), ERROR_SUCCESS);
    // The value keeps the spelling of its first set, "doubleKeys", though the replacing set used
    // "DOUBLEKEYS".
    EXPECT_EQ(name, "doubleKeys");
    // Index 1 gives ERROR_NO_MORE_ITEMS, which proves the replace left a single value.
    EXPECT_EQ(regEnumValue(k.h, 1, name), ERROR_NO_MORE_ITEMS);

    // A two-byte "dword" is kept as given but is no number.
    ASSERT_EQ(regSetValue(k.h, "Short", REG_DWORD, bytes("\x01\x02")), ERROR_SUCCESS);
    // The value is not a 4-byte dword, so it is refused as a number, and as a REG_DWORD it is
    // refused as text as well.
    EXPECT_EQ(regQueryDword(k.h, "Short", dword), ERROR_INVALID_DATA);
    EXPECT_EQ(regQueryString(k.h, "Short", text), ERROR_INVALID_DATA);
    // Text stops at its first zero.
    ASSERT_EQ(regSetValue(k.h, "Two", REG_SZ, bytes(std::string_view("one\0two\0", 8))), ERROR_SUCCESS);
    EXPECT_EQ(regQueryString(k.h, "Two", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "one");

    // Deleting ignores case too. The second delete and the later read find nothing.
    EXPECT_EQ(regDeleteValue(k.h, "DoubleKeys"), ERROR_SUCCESS);
    EXPECT_EQ(regDeleteValue(k.h, "doubleKeys"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regQueryString(k.h, "doubleKeys", text), ERROR_FILE_NOT_FOUND);

    // Value names may not hold a NUL or exceed kMaxValueNameLength, and data may not exceed
    // kMaxValueBytes. Each of these is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(regSetDword(k.h, std::string_view("a\0b", 3), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(regSetDword(k.h, std::string(reg::kMaxValueNameLength + 1, 'v'), 1), ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> huge(reg::kMaxValueBytes + 1);
    EXPECT_EQ(regSetValue(k.h, "Huge", REG_BINARY, huge), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, EnumerationOrderAndNameBuffers) {
    ScopedKey k;
    // This test works under HKEY_CLASSES_ROOT, so its keys are apart from those of the other
    // roots.
    ASSERT_EQ(regCreateKey(HKEY_CLASSES_ROOT, "CLSID", k.h), ERROR_SUCCESS);
    for (const char* sub : {"b", "_x", "A", "c"}) {
        ScopedKey child;
        ASSERT_EQ(regCreateKey(k.h, sub, child.h), ERROR_SUCCESS);
    }
    for (const char* value : {"zeta", "Alpha", "mid"})
        ASSERT_EQ(regSetString(k.h, value, value), ERROR_SUCCESS);

    // Subkeys by name as upper case (so '_' after the letters), values as first set.
    std::vector<std::string> keys, values;
    std::string name;
    // The loops step the index until the first result that is not success, which at the end is
    // ERROR_NO_MORE_ITEMS.
    for (uint32_t i = 0; regEnumKey(k.h, i, name) == ERROR_SUCCESS; ++i) keys.push_back(name);
    for (uint32_t i = 0; regEnumValue(k.h, i, name) == ERROR_SUCCESS; ++i) values.push_back(name);
    // In upper case '_' is 0x5F, which sorts above 'A' to 'Z' (0x41 to 0x5A). That places "_x"
    // last, though in lower case it would sort before 'a' (0x61).
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "c", "_x"}));
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    // An index equal to the count ends the enumeration.
    EXPECT_EQ(regEnumKey(k.h, 4, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(regEnumValue(k.h, 3, name), ERROR_NO_MORE_ITEMS);

    RegKeyInfo info;
    ASSERT_EQ(regQueryInfoKey(k.h, info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 4u);
    // Name lengths are in characters without the zero: "_x" gives 2, and "Alpha", the longest
    // value name, gives 5.
    EXPECT_EQ(info.maxSubKeyLength, 2u);
    EXPECT_EQ(info.values, 3u);
    EXPECT_EQ(info.maxValueNameLength, 5u);
    EXPECT_EQ(info.maxValueLength, 6u);  // "Alpha" and its zero

    // Character buffers: the room counts the zero, the answer does not.
    char buf[8];
    // buf is filled with '#' so the test can see that a call which answers ERROR_MORE_DATA writes
    // no part of the name.
    std::memset(buf, '#', sizeof buf);
    // Index 3 is "_x". A room of 2 cannot hold two characters plus the zero, so the answer is 3,
    // the room needed.
    uint32_t size = 2;
    EXPECT_EQ(regEnumKey(k.h, 3, buf, size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[0], '#');
    // With a room of 3 the name fits, and size becomes 2, its length without the zero.
    size = 3;
    EXPECT_EQ(regEnumKey(k.h, 3, buf, size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(buf, "_x");

    // Both rooms are too small: a name room of 5 for "Alpha" and its zero, and a data room of 3
    // for its 6 bytes.
    uint32_t nameSize = 5, type = 0, dataSize = 3;
    uint8_t data[8] = {};
    EXPECT_EQ(regEnumValue(k.h, 1, buf, nameSize, &type, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 6u);  // the name did not fit: nothing else is answered
    // With room for the name, the call answers the name, the type and the data size it needs. The
    // data still did not fit, so the result stays ERROR_MORE_DATA.
    nameSize = sizeof buf;
    EXPECT_EQ(regEnumValue(k.h, 1, buf, nameSize, &type, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_STREQ(buf, "Alpha");
    EXPECT_EQ(nameSize, 5u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(dataSize, 6u);
    nameSize = sizeof buf;
    // dataSize now holds 6 from the call before, so the data fits. The type pointer may be null.
    EXPECT_EQ(regEnumValue(k.h, 1, buf, nameSize, nullptr, data, &dataSize), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "Alpha");
    nameSize = sizeof buf;
    // Passing a data buffer without a size pointer is refused.
    EXPECT_EQ(regEnumValue(k.h, 1, buf, nameSize, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeleteKeyOnlyLeavesDeleteTreeTakesAll) {
    ScopedKey c, tree;
    {
        ScopedKey b;
        // Creating "Tree\\A\\B" makes Tree and A as well.
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Tree\\A\\B", b.h), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(b.h, "v", 1), ERROR_SUCCESS);
    }
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Tree\\C", c.h), ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(c.h, "v", 2), ERROR_SUCCESS);

    // regDeleteKey refuses a key that still has subkeys with ERROR_ACCESS_DENIED. Once B is
    // deleted, under a path of other case, A can go.
    EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, "Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, "tree\\a\\b"), ERROR_SUCCESS);
    EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, "Tree\\A\\B"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, "Tree\\A"), ERROR_SUCCESS);
    // The empty path from a root names the root itself, and the root cannot be deleted.
    EXPECT_EQ(regDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(regDeleteTree(HKEY_LOCAL_MACHINE, "Nowhere"), ERROR_FILE_NOT_FOUND);

    // A deleted key stays deleted for its open handles, even when a key of its name is made again.
    ASSERT_EQ(regDeleteTree(HKEY_LOCAL_MACHINE, "Tree"), ERROR_SUCCESS);
    Handle h = kNullHandle;
    EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Tree", h), ERROR_FILE_NOT_FOUND);
    // A new Tree\\C is made, while c.h still refers to the old C that was deleted with its tree.
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Tree\\C", tree.h), ERROR_SUCCESS);
    uint32_t value = 0, size = 4;
    std::string name;
    RegKeyInfo info;
    // Every kind of call on the handle of the deleted key answers ERROR_KEY_DELETED, including
    // opening the key itself with "".
    EXPECT_EQ(regQueryDword(c.h, "v", value), ERROR_KEY_DELETED);
    EXPECT_EQ(regQueryValue(c.h, "v", nullptr, nullptr, size), ERROR_KEY_DELETED);
    EXPECT_EQ(regSetDword(c.h, "v", 3), ERROR_KEY_DELETED);
    EXPECT_EQ(regDeleteValue(c.h, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(regCreateKey(c.h, "Sub", h), ERROR_KEY_DELETED);
    EXPECT_EQ(regOpenKey(c.h, "", h), ERROR_KEY_DELETED);
    EXPECT_EQ(regEnumKey(c.h, 0, name), ERROR_KEY_DELETED);
    EXPECT_EQ(regEnumValue(c.h, 0, name), ERROR_KEY_DELETED);
    EXPECT_EQ(regQueryInfoKey(c.h, info), ERROR_KEY_DELETED);
    EXPECT_EQ(regDeleteKey(c.h, ""), ERROR_KEY_DELETED);
    // The new key of the same name has none of the old key's values.
    EXPECT_EQ(regQueryDword(tree.h, "v", value), ERROR_FILE_NOT_FOUND);

    // The empty path: delete tree empties the key and keeps it; delete key removes the key itself.
    ScopedKey parent;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Tree", parent.h), ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(parent.h, "w", 1), ERROR_SUCCESS);
    // regDeleteTree with "" removes the value w and the subkey C, so tree.h's key is now deleted,
    // while parent stays open and writable.
    ASSERT_EQ(regDeleteTree(parent.h, ""), ERROR_SUCCESS);
    ASSERT_EQ(regQueryInfoKey(parent.h, info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys + info.values, 0u);
    EXPECT_EQ(regQueryDword(tree.h, "v", value), ERROR_KEY_DELETED);
    EXPECT_EQ(regSetDword(parent.h, "w", 2), ERROR_SUCCESS);
    // parent has only the value w and no subkeys, so regDeleteKey with "" removes the key itself.
    EXPECT_EQ(regDeleteKey(parent.h, ""), ERROR_SUCCESS);
    EXPECT_EQ(regSetDword(parent.h, "w", 3), ERROR_KEY_DELETED);
    EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Tree", h), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, StoreFileIsPlainTextThatCarriesAnyName) {
    // The names and text hold bytes the file format must escape: '%', 0xFC and ']' in a key name,
    // a quote, backslash and newline in a value name, and 0xE9 and a tab in text.
    const std::string oddKey = "100%\xFC]";
    const std::string oddValue = "Say \"hi\"\\now\n";
    const std::string oddText = "caf\xE9\ttab";
    {
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", k.h), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(k.h, "PosSystemAttachedKeyboard", 0x220), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.h, "Ioaddr", "220 2A0"), ERROR_SUCCESS);
        ASSERT_EQ(regSetValue(k.h, "Bin", REG_BINARY, bytes("\x01\xAB")), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.h, "", "default"), ERROR_SUCCESS);
        ScopedKey odd;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, oddKey, odd.h), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(odd.h, oddValue, oddText), ERROR_SUCCESS);
    }
    // Each key gets a bracketed section after a blank line, even keys without values such as
    // Software and ZUN. In key names '%' becomes %25 and byte 0xFC becomes %fc, while ']' stays as
    // it is. Quoted names and text escape quote and backslash with a backslash, and other bytes as
    // \xNN in lower-case hex. A dword is written as eight hex digits, binary as comma-separated
    // hex bytes, the default value as @, and values appear in the order they were set.
    EXPECT_EQ(readFile(store()),
              "VESK REGISTRY 1\n"
              "\n[HKEY_CURRENT_USER\\100%25%fc]]\n"
              "\"Say \\\"hi\\\"\\\\now\\x0a\"=\"caf\\xe9\\x09tab\"\n"
              "\n[HKEY_LOCAL_MACHINE\\Software]\n"
              "\n[HKEY_LOCAL_MACHINE\\Software\\ZUN]\n"
              "\n[HKEY_LOCAL_MACHINE\\Software\\ZUN\\Vesk]\n"
              "\"PosSystemAttachedKeyboard\"=dword:00000220\n"
              "\"Ioaddr\"=\"220 2A0\"\n"
              "\"Bin\"=hex:01,ab\n"
              "@=\"default\"\n");

    // Reading a copy back shows that every escape decodes to the original bytes.
    std::filesystem::copy_file(store(), dir() / "copy.dat");
    useStore(dir() / "copy.dat");
    ScopedKey odd;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, oddKey, odd.h), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(regQueryString(odd.h, oddValue, text), ERROR_SUCCESS);
    EXPECT_EQ(text, oddText);
}

TEST_F(RegistryTest, ChangesMadeToTheFileAreSeenAtTheNextCall) {
    const std::string header = "VESK REGISTRY 1\n";
    // The file is written behind the registry's back. Sections here need no blank lines between
    // them.
    writeFile(store(), header + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\B]\n");
    ScopedKey a, b;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "A", a.h), ERROR_SUCCESS);
    // B is opened now so that its later removal from the file can be seen through this handle.
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "B", b.h), ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // Replaced as another process does: A changes, B is gone.
    writeFile(store(), header + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000002\n");
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    // B is no longer in the file, so its handle answers ERROR_KEY_DELETED.
    EXPECT_EQ(regSetDword(b.h, "v", 1), ERROR_KEY_DELETED);

    // Edited in place, as a person does.
    writeFile(store(), header + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000003\n\"w\"=\"x\"\n", true);
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);

    // A broken file stops reads and writes and is left as it is until mended.
    const std::string broken = header + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:4\n";
    // "dword:4" has one hex digit instead of eight, so the file does not parse.
    writeFile(store(), broken);
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(regSetDword(a.h, "v", 5), ERROR_REGISTRY_CORRUPT);
    Handle h = kNullHandle;
    EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "New", h), ERROR_REGISTRY_CORRUPT);
    // The file is byte for byte as written, so the refused write did not rewrite it.
    EXPECT_EQ(readFile(store()), broken);
    // Once the file is mended, reads work again through the same handles without reopening them.
    writeFile(store(), header + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000006\n");
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 6u);

    // The store going away empties the registry; the first change makes it again.
    std::filesystem::remove(store());
    // A missing file reads as an empty registry, so the key behind a.h counts as deleted.
    EXPECT_EQ(regQueryDword(a.h, "v", value), ERROR_KEY_DELETED);
    ScopedKey fresh;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "A", fresh.h), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(store()));
}

TEST_F(RegistryTest, BrokenStoreFilesAreReportedNotRead) {
    const std::string h = "VESK REGISTRY 1\n";
    const std::string s = h + "[HKEY_LOCAL_MACHINE\\Software]\n";
    // The section is one level too deep: kMaxKeyDepth + 1 components of "\\d".
    std::string deep = "[HKEY_LOCAL_MACHINE";
    for (size_t i = 0; i <= reg::kMaxKeyDepth; ++i) deep += "\\d";
    // Each text breaks one rule of the format. The rules covered are the header and its newline,
    // the final newline, section brackets and root names, and empty, doubled or duplicate-by-case
    // components. They also include bad %-escapes and raw control bytes in names, leading spaces,
    // dwords of exactly eight hex digits, two-digit comma-separated hex lists, hex(type) forms,
    // string escapes, raw tab or non-ASCII bytes inside quotes, values duplicated by case or as
    // both @ and "", a NUL byte, and sizes just over each limit.
    const std::string texts[] = {
        "",
        "VESK REGISTRY 2\n",
        "VESK REGISTRY 1",
        "\n" + h,
        h + "[HKEY_LOCAL_MACHINE\\A]",
        s + "\"x\"=dword:00000001",
        h + "\"x\"=dword:00000001\n",
        h + "[HKEY_LOCAL_MACHINE\\A\n",
        h + "[HKEY_NOWHERE\\A]\n",
        h + "[]\n",
        h + "[HKEY_LOCAL_MACHINE\\\\A]\n",
        h + "[HKEY_LOCAL_MACHINE\\A\\]\n",
        h + "[HKEY_LOCAL_MACHINE\\A]\n[hkey_local_machine\\a]\n",
        h + "[HKEY_LOCAL_MACHINE\\%zz]\n",
        h + "[HKEY_LOCAL_MACHINE\\%5c]\n",
        h + "[HKEY_LOCAL_MACHINE\\%00]\n",
        h + "[HKEY_LOCAL_MACHINE\\a\x01]\n",
        h + "[HKEY_LOCAL_MACHINE\\" + std::string(reg::kMaxKeyNameLength + 1, 'a') + "]\n",
        h + deep + "]\n",
        " " + s,
        h + " [HKEY_LOCAL_MACHINE\\A]\n",
        h + "garbage\n",
        s + "\"x\"=dword:0001\n",
        s + "\"x\"=dword:0000000g\n",
        s + "\"x\"=dword:000000001\n",
        s + "\"x\"=dword:\n",
        s + "\"x\"=hex:1,2\n",
        s + "\"x\"=hex:01,\n",
        s + "\"x\"=hex:01 02\n",
        s + "\"x\"=hex:,01\n",
        s + "\"x\"=hex(:01\n",
        s + "\"x\"=hex():01\n",
        s + "\"x\"=hex(123456789):01\n",
        s + "\"x\"=hex(g):01\n",
        s + "\"x\"=hex(7)01\n",
        s + "\"x\"=\"unterminated\n",
        s + "\"x\"=\"a\"b\n",
        s + "\"x\"=\"bad \\q escape\"\n",
        s + "\"x\"=\"\\x4\"\n",
        s + "\"x\"=\"ends in \\\n",
        s + "\"x\"=\"tab\there\"\n",
        s + "\"x\"=\"caf\xE9\"\n",
        s + "\"x\"=word:1\n",
        s + "\"x\"\n",
        s + "\"x\"=\n",
        s + "\"x\" = \"y\"\n",
        s + "x=\"y\"\n",
        s + "@\"y\"\n",
        s + "\"x\"=\"1\"\n\"X\"=\"2\"\n",
        s + "@=\"1\"\n\"\"=\"2\"\n",
        s + "\"a\\x00b\"=\"1\"\n",
        s + "\"" + std::string(reg::kMaxValueNameLength + 1, 'v') + "\"=\"1\"\n",
        s + "\"x\"=hex:" +
            [] {
                std::string list = "00";
                for (size_t i = 0; i < reg::kMaxValueBytes; ++i) list += ",00";
                return list;
            }() +
            "\n",
        h + std::string("\0\n", 2),
        h + ";" + std::string(reg::kMaxStoreBytes, 'x') + "\n",
    };
    int n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::Message() << "text " << n << ": " << text.substr(0, 80));
        // Each text gets a file of its own, and the registry is pointed at that file.
        const std::filesystem::path path = dir() / ("broken" + std::to_string(n++) + ".dat");
        writeFile(path, text);
        useStore(path);
        Handle key = kNullHandle;
        // A broken file refuses both reads and writes, leaves the output handle null and stays
        // unchanged on disk.
        EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Software", key), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Other", key), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(key, kNullHandle);
        EXPECT_EQ(readFile(path), text);
    }
}

// A store that is not in order is said once for each file as found, on standard error and to the hook,
// naming the file and the failing line, and the file is left as it is.
struct SaidFault {
    std::string path;
    uint32_t line;
    std::string text;
};
// The list is global so the hook lambda, which captures nothing, can record into it.
std::vector<SaidFault> gSaid;

TEST_F(RegistryTest, AStoreNotInOrderIsSaidOnceAndLeftAsItIs) {
    // The hook in place before the test is kept and restored at the end of the test.
    const RegStoreFaultHook previous = regSetStoreFaultHook([](const RegStoreFault& fault) {
        gSaid.push_back({fault.path.string(), fault.line, std::string(fault.text)});
    });
    const std::string h = "VESK REGISTRY 1\n";
    const std::string tail = "; its settings are not read and the file is left as it is\n";
    struct Case {
        const char* what;
        std::string text;
        uint32_t line;
        // The line number is 0 for faults that belong to the whole file rather than to one of its
        // lines.
        std::string said;   // what the hook gets as the line
        std::string shown;  // how standard error shows it, after the file's name
        bool fifo = false;  // a FIFO in the file's place
    };
    const Case cases[] = {
        {"wrong header", "VESK REGISTRY 2\n", 1, "VESK REGISTRY 2",
         ", line 1: \"VESK REGISTRY 2\" does not parse"},
        {"bad value", h + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:1\n", 3, "\"v\"=dword:1",
         ", line 3: \"\\\"v\\\"=dword:1\" does not parse"},
        {"last line without its end", h + "[HKEY_LOCAL_MACHINE\\A]", 2, "[HKEY_LOCAL_MACHINE\\A]",
         ", line 2: \"[HKEY_LOCAL_MACHINE\\\\A]\" does not parse"},
        {"bytes a terminal would obey", h + "\x1b[2J\n", 2, "\x1b[2J",
         ", line 2: \"\\x1b[2J\" does not parse"},
        // Said as what it is, not as a first line that does not parse.
        {"an empty file", "", 0, "is empty", ": is empty"},
        {"a FIFO", "", 0, "not a plain file", ": not a plain file", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = dir() / ("faulty" + std::to_string(n++) + ".dat");
        if (c.fifo) {
            // A FIFO takes the file's place, so the store path names something that is not a plain
            // file.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            writeFile(path, c.text);
        }
        useStore(path);
        gSaid.clear();
        testing::internal::CaptureStderr();
        // Three rounds of three failing calls are made, yet the checks below expect a single
        // message and a single hook call for the file.
        for (int round = 0; round < 3; ++round) {
            Handle key = kNullHandle;
            uint32_t value = 0;
            EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "A", key), ERROR_REGISTRY_CORRUPT);
            EXPECT_EQ(regQueryDword(HKEY_LOCAL_MACHINE, "v", value), ERROR_REGISTRY_CORRUPT);
            EXPECT_EQ(regSetDword(HKEY_LOCAL_MACHINE, "v", 1), ERROR_REGISTRY_CORRUPT);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // program_invocation_short_name is the glibc name of this program, which begins the
        // message.
        EXPECT_EQ(said, std::string(program_invocation_short_name) + ": registry store " + path.string() +
                            c.shown + tail);
        ASSERT_EQ(gSaid.size(), 1u);
        EXPECT_EQ(gSaid[0].path, path.string());
        EXPECT_EQ(gSaid[0].line, c.line);
        EXPECT_EQ(gSaid[0].text, c.said);
        if (!c.fifo) {
            EXPECT_EQ(readFile(path), c.text);
        }
    }

    // Mended and broken again: the new fault is said too.
    const std::filesystem::path path = dir() / "faulty1.dat";
    // faulty1.dat was already reported above. After it reads well once, a new fault in it is
    // reported again.
    useStore(path);
    writeFile(path, h + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000001\n");
    uint32_t value = 0;
    // The mended file parses, and the root has no value v, so the answer is ERROR_FILE_NOT_FOUND
    // rather than a fault.
    EXPECT_EQ(regQueryDword(HKEY_LOCAL_MACHINE, "v", value), ERROR_FILE_NOT_FOUND);
    writeFile(path, h + "garbage\n");
    gSaid.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(regQueryDword(HKEY_LOCAL_MACHINE, "v", value), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(regQueryDword(HKEY_LOCAL_MACHINE, "v", value), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2: \"garbage\""), std::string::npos);
    ASSERT_EQ(gSaid.size(), 1u);
    EXPECT_EQ(gSaid[0].line, 2u);
    regSetStoreFaultHook(previous);
}

TEST_F(RegistryTest, ThreadsShareOneStore) {
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes its own key Threads\\T<t> and also reopens the shared key for every
        // value, so creates and writes from all threads interleave on one key.
        threads.emplace_back([t] {
            ScopedKey k;
            ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Threads\\T" + std::to_string(t), k.h), ERROR_SUCCESS);
            for (int i = 0; i < kEach; ++i) {
                ASSERT_EQ(regSetDword(k.h, "v" + std::to_string(i), t * 100 + i), ERROR_SUCCESS);
                ScopedKey shared;
                ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Threads\\Shared", shared.h), ERROR_SUCCESS);
                ASSERT_EQ(regSetDword(shared.h, "t" + std::to_string(t) + "-" + std::to_string(i), i),
                          ERROR_SUCCESS);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Everything reached the file: read it back through a fresh store.
    std::filesystem::copy_file(store(), dir() / "copy.dat");
    useStore(dir() / "copy.dat");
    ScopedKey shared;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Threads\\Shared", shared.h), ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(regQueryInfoKey(shared.h, info), ERROR_SUCCESS);
    // Nothing may be lost: 4 threads times 15 values gives 60 values in Shared.
    EXPECT_EQ(info.values, static_cast<uint32_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        ScopedKey k;
        ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Threads\\T" + std::to_string(t), k.h), ERROR_SUCCESS);
        for (int i = 0; i < kEach; ++i) {
            uint32_t value = 0;
            EXPECT_EQ(regQueryDword(k.h, "v" + std::to_string(i), value), ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<uint32_t>(t * 100 + i));
        }
    }
}

TEST_F(RegistryTest, StorePathComesFromSettingThenEnvironmentThenInstallRoot) {
    // The fixture has set a path, and that setting comes first.
    EXPECT_EQ(regStorePath(), store());
    // An empty setting clears it, so the path falls back to the environment.
    regSetStorePath({});
    const char* saved = std::getenv("VESK_REGISTRY");
    // The caller's VESK_REGISTRY is saved and put back at the end of the test.
    const std::string savedValue = saved ? saved : "";
    ::setenv("VESK_REGISTRY", (dir() / "env.dat").c_str(), 1);
    EXPECT_EQ(regStorePath(), dir() / "env.dat");
    {
        ScopedKey k;
        ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "FromEnvironment", k.h), ERROR_SUCCESS);
    }
    EXPECT_TRUE(std::filesystem::exists(dir() / "env.dat"));
    ::unsetenv("VESK_REGISTRY");
    // This program lies outside the install tree whose libraries it runs: the registry is that tree's,
    // beside their dll/ folder, not one beside the program's own folder.
    EXPECT_EQ(regStorePath(), std::filesystem::path(VESK_STAGE_DIR) / "registry.dat");
    EXPECT_NE(regStorePath(), programDirectory().parent_path() / "registry.dat");
    // An install root that has been set replaces the staged tree, and clearing it restores the
    // staged tree.
    setInstallRoot(dir());
    EXPECT_EQ(regStorePath(), dir() / "registry.dat");
    setInstallRoot({});
    if (saved) ::setenv("VESK_REGISTRY", savedValue.c_str(), 1);
    // The fixture's store is put back for the rest of the fixture's work.
    useStore(store());
}

}  // namespace
}  // namespace plat
