/*
 * Binds a USB slot to its adapter and that adapter's devices. Init runs the base slot's Init, gets
 * the adapter, starts the sniffer and opens the devices. If any step fails, it deletes the devices
 * and the sniffer again. Term tears these down in reverse order.
 */
#include "core/usb/UsbSlot.h"

#include "core/requests/PosStatus.h"

UsbSlot::UsbSlot(unsigned short /*slotPort*/, int number, const unsigned char* name)
    : SLOT(kAdapterKey, static_cast<short>(number), reinterpret_cast<const char*>(name)) {}

UsbSlot::~UsbSlot() = default;

int UsbSlot::Init() {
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

int UsbSlot::StartSniffer() {
    return CreateSniffer(kSnifferClass);
}

int UsbSlot::Term() {
    DeleteAllPdevs();
    const int sniffer = DeleteSniffer();
    const int base = SLOT::Term();
    // A failure of the base Term takes precedence; the sniffer's code is returned only when the
    // base Term succeeded.
    return base != POS_SUCCESS ? base : sniffer;
}
