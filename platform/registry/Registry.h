// The registry: keys under three root keys, each key holding named values of a type, as the system's
// programs keep their settings (the OPOS device keys, "Software\ZUN\Vesk", the keyboard driver's key, the
// COM class registrations under HKEY_CLASSES_ROOT).
//
// - Keys are reached through handles of the process's handle table (platform/base/Handle.h); the three
//   root keys are the fixed values below and need no opening or closing. Closing a key is regCloseKey.
// - A sub-key path names keys below a key, separated by '\'; an empty path is the key itself. An empty
//   component (a leading, trailing or doubled '\') is refused with ERROR_INVALID_PARAMETER, as is a
//   component longer than 255 bytes or a path deeper than 512 keys.
// - Key and value names compare without regard to ASCII case and keep the case they were first given.
//   The default value of a key has the empty name.
// - Values are REG_SZ (text, its size counting the terminating zero), REG_DWORD (four bytes, little
//   end first), REG_BINARY or any other type number, up to 1 MiB each.
// - Every function returns 0 or an error number (platform/base/WinError.h). Common ones: 2 for a missing
//   key or value, 6 for a handle that is not an open key, 1018 for a key deleted since it was opened,
//   1015 for a store file that is not in order (nothing is then read from or written to it).
//
// The keys live in one store file per install root, <install root>/registry.dat, or the file named by
// the environment variable VESK_REGISTRY, or by regSetStorePath. The install root is the one of the
// libraries the process runs (regLibraryRoot), so a program outside the tree that uses its libraries
// reaches the tree's registry. Every process of the install shares
// it: a change is visible to the next call of every other process and is written whole (old file or new
// file after any crash). All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Handle.h"

namespace plat {

inline constexpr Handle HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr Handle HKEY_CURRENT_USER = 0x80000001;
inline constexpr Handle HKEY_LOCAL_MACHINE = 0x80000002;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// ---- keys ----

// Opens the key at subKey below parent, making it and any missing keys on the way. *created (when
// given) tells whether the key itself was made. out is 0 after a failure.
uint32_t regCreateKey(Handle parent, std::string_view subKey, Handle& out, bool* created = nullptr);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it (or a key on the way) is missing. An empty subKey
// gives a new handle to parent's key.
uint32_t regOpenKey(Handle parent, std::string_view subKey, Handle& out);
// Closes a key handle. Closing a root key does nothing and succeeds.
uint32_t regCloseKey(Handle key);

// Deletes the key at subKey below parent when it has no subkeys (else ERROR_ACCESS_DENIED), with its
// values. An empty subKey deletes parent's key itself; a root key cannot be deleted (ERROR_ACCESS_DENIED).
uint32_t regDeleteKey(Handle parent, std::string_view subKey);
// Deletes the key at subKey with everything below it. An empty subKey deletes every subkey and value of
// parent's key but keeps the key.
uint32_t regDeleteTree(Handle parent, std::string_view subKey);

// ---- values ----

uint32_t regSetValue(Handle key, std::string_view valueName, uint32_t type, std::span<const uint8_t> data);
// REG_SZ with the text and its terminating zero.
uint32_t regSetString(Handle key, std::string_view valueName, std::string_view text);
uint32_t regSetDword(Handle key, std::string_view valueName, uint32_t value);

// Reads a value. size holds the buffer's size in bytes and comes back with the value's size:
// - data null: 0, size set to the value's size (nothing copied);
// - buffer too small: ERROR_MORE_DATA, size set to the value's size (the buffer's bytes are undefined);
// - otherwise the data is copied and size set to its length.
// *type (when given) receives the value's type in all three cases. A missing value: ERROR_FILE_NOT_FOUND.
uint32_t regQueryValue(Handle key, std::string_view valueName, uint32_t* type, void* data, uint32_t& size);
// The text of a REG_SZ or REG_EXPAND_SZ value, up to its first zero byte; ERROR_INVALID_DATA for a
// value of another type.
uint32_t regQueryString(Handle key, std::string_view valueName, std::string& out);
// A REG_DWORD value; ERROR_INVALID_DATA for a value of another type or size.
uint32_t regQueryDword(Handle key, std::string_view valueName, uint32_t& out);

uint32_t regDeleteValue(Handle key, std::string_view valueName);

// ---- enumeration ----
// Subkeys come in the order of their names without regard to case, values in the order they were
// first set. An index past the last gives ERROR_NO_MORE_ITEMS. A change to the key during an enumeration
// may make it skip or repeat an entry, as on the system the callers were written for.

// name: a buffer of `size` bytes. On success the name and a terminating zero are copied and size is set
// to the name's length without the zero; when the buffer is too small: ERROR_MORE_DATA and size set to
// the length needed with the zero.
uint32_t regEnumKey(Handle key, uint32_t index, char* name, uint32_t& size);
uint32_t regEnumKey(Handle key, uint32_t index, std::string& name);

// The value's name as for regEnumKey (nameSize); its type into *type and its data as regQueryValue
// does with data and *dataSize (dataSize may be null only when data is). A name that does not fit
// gives ERROR_MORE_DATA before anything else is copied.
uint32_t regEnumValue(Handle key, uint32_t index, char* name, uint32_t& nameSize, uint32_t* type, void* data,
                      uint32_t* dataSize);
uint32_t regEnumValue(Handle key, uint32_t index, std::string& name, uint32_t* type = nullptr,
                      std::vector<uint8_t>* data = nullptr);

struct RegKeyInfo {
    uint32_t subKeys = 0;
    uint32_t maxSubKeyLength = 0;  // bytes, without a terminating zero
    uint32_t values = 0;
    uint32_t maxValueNameLength = 0;
    uint32_t maxValueLength = 0;  // bytes of data
};
uint32_t regQueryInfoKey(Handle key, RegKeyInfo& info);

// ---- the store ----

// The store file root keys reach now: the one set by regSetStorePath, else VESK_REGISTRY, else
// registry.dat in the install root that setInstallRoot gave, else in regLibraryRoot(). Keys already open
// stay in the store they were opened in.
std::filesystem::path regStorePath();
// The install root of the platform library itself: the parent of the dll/ directory it was loaded from;
// the program's install root when it was not loaded from a dll/ directory.
std::filesystem::path regLibraryRoot();
// Sets the store file for the rest of the process (tests, tools working on another install); an empty
// path goes back to VESK_REGISTRY or the install root's.
void regSetStorePath(const std::filesystem::path& path);

// A store file that is not in order (not a plain file, too long, or a line that does not parse) fails
// every call with 1015 and is left as it is, for a person to mend. It is said once for each file as
// found (a file changed since is said again): a line on standard error that names the file and the
// line, and a call of the hook, which the layers above install to log it their way.
struct RegStoreFault {
    const std::filesystem::path& path;
    uint32_t line;          // from 1; 0 when the file as a whole is refused
    std::string_view text;  // that line as the file has it, or why the file is refused
};
using RegStoreFaultHook = void (*)(const RegStoreFault& fault);
// Installs the hook for the whole process (nullptr: none); returns the previous one.
RegStoreFaultHook regSetStoreFaultHook(RegStoreFaultHook hook);

// Why the calling thread's last call failed, when the store file failed it (it could not be read, its
// lock file not be opened, the new file not be written): the file and the reason, for a program to say,
// e.g. "/opt/vesk/state/registry.dat.lock cannot be opened: Permission denied". Empty when the last
// call did not fail for its file.
std::string regErrorText();

}  // namespace plat
