// The library's entry and exit steps, run when the library is loaded into a process and when it is
// unloaded (or the process ends). The library counts its attaches: the first one fixes the platform
// code and marks every channel entry free; the last detach closes the device of every channel still
// open (without the driver's close request: the process is going) and marks it free. Every detach
// unloads all plug-in libraries.
#pragma once

void chLibraryAttach();
void chLibraryDetach();

// The number of attaches not yet detached.
int chLibraryAttachCount();
