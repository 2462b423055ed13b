// What every device has, physical or virtual: its DeviceID, a mutex that serialises the device's
// input processing with the requests of its clients, and the number of opens not yet closed.
#pragma once

#include "core/objects/DeviceID.h"
#include "core/objects/STG.h"
#include "core/os/mutexSem.h"

class DEVICE : public STG {
  public:
    // Logs event 302 when opens remain.
    ~DEVICE() override;

    // Takes one open back: the count drops by one and its new value is given back; 0, or 301 when
    // the mutex cannot be closed (event 301). Without an open to take back: 0 and a count of 0.
    virtual int Close(int& openCount);
    // 0.
    virtual int Init();
    // The device mutex for at most 15 seconds: 0, or the request's result (event 304). Nothing on
    // Windows 3.1.
    virtual int Lock();
    // One more open: 0, or 301 when the mutex cannot be opened (event 305, count unchanged).
    virtual int Open();
    // 0.
    virtual int Term();
    // Releases the device mutex: 0, or the release's result (event 306). Nothing on Windows 3.1.
    virtual int Unlock();

    mutexSem deviceMutex;
    int openCount = 0;  // opens not yet closed
    DeviceID deviceId;

  protected:
    DEVICE(const DeviceID& id, const char* name);
};
