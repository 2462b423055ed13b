// Queues, the process list and delivery to queues and windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <future>
#include <thread>
#include <vector>

#include "core/objects/COMD.h"
#include "core/requests/POSQ.h"
#include "core/requests/PackShortParams.h"
#include "core/requests/Process.h"
#include "core/requests/QueueMsg.h"
#include "core/slots/SLOT.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/RequestTestSupport.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/ProcessIdentity.h"

namespace {

using namespace reqtest;

// Each recorded event adds one when its id matches, so tests can check that a condition was logged
// exactly once rather than just at all.
int CountEvents(EventRecorder& recorder, uint32_t id) {
    int n = 0;
    for (const RecordedEvent& e : recorder.events()) n += e.eventId == id;
    return n;
}

// Returns Post's status so callers can check refusals, and checks on the way that an accepted post
// reports one whole 16-byte message while a refused one reports none.
int Post(POSQ& queue, uint32_t msg, uint32_t mp1 = 0, uint32_t mp2 = 0) {
    const std::array<uint32_t, 3> words{msg, mp1, mp2};
    int count = -1;
    const int status = queue.Post(words, count);
    EXPECT_EQ(count, status == 0 ? 16 : 0);
    return status;
}

// A read that is expected to fail still returns a message, which is then all zeros because the
// buffer starts zeroed.
QueueMsg Read(POSQ& queue, int expectedStatus = 0) {
    std::array<uint8_t, 16> buffer{};
    int count = -1;
    EXPECT_EQ(queue.Read(buffer, 16, count), expectedStatus);
    QueueMsg message{};
    std::memcpy(&message, buffer.data(), sizeof message);
    return message;
}

TEST(POSQ, KeepsOrderReleasesOncePerMessageAndRefusesShortBuffersWithoutTaking) {
    ClientSemaphore semaphore;
    POSQ queue(semaphore.serverHandle(), 128);
    EXPECT_EQ(queue.NameText(), "<<POSQ    >>");

    std::array<uint8_t, 16> buffer{};
    int count = -1;
    EXPECT_EQ(queue.Read(buffer, 15, count), 0) << "an empty queue answers 0 before looking at the length";
    EXPECT_EQ(count, 0);

    // Each accepted post releases the client semaphore once, so three posts give a drain count of
    // three.
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(Post(queue, 0x4200 + i, i, 10 * i), 0);
    EXPECT_EQ(semaphore.drain(), 3);

    // These reads are refused before anything is taken: a length of 15 is one byte short of a
    // message and gets 312, and a length of 17 exceeds the 16-byte array and gets 334.
    EXPECT_EQ(queue.Read(buffer, 15, count), 312);
    EXPECT_EQ(queue.Read(buffer, 17, count), 334) << "a length past the buffer";
    EXPECT_EQ(queue.Count(), 3) << "a refused read takes nothing";

    for (uint32_t i = 1; i <= 3; ++i) {
        const QueueMsg m = Read(queue);
        EXPECT_EQ(m.pid, static_cast<uint32_t>(getpid())) << "the server's pid, not the poster's";
        EXPECT_EQ(m.msg, 0x4200 + i);
        EXPECT_EQ(m.mp1, i);
        EXPECT_EQ(m.mp2, 10 * i);
    }
    // Once all three messages have been read, the queue answers exactly as it did when it was
    // first created: status 0 and a count of 0.
    EXPECT_EQ(queue.Read(buffer, 16, count), 0);
    EXPECT_EQ(count, 0);
}

TEST(POSQ, OverflowEpisodeLogsOnceAndAgainAfterDraining) {
    ClientSemaphore semaphore;
    POSQ queue(semaphore.serverHandle(), 128);
    // A limit of 3 is raised to the floor of 16, so the overflow episode below starts with the
    // 17th post.
    queue.SetMsgLimit(3);
    EXPECT_EQ(queue.MsgLimit(), 16u) << "never below 16";
    EventRecorder events;

    for (int i = 0; i < 16; ++i) ASSERT_EQ(Post(queue, 0x4201, static_cast<uint32_t>(i)), 0);
    EXPECT_EQ(Post(queue, 0x4201), 320) << "17th";
    EXPECT_EQ(CountEvents(events, 704), 1);
    // The event's minor value carries the limit that was hit, 16.
    EXPECT_EQ(events.events().back().minor, 16u);
    EXPECT_EQ(Post(queue, 0x4201), 320) << "18th";
    EXPECT_EQ(CountEvents(events, 704), 1) << "one event per episode";
    EXPECT_TRUE(queue.Overflowed());
    EXPECT_EQ(semaphore.drain(), 16) << "refused posts release nothing";

    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(Read(queue).mp1, i);
    EXPECT_TRUE(queue.Overflowed()) << "clear only once the queue is empty";
    // Reading the sixteenth message empties the queue, and only that clears the overflow state.
    Read(queue);
    EXPECT_FALSE(queue.Overflowed());

    // A second overflow after draining is a new episode, so a second event is logged.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(Post(queue, 0x4201), 0);
    EXPECT_EQ(Post(queue, 0x4201), 320);
    EXPECT_EQ(CountEvents(events, 704), 2);
}

TEST(POSQ, PostsFromManyThreadsKeepCountAndSemaphoreTogether) {
    ClientSemaphore semaphore;
    POSQ queue(semaphore.serverHandle(), 128);
    queue.SetMsgLimit(1000);
    constexpr int kThreads = 8, kPosts = 200;  // 1,600 offered to a queue of 1,000
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                const std::array<uint32_t, 3> words{0x4201, static_cast<uint32_t>(t),
                                                    static_cast<uint32_t>(i)};
                int count = 0;
                // Only the returned status counts as acceptance here; the count written by Post is
                // ignored.
                if (queue.Post(words, count) == 0) ++accepted;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 1,600 posts are offered and exactly the limit is accepted, and the queue count and semaphore
    // releases both agree with it, so each accepted post must raise both together.
    EXPECT_EQ(accepted.load(), 1000) << "the limit holds under concurrent posts";
    EXPECT_EQ(queue.Count(), 1000);
    EXPECT_EQ(semaphore.drain(), 1000);
    // Each thread's messages stay in the order it posted them.
    std::array<int, kThreads> next{};
    for (int i = 0; i < 1000; ++i) {
        const QueueMsg m = Read(queue);
        // mp1 is the posting thread's index and mp2 its running post number, so next[t] is the
        // number expected next from thread t. Threads may interleave freely, but each thread's own
        // posts must come out in sequence.
        EXPECT_EQ(static_cast<int>(m.mp2), next[m.mp1]++);
    }
}

TEST(POSQ, DeletionWakesTheWaitingApplicationAndClosesItsHandle) {
    ClientSemaphore semaphore;
    // A baseline taken before the queue exists, to show that the queue closes the server handle it
    // was given.
    const size_t handlesBefore = plat::openHandleCount();
    auto queue = std::make_unique<POSQ>(semaphore.serverHandle(), 128);
    Post(*queue, 0x4201);
    Post(*queue, 0x4202);
    EXPECT_EQ(semaphore.drain(), 2);
    // Destroying the queue releases the semaphore one extra time, waking a waiter, beyond the two
    // releases from the posts.
    queue.reset();
    EXPECT_EQ(semaphore.drain(), 1);
    EXPECT_EQ(plat::openHandleCount(), handlesBefore);
}

// ---- repacking ----

TEST(PackShortParams, FormsAndThePartsOwnExample) {
    struct Case {
        uint32_t msg, mp1, mp2;
        WindowParams expected;
    };
    // The worked example: mp1 0x02112003 and mp2 7 give wParam 0x2003, the low half of mp1, and
    // lParam 0x02110007, which is mp1's high half 0x0211 placed above mp2's low half 0x0007. Form
    // A keeps the low byte of each half of mp1 (0xAABBCCDD gives 0xBBDD), and form E adds mp2's
    // low byte under mp1's high half (0xAABB0078).
    const Case cases[] = {
        // Online message for slot 2, port 0x11, address 0x20, class 3, subtype 7.
        {0x420D, 0x02112003, 7, {0x2003, 0x02110007}},
        {0x4201, 0xAABBCCDD, 0x12345678, {0xBBDD, 0x12345678}},      // A
        {0x4203, 0xAABBCCDD, 0x12345678, {0xDD, 0x12345678}},        // B
        {0x4205, 0xAABBCCDD, 0x12345678, {0xDD, 0xAABB}},            // C
        {0x4213, 0xAABBCCDD, 0x12345678, {0xDD, 0}},                 // D
        {0x420C, 0xAABBCCDD, 0x12345678, {0xCCDD, 0xAABB0078}},      // E
        {0x4216, 0x00010002, 9, {0x0102, 9}},                        // A, the last repacked message
        {0x4200, 0xAABBCCDD, 0x12345678, {0xAABBCCDD, 0x12345678}},  // outside the range: unchanged
        {0x4217, 0xAABBCCDD, 0x12345678, {0xAABBCCDD, 0x12345678}},
        {0x421A, 0xAABBCCDD, 0x12345678, {0xAABBCCDD, 0x12345678}},
    };
    // In these cases, messages below 0x4201 or above 0x4216 come back exactly as given.
    for (const Case& c : cases)
        EXPECT_EQ(PackShortParams(c.msg, c.mp1, c.mp2), c.expected) << std::hex << c.msg;
}

// ---- the process list ----

// An initialised Process of a given pid, its queue on the semaphore.
std::unique_ptr<Process> MakeProcess(const ClientSemaphore& semaphore, pid_t pid,
                                     std::vector<PosArgEntry> args = {}) {
    // The process's own identity, with the pid overwritten, lets one test list several distinct
    // Processes.
    PeerIdentity peer = Self();
    peer.pid = pid;
    auto process = std::make_unique<Process>(peer, 32);
    // Each Process gets its own server handle, but all of them point to one semaphore, so posts to
    // every queue release the same client semaphore.
    process->SetEnvironment(ClientEnvironment{}, semaphore.serverHandle());
    const char name[32] = "app";
    const char file[256] = "no-such-file.res";
    // The resource file does not exist, yet the initialise is still expected to succeed.
    EXPECT_EQ(process->PosInit(name, file, args), 0);
    return process;
}

TEST(ProcessList, AddFindRemoveAndBroadcastInListOrder) {
    ComdScope scope;
    COMD& comd = scope.comd();
    ClientSemaphore semaphore;
    auto owned = MakeProcess(semaphore, 1001);
    Process* first = owned.get();
    // On success, AddProcess moves the Process out of the caller's pointer and into the list.
    ASSERT_EQ(comd.AddProcess(owned), 0);
    EXPECT_EQ(owned, nullptr) << "the list took it over";
    owned = MakeProcess(semaphore, 1002);
    Process* second = owned.get();
    ASSERT_EQ(comd.AddProcess(owned), 0);
    // The recorder starts after the two good adds, so only the refusals and removals below are
    // counted.
    EventRecorder events;

    auto duplicate = MakeProcess(semaphore, 1001);
    // A second Process with an already-listed pid is refused with 321 and logs event 204 once, and
    // a null pointer is refused with the same status.
    EXPECT_EQ(comd.AddProcess(duplicate), 321);
    EXPECT_NE(duplicate, nullptr) << "a refused Process stays with the caller";
    EXPECT_EQ(CountEvents(events, 204), 1);
    EXPECT_EQ(comd.processList.count(), 2) << "the list is unchanged";
    std::unique_ptr<Process> none;
    EXPECT_EQ(comd.AddProcess(none), 321);

    Process* found = nullptr;
    comd.FindProcess(1002, found);
    EXPECT_EQ(found, second);

    // A null target broadcasts to every listed Process, in list order.
    comd.PostClientMessage(nullptr, 0x420C, 0x01020304, 5);
    for (Process* p : {first, second}) {
        const QueueMsg m = Read(*p->Queue());
        EXPECT_EQ(m.msg, 0x420Cu);
        EXPECT_EQ(m.mp1, 0x01020304u);
    }

    std::unique_ptr<Process> removed;
    // Removal hands ownership back through the out parameter. Removing the same pid again returns
    // 321, leaves its out parameter null and logs event 211.
    EXPECT_EQ(comd.RemoveProcess(1001, removed), 0);
    EXPECT_EQ(removed.get(), first) << "handed back to the caller";
    std::unique_ptr<Process> again;
    EXPECT_EQ(comd.RemoveProcess(1001, again), 321);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(CountEvents(events, 211), 1);
    comd.PostClientMessage(nullptr, 0x420D, 1, 2);
    // The first Process is still alive because removed owns it, but it is no longer reached by
    // broadcasts.
    EXPECT_EQ(first->Queue()->Count(), 0) << "a removed Process hears no broadcast";
    EXPECT_EQ(second->Queue()->Count(), 1);
    EXPECT_EQ(comd.RemoveProcess(1002, removed), 0);
}

// A slot whose devices are confirmed: it announces them to a new application's queue and records that
// the process list was not yet holding that application while it was locked.
class AnnouncingSlot : public SLOT {
  public:
    explicit AnnouncingSlot(std::vector<uint32_t> devices)
        : SLOT(0, 0, "TestSlot"), devices_(std::move(devices)) {}
    void GetAdapter(ADAPTER*& out) override { out = nullptr; }
    int Init() override { return 0; }
    int RemovePdev(PDEV*) override { return 321; }
    // Lock and Unlock are counted so the test can see that each slot was locked once around its
    // announcement.
    int Lock() override {
        ++locks;
        return 0;
    }
    void Unlock() override { ++unlocks; }
    // This records whether the call came between a Lock and its Unlock, then posts one 0x420D
    // message per device to the given queue, with the device word as mp1.
    void TellQueueWhosOnline(const MsgQueueInfo* queue) override {
        heldWhileAnnouncing = locks > unlocks;
        for (uint32_t mp1 : devices_)
            pcomd->PostClientMessage(const_cast<MsgQueueInfo*>(queue), 0x420D, mp1, 0);
    }
    int locks = 0, unlocks = 0;
    bool heldWhileAnnouncing = false;

  private:
    std::vector<uint32_t> devices_;
};

TEST(ProcessList, NewApplicationHearsOfEveryOnlineDeviceFirstInSlotOrder) {
    ComdScope scope;
    COMD& comd = scope.comd();
    // Slots 2 and 5 hold devices, so the expected order is both of slot 2's devices, then slot 5's
    // device, then the broadcast.
    comd.slots[2] = std::make_unique<AnnouncingSlot>(std::vector<uint32_t>{0x02112003, 0x02112103});
    comd.slots[5] = std::make_unique<AnnouncingSlot>(std::vector<uint32_t>{0x05000104});
    auto* slot2 = static_cast<AnnouncingSlot*>(comd.slots[2].get());
    auto* slot5 = static_cast<AnnouncingSlot*>(comd.slots[5].get());
    ClientSemaphore semaphore;
    auto owned = MakeProcess(semaphore, 1003);
    Process* process = owned.get();

    // Adding the Process announces every online device to its queue, before any later broadcast
    // can arrive.
    ASSERT_EQ(comd.AddProcess(owned), 0);
    comd.PostClientMessage(nullptr, 0x420C, 0x05000104, 0);

    std::vector<std::pair<uint32_t, uint32_t>> seen;
    while (process->Queue()->Count() > 0) {
        const QueueMsg m = Read(*process->Queue());
        seen.emplace_back(m.msg, m.mp1);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x420D, 0x02112003}, {0x420D, 0x02112103}, {0x420D, 0x05000104}, {0x420C, 0x05000104}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(slot2->heldWhileAnnouncing && slot5->heldWhileAnnouncing);
    EXPECT_EQ(slot2->locks, 1);
    EXPECT_EQ(slot2->unlocks, 1);
    std::unique_ptr<Process> removed;
    EXPECT_EQ(comd.RemoveProcess(1003, removed), 0);
}

TEST(ProcessList, ARemovalThatCannotHaveTheMutexLeavesTheProcessListedAndOwned) {
    // With a manual clock, the test itself decides when RemoveProcess's wait for the mutex runs
    // out.
    plat::ScopedManualClock clock;
    ComdScope scope;
    COMD& comd = scope.comd();
    ClientSemaphore semaphore;
    auto owned = MakeProcess(semaphore, 1004);
    Process* process = owned.get();
    ASSERT_EQ(comd.AddProcess(owned), 0);

    std::promise<void> taken, release;
    std::thread holder([&] {
        comd.Lock();
        taken.set_value();
        release.get_future().wait();
        comd.Unlock();
    });
    // Waiting here ensures the mutex is already held before RemoveProcess starts contending for
    // it.
    taken.get_future().wait();
    std::unique_ptr<Process> removed;
    auto result = std::async(std::launch::async, [&] { return comd.RemoveProcess(1004, removed); });
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock->advance(1000);
    // Giving up returns 329, and the Process is left listed and still owned by the list.
    EXPECT_EQ(result.get(), 329);
    EXPECT_EQ(removed, nullptr) << "nothing handed back: the list still holds it";
    release.set_value();
    holder.join();

    Process* found = nullptr;
    comd.FindProcess(1004, found);
    EXPECT_EQ(found, process) << "still listed, so still alive";
    // Once the holder has released the mutex, the same removal succeeds and hands the Process
    // back.
    EXPECT_EQ(comd.RemoveProcess(1004, removed), 0);
    EXPECT_EQ(removed.get(), process);
}

// ---- delivery to windows ----

plat::LResult QuietProc(plat::Hwnd, uint32_t, plat::WParam, plat::LParam) {
    // This window procedure does nothing; the test reads the posted messages directly with
    // peekMessage.
    return 0;
}

TEST(Delivery, WindowsGetRepackedParametersOnlyWhenTheyAskForThem) {
    ComdScope scope;
    // Putting the pid in the class name keeps registrations from separate test processes apart.
    const std::string className = "VeskQueueTest" + std::to_string(getpid());
    ASSERT_EQ(plat::registerClass(className, QuietProc, 0), 0u);
    const plat::Hwnd window = plat::createWindow(className, "t", 0, 0, nullptr);
    ASSERT_NE(window, 0u);

    struct Case {
        uint32_t appType, msg, mp1, mp2;
        uint64_t wParam;
        int64_t lParam;
    };
    // Only the 16-bit-parameter application type receives repacked values. A 32-bit mp2 of
    // 0xFFFFFFFF reaches lParam as -1.
    const Case cases[] = {
        {kAppType16BitParams, 0x420D, 0x02112003, 7, 0x2003, 0x02110007},
        {kAppType16BitParams, 0x4300, 0x02112003, 7, 0x02112003, 7},  // outside the table: unchanged
        {0, 0x420D, 0x02112003, 7, 0x02112003, 7},                    // a 32-bit application
        {0, 0x4201, 1, 0xFFFFFFFF, 1, -1},                            // lParam is a signed 32-bit value
    };
    for (const Case& c : cases) {
        // As an initialise names the window: its process by id and start.
        MsgQueueInfo target{0,
                            c.appType,
                            nullptr,
                            window,
                            static_cast<uint32_t>(getpid()),
                            plat::ui::ProcessIdentity::selfStartTime()};
        scope.comd().PostClientMessage(&target, c.msg, c.mp1, c.mp2);
        plat::Msg msg;
        // PM_REMOVE takes the message off, so the next case's peek finds only its own message.
        ASSERT_TRUE(plat::peekMessage(msg, window, 0, 0, plat::PM_REMOVE));
        EXPECT_EQ(msg.message, c.msg);
        EXPECT_EQ(msg.wParam, c.wParam) << std::hex << c.msg;
        EXPECT_EQ(msg.lParam, c.lParam) << std::hex << c.msg;
    }
    plat::destroyWindow(window);
    plat::unregisterClass(className);
}

}  // namespace
