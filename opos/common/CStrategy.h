// A work item of a worker thread (CWorkerThreadContext). An item may carry a handle to wait on: the
// worker then runs it again each time the handle is signalled, until it says it is done.
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"
#include "platform/sync/Sync.h"

namespace opos {

class CStrategy {
  public:
    // waitHandle: a handle the item owns and the worker waits on, or kNullHandle for none.
    explicit CStrategy(int autoDelete, plat::Handle waitHandle = plat::kNullHandle);
    CStrategy(const CStrategy&) = delete;
    CStrategy& operator=(const CStrategy&) = delete;
    virtual ~CStrategy();

    // Does the work. A non-zero return sets the completion event; *done non-zero tells the worker that
    // an item with a wait handle is finished.
    virtual int Execute(int* done) = 0;
    // Called for an item thrown away unexecuted.
    virtual void Discard() {}
    // Waits without limit for the completion event, then gives the result.
    virtual int WaitForResult();

    int autoDelete() const { return autoDelete_; }
    plat::Handle waitHandle() const { return waitHandle_; }
    plat::Handle completionEvent() const { return completion_; }

  protected:
    void setResult(int result);

  private:
    int autoDelete_;
    plat::CriticalSection lock_;
    plat::Handle waitHandle_;
    int result_ = 0;
    plat::Handle completion_ = plat::kNullHandle;
};

}  // namespace opos
