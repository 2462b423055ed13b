// Status codes of the core library and the client API: 0 for success, 301-337 for common failures. They
// are the client API's, so the one list is the public header's, which client programs compile with.
#pragma once

#include "client/kivlib32.h"
