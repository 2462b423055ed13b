// The name tables the download programs write into their log lines: rows {code, name}, a table
// ending with a row whose name is null. A code a table does not hold prints as a number.
#pragma once

#include <cstdint>

namespace loaders {

struct CodeName {
    int32_t code;
    const char* name;
};

// The first row's name whose code is `code`; otherwise `code` as "%-6ld (0x%08lX)" in one buffer of
// the calling thread, valid until its next look-up of an unknown code.
const char* LookupCodeName(const CodeName* table, int32_t code);

// The tables of the 7352 loaders (fonts and firmware).
extern const CodeName kErrnoNames73[];
extern const CodeName kMessageNames73[];

}  // namespace loaders
