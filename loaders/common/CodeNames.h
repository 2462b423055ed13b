// The name tables the download programs write into their log lines: rows {code, name}, a table
// ending with a row whose name is null. A code a table does not hold prints as a number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace loaders {

struct CodeName {
    int32_t code;
    const char* name;
};

// The first row's name whose code is `code`; otherwise `code` as "%-6ld (0x%08lX)" in one buffer of
// the calling thread, valid until its next look-up of an unknown code.
const char* LookupCodeName(const CodeName* table, int32_t code);

// A row of a name table from a list that gives names with their values (X(name, value)), such as the
// client API's POS_STATUS_CODES or the printer errors below.
#define LOADER_CODE_NAME_ROW(name, value) {value, #name},

// The printer errors every printer loader's table names (4901-4910), written once.
#define LOADER_PRINTER_ERRORS(X)                     \
    X(POSERR_PRN_INVALID_DI_WIDTH, 4901)             \
    X(POSERR_PRN_INVALID_INTERLEAVED_VALUE, 4902)    \
    X(POSERR_PRN_INVALID_HEAD_PARKED_POSITION, 4903) \
    X(POSERR_PRN_INVALID_STATION, 4904)              \
    X(POSERR_PRN_INVALID_MODE, 4905)                 \
    X(POSERR_PRN_INVALID_CR_LF_DISTANCE, 4906)       \
    X(POSERR_PRN_INVALID_DI_LF_DISTANCE, 4908)       \
    X(POSERR_PRN_INVALID_SJ_LF_DISTANCE, 4907)       \
    X(POSERR_PRN_INVALID_FEED_DIRECTION, 4909)       \
    X(POSERR_PRN_INVALID_FISCAL_NOTIFY, 4910)

// A name table of `rows` (given without the end row) in which the system status codes (those below
// 1000) keep their rows only from 301 to `lastStatus`: each program's table ends its status names where
// its own list ends (336 or 337), and a code past it prints as a number. End rows fill the rest.
template <size_t N>
constexpr std::array<CodeName, N + 1> StatusRowsUpTo(int32_t lastStatus, const CodeName (&rows)[N]) {
    std::array<CodeName, N + 1> table{};
    size_t at = 0;
    for (const CodeName& row : rows) {
        if (row.code < 1000 && (row.code < 301 || row.code > lastStatus)) continue;
        table[at++] = row;
    }
    return table;
}

// The tables of the 7352 loaders (fonts and firmware): their status names end at 336.
extern const CodeName* const kErrnoNames73;
extern const CodeName kMessageNames73[];

}  // namespace loaders
