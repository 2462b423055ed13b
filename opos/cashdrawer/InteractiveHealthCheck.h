// CheckHealth level 3: the modal dialog in which a person watches the drawer's status, polls it and
// opens the drawer. It runs on the caller's thread, owned by the caller's active window, and returns
// when the person closes it.
#pragma once

namespace opos {

class CZUNCashDrawer;

// Shows the dialog for `drawer` and waits until it is closed; returns the id of the button that ended
// it. The dialog lives on the platform's dialog models; until they are in place no dialog is shown and
// the check returns at once (IDCANCEL).
int runInteractiveHealthCheck(CZUNCashDrawer& drawer);

}  // namespace opos
