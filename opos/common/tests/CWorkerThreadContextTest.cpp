// The worker thread: order of items, suspension, stop and discard, and items that wait on a handle.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "opos/common/CWorkerThreadContext.h"
#include "opos/common/tests/PostedAction.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"

namespace {

using namespace opos;

// What the items did, in order; every execution or discard also pulses `progress`.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    plat::Handle progress = plat::kNullHandle;
    Journal() { plat::createEvent(nullptr, false, false, progress); }
    ~Journal() { plat::closeHandle(progress); }
    void add(std::string what) {
        {
            std::lock_guard guard(lock);
            entries.push_back(std::move(what));
        }
        plat::setEvent(progress);
    }
    std::vector<std::string> get() {
        std::lock_guard guard(lock);
        return entries;
    }
    // Waits (with a generous deadline) until `count` entries are there.
    bool waitFor(size_t count) {
        for (;;) {
            if (get().size() >= count) return true;
            if (plat::waitForSingleObject(progress, 10'000) != plat::WAIT_OBJECT_0) return false;
        }
    }
};

class Note : public CStrategy {
  public:
    Note(Journal& journal, std::string name) : CStrategy(1), journal_(journal), name_(std::move(name)) {}
    int Execute(int* done) override {
        journal_.add(name_);
        *done = 1;
        return 1;
    }
    void Discard() override { journal_.add("discard " + name_); }

  private:
    Journal& journal_;
    std::string name_;
};

// Runs each time its event is signalled; done on the `rounds`-th run.
class Waiter : public CStrategy {
  public:
    Waiter(Journal& journal, plat::Handle event, int rounds)
        : CStrategy(1, event), journal_(journal), rounds_(rounds) {}
    ~Waiter() override { journal_.add("deleted"); }
    int Execute(int* done) override {
        journal_.add("run " + std::to_string(++runs_));
        *done = runs_ >= rounds_;
        return 0;
    }
    void Discard() override { journal_.add("discard waiter"); }

  private:
    Journal& journal_;
    int rounds_;
    int runs_ = 0;
};

// Runs when taken and holds the worker until its gate opens (10 s at most); its second entry says which.
class Gate : public CStrategy {
  public:
    Gate(Journal& journal, plat::Handle gate) : CStrategy(1), journal_(journal), gate_(gate) {}
    int Execute(int* done) override {
        journal_.add("gate");
        journal_.add(plat::waitForSingleObject(gate_, 10'000) == plat::WAIT_OBJECT_0 ? "through"
                                                                                     : "timed out");
        *done = 1;
        return 0;
    }

  private:
    Journal& journal_;
    plat::Handle gate_;
};

// Runs `action` on this thread inside its next wait that keeps the thread's messages flowing (the worker's
// Stop is one): a message posted now to a window of the thread comes through only there.
class InNextPumpingWait : public opostest::PostedAction {
  public:
    explicit InNextPumpingWait(std::function<void()> action) : PostedAction(std::move(action)) {
        EXPECT_TRUE(post());
    }
};

// Starts `worker` and holds it busy on a gate item that waits for `gate`, made here (manual reset, not set).
void startHeldAtGate(Journal& j, CWorkerThreadContext& worker, plat::Handle& gate) {
    ASSERT_EQ(plat::createEvent(nullptr, true, false, gate), 0u);
    ASSERT_EQ(worker.Start(), 1);
    worker.QueueStrategy(std::make_unique<Gate>(j, gate), 0);
    ASSERT_TRUE(j.waitFor(1));
}

// Once the gate has opened, a worker runs: an item queued now runs after the gate's, then the worker stops
// and the gate goes.
void expectAnItemRunsAfterTheGate(Journal& j, CWorkerThreadContext& worker, plat::Handle gate) {
    worker.QueueStrategy(std::make_unique<Note>(j, "after"), 0);
    ASSERT_TRUE(j.waitFor(3));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"gate", "through", "after"}));
    worker.Stop();
    plat::closeHandle(gate);
}

// However many items went before (the rotation of the wait list then puts the stop and the queued work
// in every order), the items queued behind the one running when the stop is asked for never run.
TEST(WorkerTest, NothingQueuedRunsOnceAStopIsAskedFor) {
    for (int before = 0; before < 3; ++before) {
        SCOPED_TRACE(before);
        Journal j;
        CWorkerThreadContext worker;
        plat::Handle gate = plat::kNullHandle;
        ASSERT_EQ(plat::createEvent(nullptr, true, false, gate), 0u);
        ASSERT_EQ(worker.Start(), 1);
        std::vector<std::string> expected;
        for (int i = 0; i < before; ++i) {
            worker.QueueStrategy(std::make_unique<Note>(j, "before"), 0);
            expected.push_back("before");
        }
        worker.QueueStrategy(std::make_unique<Gate>(j, gate), 0);
        ASSERT_TRUE(j.waitFor(expected.size() + 1));
        worker.QueueStrategy(std::make_unique<Note>(j, "behind 1"), 0);
        worker.QueueStrategy(std::make_unique<Note>(j, "behind 2"), 0);
        {
            // The gate opens once the stop is asked for, while Stop waits for the worker.
            InNextPumpingWait open([&] { plat::setEvent(gate); });
            worker.Stop();
        }
        expected.insert(expected.end(), {"gate", "through"});
        EXPECT_EQ(j.get(), expected);
        worker.ClearQueue();
        expected.insert(expected.end(), {"discard behind 1", "discard behind 2"});
        EXPECT_EQ(j.get(), expected);
        plat::closeHandle(gate);
    }
}

// A handler that runs while Stop waits may stop the worker again (an application that disables the
// device from an event handler): that Stop returns at once, and the one under way ends the worker.
TEST(WorkerTest, AStopWhileTheSameThreadStopsReturnsAtOnce) {
    Journal j;
    CWorkerThreadContext worker;
    plat::Handle gate = plat::kNullHandle;
    ASSERT_NO_FATAL_FAILURE(startHeldAtGate(j, worker, gate));
    bool innerReturned = false;
    {
        InNextPumpingWait inner([&] {
            worker.Stop();
            innerReturned = true;
            plat::setEvent(gate);
        });
        worker.Stop();
    }
    EXPECT_TRUE(innerReturned);
    EXPECT_EQ(j.get(), (std::vector<std::string>{"gate", "through"}));
    // Stopped whole: a fresh worker starts and runs.
    ASSERT_EQ(worker.Start(), 1);
    worker.QueueStrategy(std::make_unique<Note>(j, "fresh"), 0);
    ASSERT_TRUE(j.waitFor(3));
    EXPECT_EQ(j.get().back(), "fresh");
    worker.Stop();
    plat::closeHandle(gate);
}

// A handler run while Stop waits may start the worker again (an application that enables the device
// from a handler while disabling it): once the Stop is over a worker runs, unless a stop came after the
// start in that wait; a suspension asked for after the start holds the new worker until the next Start.
TEST(WorkerTest, AStartWhileTheSameThreadStopsLeavesAWorkerOnceTheStopIsOver) {
    const struct {
        const char* name;
        void (CWorkerThreadContext::*then)();  // what the handler asks for after its start, or null
        bool runs;
    } cases[] = {{"start", nullptr, true},
                 {"start, then stop", &CWorkerThreadContext::Stop, false},
                 {"start, then suspend", &CWorkerThreadContext::Suspend, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        CWorkerThreadContext worker;
        plat::Handle gate = plat::kNullHandle;
        ASSERT_NO_FATAL_FAILURE(startHeldAtGate(j, worker, gate));
        {
            InNextPumpingWait inner([&] {
                EXPECT_EQ(worker.Start(), 1);
                plat::setEvent(gate);
                if (c.then) (worker.*c.then)();
            });
            worker.Stop();
        }
        // Otherwise the next Start makes a worker or resumes the one that suspended itself at once.
        if (!c.runs) {
            EXPECT_EQ(worker.Start(), 1);
        }
        ASSERT_NO_FATAL_FAILURE(expectAnItemRunsAfterTheGate(j, worker, gate));
    }
}

// A handler run while Stop waits may start the worker again, queue an item and freeze (an application
// that enables the device from a handler while disabling it, an update arriving, then events frozen):
// the worker made once the Stop is over suspends itself before it takes the queued item, which waits for
// the next Start. A worker that took work first runs the item at once; one that holds passes whatever
// the load.
TEST(WorkerTest, AWorkerRestartedAfterAStopTakesTheSuspensionBeforeTheWork) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Journal j;
        CWorkerThreadContext worker;
        plat::Handle gate = plat::kNullHandle;
        ASSERT_NO_FATAL_FAILURE(startHeldAtGate(j, worker, gate));
        {
            InNextPumpingWait inner([&] {
                EXPECT_EQ(worker.Start(), 1);
                worker.QueueStrategy(std::make_unique<Note>(j, "queued"), 0);
                plat::setEvent(gate);
                worker.Suspend();
            });
            worker.Stop();
        }
        // The old worker's entries are in; only the new worker can add one now.
        plat::resetEvent(j.progress);
        EXPECT_EQ(plat::waitForSingleObject(j.progress, 20), plat::WAIT_TIMEOUT);
        EXPECT_EQ(j.get(), (std::vector<std::string>{"gate", "through"}));
        EXPECT_EQ(worker.Start(), 1);
        ASSERT_TRUE(j.waitFor(3));
        EXPECT_EQ(j.get(), (std::vector<std::string>{"gate", "through", "queued"}));
        worker.Stop();
        plat::closeHandle(gate);
    }
}

// A handler run while Suspend waits for a busy worker may start it again (an application that thaws the
// device's events from a handler while freezing them): the start wins, Suspend returns, and the worker
// runs on instead of suspending itself for a request already called off.
TEST(WorkerTest, AStartWhileTheSameThreadSuspendsCallsTheSuspensionOff) {
    Journal j;
    CWorkerThreadContext worker;
    plat::Handle gate = plat::kNullHandle;
    ASSERT_NO_FATAL_FAILURE(startHeldAtGate(j, worker, gate));
    {
        InNextPumpingWait inner([&] {
            EXPECT_EQ(worker.Start(), 1);
            plat::setEvent(gate);
        });
        worker.Suspend();
    }
    ASSERT_NO_FATAL_FAILURE(expectAnItemRunsAfterTheGate(j, worker, gate));
}

// A suspension asked for right after a resume holds the worker, round after round: an item queued once
// Suspend has returned does not run before the next Start. (A worker that took the resume's wake-up for
// the new request's cleared that request with its old flag and ran on.) Each round gives a worker that
// runs on 2 ms to show it; one that holds passes whatever the load.
TEST(WorkerTest, ASuspendRightAfterAResumeHoldsTheWorker) {
    struct Ran : CStrategy {
        explicit Ran(plat::Handle ran) : CStrategy(1), ran_(ran) {}
        int Execute(int* done) override {
            plat::setEvent(ran_);
            *done = 1;
            return 0;
        }
        plat::Handle ran_;
    };
    plat::Handle ran = plat::kNullHandle;
    ASSERT_EQ(plat::createEvent(nullptr, false, false, ran), 0u);
    CWorkerThreadContext worker;
    ASSERT_EQ(worker.Start(), 1);
    worker.Suspend();
    int ranWhileSuspended = 0;
    for (int round = 0; round < 150; ++round) {
        worker.Start();  // runs the item of the round before, if it is still queued
        worker.Suspend();
        plat::resetEvent(ran);
        worker.QueueStrategy(std::make_unique<Ran>(ran), 0);
        if (plat::waitForSingleObject(ran, 2) == plat::WAIT_OBJECT_0) ++ranWhileSuspended;
    }
    EXPECT_EQ(ranWhileSuspended, 0);
    worker.Stop();
    worker.ClearQueue();
    plat::closeHandle(ran);
}

TEST(WorkerTest, ItemsRunInQueueOrderAndAtFrontGoesFirst) {
    Journal j;
    CWorkerThreadContext worker;
    worker.Suspend();  // before any worker runs: Start drops the request
    worker.QueueStrategy(std::make_unique<Note>(j, "b"), 0);
    worker.QueueStrategy(std::make_unique<Note>(j, "c"), 0);
    worker.QueueStrategy(std::make_unique<Note>(j, "a"), 1);
    EXPECT_EQ(worker.QueueStrategy(nullptr, 0), 0);
    EXPECT_EQ(worker.Start(), 1);
    ASSERT_TRUE(j.waitFor(3));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WorkerTest, ItemsQueuedWhileSuspendedArriveInOrderAfterResuming) {
    Journal j;
    CWorkerThreadContext worker;
    ASSERT_EQ(worker.Start(), 1);
    worker.Suspend();
    for (const char* n : {"1", "2", "3"}) worker.QueueStrategy(std::make_unique<Note>(j, n), 0);
    EXPECT_TRUE(j.get().empty());
    EXPECT_EQ(worker.Start(), 1);
    ASSERT_TRUE(j.waitFor(3));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(WorkerTest, StoppingASuspendedWorkerRunsNothingMoreAndClearingDiscards) {
    Journal j;
    {
        CWorkerThreadContext worker;
        ASSERT_EQ(worker.Start(), 1);
        worker.Suspend();
        worker.QueueStrategy(std::make_unique<Note>(j, "queued"), 0);
        worker.Stop();
        EXPECT_TRUE(j.get().empty());
        worker.ClearQueue();
        EXPECT_EQ(j.get(), (std::vector<std::string>{"discard queued"}));
        // A fresh worker starts with the empty queue.
        ASSERT_EQ(worker.Start(), 1);
        worker.QueueStrategy(std::make_unique<Note>(j, "fresh"), 0);
        ASSERT_TRUE(j.waitFor(2));
    }
    EXPECT_EQ(j.get(), (std::vector<std::string>{"discard queued", "fresh"}));
}

TEST(WorkerTest, AnItemWithAHandleRunsOnEachSignalUntilDoneOrDiscardedAtStop) {
    Journal j;
    CWorkerThreadContext worker;
    ASSERT_EQ(worker.Start(), 1);
    plat::Handle event = plat::kNullHandle;
    ASSERT_EQ(plat::createEvent(nullptr, false, false, event), 0u);
    worker.QueueStrategy(std::make_unique<Waiter>(j, event, 3), 0);
    ASSERT_TRUE(j.waitFor(1));  // the first run comes with the queueing
    plat::setEvent(event);
    ASSERT_TRUE(j.waitFor(2));
    plat::setEvent(event);
    ASSERT_TRUE(j.waitFor(4));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"run 1", "run 2", "run 3", "deleted"}));

    plat::Handle second = plat::kNullHandle;
    ASSERT_EQ(plat::createEvent(nullptr, false, false, second), 0u);
    worker.QueueStrategy(std::make_unique<Waiter>(j, second, 5), 0);
    ASSERT_TRUE(j.waitFor(5));
    worker.Stop();
    EXPECT_EQ(j.get(), (std::vector<std::string>{"run 1", "run 2", "run 3", "deleted", "run 1",
                                                 "discard waiter", "deleted"}));
}

// A worker whose start hook fails ends at once and reports it.
TEST(WorkerTest, AFailedStartHookEndsTheThread) {
    struct Refusing : CWorkerThreadContext {
        int OnThreadStart() override { return 0; }
    } worker;
    EXPECT_EQ(worker.Start(), 0);
    worker.Stop();
}

}  // namespace
