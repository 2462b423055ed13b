// Status codes of the core library and the client API: 0 for success, 301-337 for common failures. They
// are the client API's, so the one list is the one client and server share (contracts/ClientCodes.h), which
// client programs compile with through the public header.
#pragma once

#include "contracts/ClientCodes.h"
