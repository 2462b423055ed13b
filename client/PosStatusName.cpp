/*
 * Maps a status code to its macro name by a linear search of a table that POS_STATUS_CODES expands
 * into {value, "name"} rows.
 */
#include "client/PosStatusName.h"

#include "client/kivlib32.h"

namespace kivclient {

namespace {

struct StatusRow {
    int status;
    const char* name;
};

#define POS_STATUS_ROW(name, value) {value, #name},
constexpr StatusRow kStatusNames[] = {POS_STATUS_CODES(POS_STATUS_ROW)};
#undef POS_STATUS_ROW

}  // namespace

const char* posStatusName(int status) {
    for (const StatusRow& row : kStatusNames) {
        if (row.status == status) return row.name;
    }
    return nullptr;
}

}  // namespace kivclient
