// The event thread: status updates reach the sink's "SOStatusUpdate" in the order queued, the name is
// looked up once for the life of the thread (across a stop and a new start too), a sink without the
// member gets nothing, and the sink is held only while a worker runs. Each update still writes its two
// verbose lines, the second with the look-up's result.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opos/cashdrawer/CEventNotificationThread.h"
#include "opos/cashdrawer/ServiceObjectTrace.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/sync/Sync.h"

namespace {

using namespace plat;
using opos::CEventNotificationThread;

// A control's IDispatch as the event thread sees it: records look-ups and calls (on the worker thread).
class RecordingSink : public IDispatch {
  public:
    explicit RecordingSink(bool knowsStatusUpdate) : knows_(knowsStatusUpdate) {
        createEvent(nullptr, false, false, called_);
    }
    ~RecordingSink() { closeHandle(called_); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        *out = iid == IUnknown::kIid || iid == IDispatch::kIid ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, const InterfaceInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t, LCID lcid,
                          DISPID* ids) override {
        std::lock_guard guard(lock_);
        lookUps_.push_back(bstrToAnsi(names[0]) + "@" + std::to_string(lcid));
        if (!knows_) return DISP_E_UNKNOWNNAME;
        *ids = 7;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, const IID&, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argError) override {
        {
            std::lock_guard guard(lock_);
            std::string call = std::to_string(id) + "@" + std::to_string(lcid) + " flags " +
                               std::to_string(flags) + " args " + std::to_string(params->cArgs);
            for (uint32_t i = 0; i < params->cArgs; ++i) call += " " + std::to_string(params->rgvarg[i].lVal);
            if (result || exception || argError) call += " asks for more";
            calls_.push_back(call);
        }
        setEvent(called_);
        return S_OK;
    }

    std::vector<std::string> lookUps() {
        std::lock_guard guard(lock_);
        return lookUps_;
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // Waits (with a generous deadline) until `n` calls have come.
    bool waitForCalls(size_t n) {
        while (calls().size() < n)
            if (waitForSingleObject(called_, 10'000) != WAIT_OBJECT_0) return false;
        return true;
    }

    std::atomic<uint32_t> refs{1};

  private:
    bool knows_;
    std::mutex lock_;
    std::vector<std::string> lookUps_;
    std::vector<std::string> calls_;
    Handle called_ = kNullHandle;
};

// The service object's verbose trace, on in a file of this process's own for every test here (the log
// stays open for the process once opened).
class VerboseTrace {
  public:
    VerboseTrace() {
        static ScratchDir dir;
        path_ = dir / "so.log";
        if (!opos::soLog().IsOpen()) opos::soLog().Open(path_.c_str(), "SO", 1);
        std::ofstream(path_, std::ios::trunc).close();
        opos::soVerboseFlag() = true;
    }
    ~VerboseTrace() { opos::soVerboseFlag() = false; }
    // The lines written since the start, without their prefix (time, ids, tag) and CR LF.
    std::vector<std::string> lines() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            const size_t tag = line.find(" SO ");
            if (tag == std::string::npos || line.back() != '\r') continue;
            out.push_back(line.substr(tag + 4, line.size() - tag - 5));
        }
        return out;
    }

  private:
    std::string path_;
};

TEST(EventNotificationThreadTest, UpdatesArriveInOrderAndTheNameIsLookedUpOnceForTheThreadsLife) {
    RecordingSink sink(true);
    VerboseTrace trace;
    {
        CEventNotificationThread thread(&sink);
        EXPECT_EQ(sink.refs, 1u);  // no worker, no hold
        ASSERT_EQ(thread.Start(), 1);
        thread.FireStatusUpdate(1);
        thread.FireStatusUpdate(0);
        ASSERT_TRUE(sink.waitForCalls(2));
        thread.Stop();
        EXPECT_EQ(sink.refs, 1u);

        ASSERT_EQ(thread.Start(), 1);
        thread.FireStatusUpdate(2001);
        ASSERT_TRUE(sink.waitForCalls(3));
    }
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(sink.lookUps(), (std::vector<std::string>{"SOStatusUpdate@2048"}));
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"7@1024 flags 1 args 1 1", "7@1024 flags 1 args 1 0",
                                                      "7@1024 flags 1 args 1 2001"}));
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"StatusUpdateEvent(1)", "StatusUpdateEvent(1)  GetIDsOfNames hr = 0",
                                        "StatusUpdateEvent(0)", "StatusUpdateEvent(0)  GetIDsOfNames hr = 0",
                                        "StatusUpdateEvent(2001)",
                                        "StatusUpdateEvent(2001)  GetIDsOfNames hr = 0"}));
}

// Signals its event when its turn comes: every item queued before it has run.
class Marker : public opos::CStrategy {
  public:
    explicit Marker(Handle reached) : CStrategy(1), reached_(reached) {}
    int Execute(int* done) override {
        setEvent(reached_);
        *done = 1;
        return 0;
    }

  private:
    Handle reached_;
};

TEST(EventNotificationThreadTest, ASinkWithoutTheMemberGetsNoCallAndIsAskedOnce) {
    RecordingSink sink(false);
    VerboseTrace trace;
    Handle reached = kNullHandle;
    ASSERT_EQ(createEvent(nullptr, false, false, reached), 0u);
    {
        CEventNotificationThread thread(&sink);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(thread.Start(), 1);
            for (int32_t status : {1, 0}) thread.FireStatusUpdate(status);
            thread.QueueStrategy(std::make_unique<Marker>(reached), 0);
            ASSERT_EQ(waitForSingleObject(reached, 10'000), WAIT_OBJECT_0);
            thread.Stop();
        }
    }
    closeHandle(reached);
    EXPECT_EQ(sink.lookUps(), (std::vector<std::string>{"SOStatusUpdate@2048"}));
    EXPECT_TRUE(sink.calls().empty());
    EXPECT_EQ(sink.refs, 1u);
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 1; i < lines.size(); i += 2)
        EXPECT_EQ(lines[i].substr(lines[i].find("  ")), "  GetIDsOfNames hr = 0x80020006");
}

}  // namespace
