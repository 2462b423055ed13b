/*
 * Checks interrupt lines handed out by an InterruptController: a raise with no handler is counted
 * as dropped, and raises made before delivery merge into one pending delivery. In Manual mode
 * handlers run only when deliverPending is called, which returns how many deliveries it made. In
 * Thread mode handlers run on the controller's own thread, and waitIdle is what the test waits on.
 * A handler may raise its own line again or disconnect itself while it is being delivered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/machine/InterruptController.h"

namespace {

using Delivery = sim::InterruptController::Delivery;

TEST(InterruptLine, EdgesMergeUntilDeliveredAndDropWithoutHandler) {
    // Manual mode: nothing is delivered until the test calls deliverPending, so every count below
    // can be checked between steps.
    sim::InterruptController controller(Delivery::Manual);
    sim::InterruptLine& line = *controller.line(11);
    EXPECT_EQ(controller.line(16), nullptr);

    // With no handler connected, the edge is counted as dropped and leaves nothing pending for a
    // later connect to pick up.
    line.raise();
    EXPECT_EQ(line.edgesDropped(), 1u);
    EXPECT_FALSE(line.pending());

    int calls = 0;
    ASSERT_TRUE(line.connect([&] { ++calls; }));
    EXPECT_FALSE(line.connect([] {})) << "one handler per line";
    // Two raises before delivery merge into one pending delivery, so the handler runs once below,
    // not twice.
    line.raise();
    line.raise();
    EXPECT_TRUE(line.pending());
    EXPECT_EQ(calls, 0) << "never delivered from inside raise()";
    EXPECT_EQ(controller.deliverPending(), 1u);
    EXPECT_EQ(calls, 1);
    // edgesRaised counts every raise, including the dropped one: 1 dropped plus 2 merged is 3,
    // while edgesDelivered is 1.
    EXPECT_EQ(line.edgesRaised(), 3u);
    EXPECT_EQ(line.edgesDelivered(), 1u);
    // After the pending edge is taken, a second call has nothing to deliver.
    EXPECT_EQ(controller.deliverPending(), 0u);
}

TEST(InterruptLine, ManualDeliveryKeepsOrderAndTakesEdgesRaisedByHandlers) {
    sim::InterruptController controller(Delivery::Manual);
    std::vector<unsigned> order;
    sim::InterruptLine& seven = *controller.line(7);
    sim::InterruptLine& nine = *controller.line(9);
    bool again = true;
    ASSERT_TRUE(seven.connect([&] {
        order.push_back(7);
        if (std::exchange(again, false)) seven.raise();  // an edge while in service is a new edge
    }));
    ASSERT_TRUE(nine.connect([&] { order.push_back(9); }));
    nine.raise();
    seven.raise();
    // Three deliveries in one call: nine, seven, then the edge seven raised from inside its own
    // handler, which this same call picks up.
    EXPECT_EQ(controller.deliverPending(), 3u);
    // Nine was raised first and is delivered first, so delivery follows raise order and not line
    // number.
    EXPECT_EQ(order, (std::vector<unsigned>{9, 7, 7}));
}

TEST(InterruptLine, ConnectRefusalAndDisconnect) {
    sim::InterruptController controller(Delivery::Manual);
    sim::InterruptLine& line = *controller.line(7);
    line.setRefuseConnect(true);
    EXPECT_FALSE(line.connect([] {}));
    line.setRefuseConnect(false);
    int calls = 0;
    ASSERT_TRUE(line.connect([&] {
        ++calls;
        line.disconnect();  // from inside its own delivery: must not wait for itself
    }));
    line.raise();
    controller.deliverPending();
    // The self-disconnect has taken effect, so the next raise has no handler and is dropped.
    EXPECT_FALSE(line.connected());
    line.raise();
    EXPECT_EQ(controller.deliverPending(), 0u);
    EXPECT_EQ(calls, 1);
}

// A card raises its line while the host holds the interrupt's lock (a synchronised routine); the
// handler takes the same lock. Delivery on the controller's thread must not deadlock.
TEST(InterruptLine, ThreadDeliveryRunsHandlersOffTheRaisingThread) {
    // Thread mode: handlers run on the controller's thread, so raise() only queues the edge and
    // returns.
    sim::InterruptController controller(Delivery::Thread);
    sim::InterruptLine& line = *controller.line(11);
    std::mutex interruptLock;
    std::atomic<int> calls{0};
    std::thread::id handlerThread;
    ASSERT_TRUE(line.connect([&] {
        std::lock_guard lock(interruptLock);
        handlerThread = std::this_thread::get_id();
        ++calls;
    }));
    {
        std::lock_guard lock(interruptLock);
        // raise() runs while this thread holds interruptLock. If it ran the handler inline, the
        // handler's lock_guard on the same non-recursive mutex would block forever.
        line.raise();
    }
    ASSERT_TRUE(controller.waitIdle(10'000));
    EXPECT_EQ(calls.load(), 1);
    // Confirms that the handler ran on a thread other than the one that called raise().
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    line.disconnect();
    line.raise();
    // After the disconnect the raise is dropped, so the controller reaches idle without calling
    // the handler again.
    EXPECT_TRUE(controller.waitIdle(10'000));
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
