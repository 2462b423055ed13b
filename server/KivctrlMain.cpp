// KIVCTRL, the device server.
#include "server/ServerProgram.h"

int main() {
    return RunKivctrl();
}
