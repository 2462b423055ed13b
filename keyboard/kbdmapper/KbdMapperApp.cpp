#include "keyboard/kbdmapper/KbdMapperApp.h"

#include "client/ClientApiBinding.h"
#include "keyboard/kbdmapper/DeviceListDialog.h"

namespace kbdmapper {

int KbdMapperApp::Run() {
    // No exit handler; PosTerm loads the library when needed and unloads it only after it succeeded.
    kivclient::setClientApiPolicy(kivclient::ClientApiPolicy::keyMapper());
    DeviceListDialog dialog;
    dialog.DoModal();
    return dialog.made() ? 0 : 1;
}

}  // namespace kbdmapper
