/*
 * Maps an NT status to the error user mode sees. STATUS_PENDING is checked before NT_SUCCESS,
 * which would otherwise make it 0; a status missing from the table becomes ERROR_GEN_FAILURE.
 */
#include "platform/nt/StatusError.h"

#include "platform/nt/StatusErrorTable.h"

namespace nt {

uint32_t win32Error(NTSTATUS status) {
    if (status == STATUS_PENDING) return plat::ERROR_IO_PENDING;
    if (status == STATUS_BUFFER_OVERFLOW) return plat::ERROR_MORE_DATA;
    if (NT_SUCCESS(status)) return plat::ERROR_SUCCESS;
    for (const StatusErrorRow& row : kStatusErrors) {
        if (row.status == status) return row.error;
    }
    return plat::ERROR_GEN_FAILURE;
}

}  // namespace nt
