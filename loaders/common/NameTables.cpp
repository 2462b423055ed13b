// The name tables' rows. Data only. The system status names are those the client API names
// (client/kivlib32.h), up to where the program's own list ends; a status without a name there prints as
// a number.
#include "client/kivlib32.h"
#include "loaders/common/CodeNames.h"

namespace loaders {

namespace {

constexpr CodeName kRows73[] = {
    LOADER_PRINTER_ERRORS(LOADER_CODE_NAME_ROW)  // the printer errors
    POS_STATUS_CODES(LOADER_CODE_NAME_ROW)       // the system statuses, of them 301 to 336
};
constexpr auto kTable73 = StatusRowsUpTo(336, kRows73);

}  // namespace

const CodeName* const kErrnoNames73 = kTable73.data();

const CodeName kMessageNames73[] = {
    {0x4204, "POSM_PRN_CHASE_COMPLETE"},  {0x4210, "POSM_PRN_DATA_AVAIL"},
    {0x4211, "POSM_PRN_FISCAL_ERROR"},    {0x4212, "POSM_PRN_FISCAL_STATUS"},
    {0x4205, "POSM_PRN_PRINTER_ERROR"},   {0x4206, "POSM_PRN_STATUS_CHANGE"},
    {0x4214, "POSM_PRN_RAS_STATUS"},      {0x4215, "POSM_PRN_RAS_ERROR"},
    {0x420C, "POSM_SYS_DEVICE_OFFLINE"},  {0x420D, "POSM_SYS_DEVICE_ONLINE"},
    {0x4213, "POSM_SYS_DEVICE_RELEASED"}, {0, nullptr},
};

}  // namespace loaders
