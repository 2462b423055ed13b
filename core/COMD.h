// The subsystem object: what the whole library shares. The server program makes the one object,
// publishes it through pcomd and gives it the install root as its home directory.
#pragma once

#include <cstdint>

#include "core/DList.h"
#include "core/DeviceID.h"
#include "core/chQueryPlatform.h"
#include "core/mutexSem.h"

class Process;
struct MsgQueueInfo;

class COMD {
public:
    COMD();
    virtual ~COMD() = default;
    COMD(const COMD&) = delete;
    COMD& operator=(const COMD&) = delete;

    // Bit 0 set: no error-log file; bits 2-4: screen dumps of an event's module, object and blocks.
    uint16_t probeOptions = 1;
    // Bit 0: trace lines to the status window; bit 1: the binary trace file.
    uint16_t traceOptions = 0;
    int platformCode;
    // The install root; every file path of the library is formed from it.
    char homeDirectory[256] = {};

    // Sets the home directory (cut to 255 characters).
    void SetHomeDirectory(const char* path);

    // ---- the process list and delivery to clients ----
    int Lock();
    int Unlock();
    int FindProcess(uint32_t pid, Process*& process);
    int AddProcess(Process* process);
    int RemoveProcess(uint32_t pid);
    void PostClientMessage(MsgQueueInfo* queue, uint32_t msg, uint32_t mp1, uint32_t mp2);
    void NotifyDeviceReleased(const DeviceID& device, uint32_t address);
    void TellQueueWhosOnline(MsgQueueInfo* queue);

    mutexSem subsystemMutex;  // guards the process list
    DList processList;        // Process pointers in the order added; not owning
};

// The one subsystem object, null until the server program made it.
extern COMD* pcomd;
