#include "opos/cashdrawer/InteractiveHealthCheck.h"

namespace opos {

int runInteractiveHealthCheck(CZUNCashDrawer&) {
    return 2;  // IDCANCEL: no dialog yet
}

}  // namespace opos
