/*
 * Maps the planar slot's Init, StartSniffer and Term onto the slot base's sniffer helpers; the
 * adapter key argument is dropped and the base always gets 0.
 */
#include "core/planar/PlnrSlot.h"

#include "core/requests/PosStatus.h"

PlnrSlot::PlnrSlot(short /*adapterKey*/, short number, const char* name) : SLOT(0, number, name) {}

PlnrSlot::~PlnrSlot() = default;

int PlnrSlot::Init() {
    return InitWithSniffer();
}

int PlnrSlot::StartSniffer() {
    return CreateSniffer(kSnifferClass);
}

int PlnrSlot::Term() {
    return TermWithSniffer();
}
