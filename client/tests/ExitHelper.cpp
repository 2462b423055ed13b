// A client program in miniature for the exit-handler tests:
//   client_exit_helper <install root> <marker file> bridge|bridge-term|keymapper|server
// It initializes twice through the binding (bridge-term also terminates explicitly) and returns, so
// whatever the binding registered runs at exit. "server" initializes once with a real server, reads its
// queue once (the thread's message queue then exists) and returns: the exit handler terminates it.
#include <cstring>

#include "client/ClientApiBinding.h"
#include "platform/base/InstallRoot.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    plat::setInstallRoot(argv[1]);
    const bool keyMapper = std::strcmp(argv[3], "keymapper") == 0;
    if (std::strcmp(argv[3], "server") == 0) {
        kivclient::setClientApiPolicy(kivclient::ClientApiPolicy::bridge());
        PosArg args[] = {{"readTimeout", 10}};
        if (kivclient::posInitialize(argv[2], "e2e.res", 0, 0, args, 1) != 0) return 3;
        char message[16];
        return kivclient::posRead(0, message, sizeof message) < 0 ? 5 : 0;
    }
    kivclient::setClientApiPolicy(keyMapper ? kivclient::ClientApiPolicy::keyMapper()
                                            : kivclient::ClientApiPolicy::bridge());
    for (int i = 0; i < 2; ++i)
        if (kivclient::posInitialize(argv[2], "", 0, 0, nullptr, 0) != 0) return 3;
    if (std::strcmp(argv[3], "bridge-term") == 0 && kivclient::termClientApi() != 7) return 4;
    return 0;
}
