// The client API's name of a status code (client/kivlib32.h), for programs that print one.
#pragma once

namespace kivclient {

// "POSERR_SYS_TIMEOUT" for 329, "POS_SUCCESS" for 0; nullptr for a code the API gives no name.
const char* posStatusName(int status);

}  // namespace kivclient
