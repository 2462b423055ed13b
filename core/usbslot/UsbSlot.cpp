/*
 * Init and Term hand over to the slot base's InitWithSniffer and TermWithSniffer, and StartSniffer
 * makes the sniffer of class 1930.
 */
#include "core/usbslot/UsbSlot.h"

#include "core/requests/PosStatus.h"

UsbSlot::UsbSlot(unsigned short /*slotPort*/, int number, const unsigned char* name)
    : SLOT(kAdapterKey, static_cast<short>(number), reinterpret_cast<const char*>(name)) {}

UsbSlot::~UsbSlot() = default;

int UsbSlot::Init() {
    return InitWithSniffer();
}

int UsbSlot::StartSniffer() {
    return CreateSniffer(kSnifferClass);
}

int UsbSlot::Term() {
    return TermWithSniffer();
}
