// Starters of the printer download programs, for one device at a time: the Model 7C font loader and the
// 7352 firmware loader, given the device's port and slot and, for debugging, a debugger to start them
// under. Both answer 0 when the program was started and 301 when it could not be; a failure is logged
// as event 24201. The program runs on its own: nobody waits for it or learns how it ended.
#pragma once

// Starts "KIVM7CLD.EXE -P <port> -S <slot> -C". A debugger text that is not empty puts the program
// under the debugger named by its first word ("CVW.EXE" when it holds only blanks); null is empty.
int chStartM7cDownload(int slot, int port, const char* debugger);

// Starts "KIVFLD73.EXE -P <port> -S <slot> -F <fileName>", with the debugger as above. The argument
// text may be at most 79 characters: a longer file name is refused (301, event 24201) rather than cut,
// since a cut name would name another file.
int chStart73Firmload(int slot, int port, const char* fileName, const char* debugger);
