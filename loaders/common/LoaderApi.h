// The client device API as the download programs call it: the run-time binding of kivlib32 in the
// programs, a scripted stand-in in the tests. Each call answers as the API does (-1 on failure, then
// LastError() the status).
#pragma once

#include "client/kivlib32.h"

namespace loaders {

class LoaderApi {
  public:
    virtual ~LoaderApi() = default;
    virtual int Initialize(const char* name, PosArg* args, int count) = 0;
    virtual int Open(const char* device, const char* deviceClass, PosArg* args, int count) = 0;
    virtual int IOCtl(int handle, int request, PosArg* args, int count) = 0;
    virtual int Read(int handle, void* buffer, int length) = 0;
    virtual int Write(int handle, const void* buffer, int length) = 0;
    virtual int Close(int handle) = 0;
    virtual int LastError() = 0;
};

// kivlib32 through the binding, with the loaders' policy (the last error in the binding's variable).
LoaderApi& BoundClientApi();

}  // namespace loaders
