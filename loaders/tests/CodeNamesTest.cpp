// The printer errors' names, written once and named alike in the log lines of every printer loader;
// the display's loader does not name them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaders/common/CodeNames.h"
#include "loaders/kivfntrj/FntRjLoader.h"
#include "loaders/kivfnvfd/VfdLoader.h"
#include "loaders/kivm7cld/M7cNames.h"

namespace code_names_test {

TEST(CodeNames, EveryPrinterLoaderNamesThePrinterErrors) {
    struct Row {
        int code;
        std::string name;
    };
#define CODE_NAMES_TEST_ROW(name, value) {value, #name},
    const std::vector<Row> errors = {LOADER_PRINTER_ERRORS(CODE_NAMES_TEST_ROW)};
#undef CODE_NAMES_TEST_ROW
    ASSERT_EQ(errors.size(), 10u);
    EXPECT_EQ(errors.front().name, "POSERR_PRN_INVALID_DI_WIDTH");
    for (const Row& row : errors) {
        EXPECT_EQ(loaders::LookupCodeName(loaders::kErrnoNames73, row.code), row.name);
        EXPECT_EQ(loaders::LookupCodeName(loaders::kErrnoNamesRj, row.code), row.name);
        EXPECT_EQ(loaders::LookupCodeName(loaders::kM7cErrnoNames, row.code), row.name);
    }
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNames73, 4907), "POSERR_PRN_INVALID_SJ_LF_DISTANCE");
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNamesRj, 4916), "POSERR_PRN_UDC_CHARACTER_EXISTS");
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNames73, 4916), "4916   (0x00001334)");
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNamesVfd, 4901), "4901   (0x00001325)");
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kM7cErrnoNames, 5901), "POSERR_RS232_INVALID_BAUD_RATE");
}

// Each program names the system statuses of its own table: those of the 7352 loaders and of the Model
// 7C's end at 336 (POSERR_SYS_INVALID_FILE), so that a server not there (337) prints as a number; those
// of the 7368's and the display's reach 337.
TEST(CodeNames, EachProgramsTableEndsItsStatusNamesWhereItsRowsEnd) {
    const struct {
        const char* program;
        const loaders::CodeName* table;
        const char* name337;
    } cases[] = {
        {"KIVFNT73 and KIVFLD73", loaders::kErrnoNames73, "337    (0x00000151)"},
        {"KIVM7CLD", loaders::kM7cErrnoNames, "337    (0x00000151)"},
        {"KIVFNTRJ", loaders::kErrnoNamesRj, "POSERR_SYS_SERVICE_NOT_AVAILABLE"},
        {"KIVFNVFD", loaders::kErrnoNamesVfd, "POSERR_SYS_SERVICE_NOT_AVAILABLE"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(loaders::LookupCodeName(c.table, 301), "POSERR_SYS_OS_ERROR") << c.program;
        EXPECT_STREQ(loaders::LookupCodeName(c.table, 329), "POSERR_SYS_TIMEOUT") << c.program;
        EXPECT_STREQ(loaders::LookupCodeName(c.table, 336), "POSERR_SYS_INVALID_FILE") << c.program;
        EXPECT_STREQ(loaders::LookupCodeName(c.table, 337), c.name337) << c.program;
        // Success is no failure a table names.
        EXPECT_STREQ(loaders::LookupCodeName(c.table, 0), "0      (0x00000000)") << c.program;
    }
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kM7cErrnoNames, 5401), "POSERR_TILL_INVALID_PULSE_WIDTH")
        << "the Model 7C's last row stays";
}

}  // namespace code_names_test
