#include "core/planar/PlnrSlot.h"

#include "core/requests/PosStatus.h"

PlnrSlot::PlnrSlot(short /*adapterKey*/, short number, const char* name) : SLOT(0, number, name) {}

PlnrSlot::~PlnrSlot() = default;

int PlnrSlot::Init() {
    SLOT::Init();
    ADAPTER* made = nullptr;
    GetAdapter(made);
    if (made == nullptr) {
        DeleteAllPdevs();
        DeleteSniffer();
        return POSERR_SYS_INTERNAL_ERROR;
    }
    int rc = StartSniffer();
    if (rc == POS_SUCCESS) rc = OpenAllPdevs();
    if (rc == POS_SUCCESS) return POS_SUCCESS;
    DeleteAllPdevs();
    DeleteSniffer();
    return rc;
}

int PlnrSlot::StartSniffer() {
    return CreateSniffer(kSnifferClass);
}

int PlnrSlot::Term() {
    DeleteAllPdevs();
    const int sniffer = DeleteSniffer();
    const int base = SLOT::Term();
    return base != POS_SUCCESS ? base : sniffer;
}
