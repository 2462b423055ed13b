// The name tables of the Model 7C loader's log lines (M7cNameTables.cpp). The request names are not
// carried: no log line uses them.
#pragma once

#include "loaders/common/CodeNames.h"

namespace loaders {

extern const CodeName* const kM7cErrnoNames;  // its status names end at 336
extern const CodeName kM7cMessageNames[];
extern const CodeName kM7cSlotNames[];
extern const CodeName kM7cPortNames[];
extern const CodeName kM7cClassNames[];
extern const CodeName kM7cDeviceNames[];

}  // namespace loaders
