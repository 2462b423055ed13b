// The kernel layer seen from both sides: a small driver written against the kernel services, driven
// through the user-side entry the device namespace uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nt/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/machine/Machine.h"
#include "sim/tests/TempDir.h"

namespace {

using namespace nt;

// Device type for CTL_CODE; the driver gets the function back by shifting the code right by 2 and
// keeping 12 bits.
constexpr ULONG kDeviceType = 0x8800;
// Every function uses METHOD_BUFFERED, so input and output share one system buffer in the IRP.
constexpr ULONG code(ULONG function) {
    return CTL_CODE(kDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

enum Function : ULONG {
    kEcho = 1,       // in: u32 bytes to return, u32 status; fills the system buffer with 0xA0 + i
    kPend = 2,       // kept pending with a cancel routine
    kRelease = 3,    // completes every kept request with 4 bytes "DONE"
    kQueue = 4,      // through StartIo; in: u32 sequence number, u32 hold (StartIo waits for the test)
    kDpc = 5,        // queues the device DPC twice; out: the two results
    kDelay = 6,      // in: u32 milliseconds
    kSyncRaise = 7,  // raises the test line inside KeSynchronizeExecution
};

// What the test driver saw and holds; one per test (the driver's routines are plain functions).
struct TestDriverState {
    // mu guards kept, startOrder, the depths, the hold flags and the open/close counters. cv wakes
    // the test when a request is kept or StartIo holds, and wakes StartIo when releaseHold is set.
    std::mutex mu;
    std::condition_variable cv;
    // Requests pended by kPend, waiting for kRelease, a cancel or a close.
    std::vector<IRP*> kept;
    std::vector<ULONG> startOrder;
    // Number of StartIo calls running at once; maxStartIoDepth records the highest, which must
    // stay 1.
    int startIoDepth = 0;
    int maxStartIoDepth = 0;
    bool releaseHold = false;
    bool holding = false;
    int creates = 0, cleanups = 0, closes = 0;
    std::atomic<int> dpcRuns{0};
    std::atomic<int> isrRuns{0};
    // Starts true and only the service routine clears it, so a single run that found the lock word
    // zero is remembered.
    std::atomic<bool> isrSawLockHeld{true};
    std::atomic<bool> isrRanInsideSync{false};
    std::atomic<bool> isrQueuesDpc{false};
    std::thread::id isrThread, dpcThread;
    std::atomic<bool> dpcSawLockFree{false};
    // controller, line and irq are set by start before the driver loads; interrupt and lock are
    // filled by IoConnectInterrupt.
    sim::InterruptController* controller = nullptr;
    KINTERRUPT* interrupt = nullptr;
    // The interrupt's spin lock word; the service routine and the DPC read it as zero when the
    // lock is free.
    KSPIN_LOCK lock = 0;
    sim::InterruptLine* line = nullptr;
    unsigned irq = 0;  // 0: no interrupt
};
// The driver's routines are plain functions, so they reach the fixture's state through this
// pointer, which SetUp sets and TearDown clears.
TestDriverState* gState = nullptr;

// Status and Information are set before IoCompleteRequest; Information is the count of bytes that
// reach the caller.
void complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Runs with the cancel spin lock held. The IRP leaves kept before that lock is released, and
// kRelease takes the list under the same lock, so one IRP is never completed by both.
void TestCancel(DEVICE_OBJECT*, IRP* irp) {
    {
        std::lock_guard lock(gState->mu);
        std::erase(gState->kept, irp);
    }
    // Releases with the IRQL the kernel saved in the IRP; the IRP is completed only after the
    // cancel lock is released.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    complete(irp, STATUS_CANCELLED, 0);
}

// One routine serves create, cleanup and close; any major function other than create or cleanup
// counts as a close.
NTSTATUS TestCreateClose(DEVICE_OBJECT*, IRP* irp) {
    {
        std::lock_guard lock(gState->mu);
        switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
            case IRP_MJ_CREATE:
                ++gState->creates;
                break;
            case IRP_MJ_CLEANUP:
                ++gState->cleanups;
                break;
            default:
                ++gState->closes;
                break;
        }
    }
    complete(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

// Receives one packet at a time. in[0] is the sequence number recorded; a nonzero in[1] blocks
// here until the test sets releaseHold, so the test can queue packets behind it.
void TestStartIo(DEVICE_OBJECT* device, IRP* irp) {
    ULONG in[2];
    std::memcpy(in, irp->AssociatedIrp.SystemBuffer, sizeof in);
    {
        std::unique_lock lock(gState->mu);
        // The depth is raised before anything else, so a StartIo nested inside another would push
        // the maximum to 2.
        gState->maxStartIoDepth = std::max(gState->maxStartIoDepth, ++gState->startIoDepth);
        gState->startOrder.push_back(in[0]);
        if (in[1] != 0) {
            gState->holding = true;
            gState->cv.notify_all();
            // The wait releases mu while blocked, so the test thread can set releaseHold.
            gState->cv.wait(lock, [] { return gState->releaseHold; });
        }
    }
    complete(irp, STATUS_SUCCESS, 0);
    // Called while this StartIo still counts in the depth: if the kernel ran the next packet's
    // StartIo from inside this call, maxStartIoDepth would reach 2.
    IoStartNextPacket(device, FALSE);
    std::lock_guard lock(gState->mu);
    --gState->startIoDepth;
}

// context is the device given to IoConnectInterrupt. A zero lock word here would mean the kernel
// did not hold the interrupt's lock.
BOOLEAN TestIsr(KINTERRUPT*, void* context) {
    // The service routine runs under its spin lock.
    if (gState->lock == 0) gState->isrSawLockHeld = false;
    gState->isrThread = std::this_thread::get_id();
    // Queues the device DPC that TestDriverEntry set up with IoInitializeDpcRequest.
    if (gState->isrQueuesDpc) IoRequestDpc(static_cast<DEVICE_OBJECT*>(context), nullptr, nullptr);
    ++gState->isrRuns;
    return TRUE;
}

// Runs inside KeSynchronizeExecution with the interrupt lock held. Raising the line starts a
// delivery that must not reach TestIsr until this routine returns.
BOOLEAN TestRaiseInSync(void*) {
    const int before = gState->isrRuns.load();
    gState->line->raise();
    // The delivery is under way and must stay blocked on our lock (a short real wait that must run out).
    if (gState->controller->waitIdle(30) || gState->isrRuns.load() != before) gState->isrRanInsideSync = true;
    return TRUE;
}

// Records its thread and whether the interrupt lock was free when it ran.
void TestDpc(KDPC*, DEVICE_OBJECT*, IRP*, void*) {
    gState->dpcThread = std::this_thread::get_id();
    gState->dpcSawLockFree = gState->lock == 0;
    ++gState->dpcRuns;
}

// At most 8 input bytes are copied, and never more than InputBufferLength, so short or missing
// input leaves zeros in in[].
NTSTATUS TestDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    ULONG in[2] = {0, 0};
    if (buffer != nullptr) {
        std::memcpy(in, buffer,
                    std::min<size_t>(sizeof in, stack->Parameters.DeviceIoControl.InputBufferLength));
    }
    // Keeps bits 2 to 13 of the code. For example, code(kEcho) is 0x88000004, and (0x88000004 >>
    // 2) & 0xFFF = 1.
    switch ((stack->Parameters.DeviceIoControl.IoControlCode >> 2) & 0xFFF) {
        case kEcho:
            // The whole output length is filled, but only in[0] bytes, reported as Information,
            // are meant to reach the caller.
            for (ULONG i = 0; i < stack->Parameters.DeviceIoControl.OutputBufferLength; ++i) {
                buffer[i] = static_cast<uint8_t>(0xA0 + i);
            }
            // Completes with the status and byte count the caller asked for, so the test can see
            // what each combination delivers.
            complete(irp, static_cast<NTSTATUS>(in[1]), in[0]);
            return static_cast<NTSTATUS>(in[1]);
        case kPend: {
            KIRQL irql;
            // Marking the IRP pending, setting the cancel routine and keeping it all happen under
            // the cancel spin lock, so a cancel cannot come between them.
            IoAcquireCancelSpinLock(&irql);
            IoMarkIrpPending(irp);
            IoSetCancelRoutine(irp, TestCancel);
            {
                std::lock_guard lock(gState->mu);
                gState->kept.push_back(irp);
            }
            // Wakes a test waiting until a request is kept.
            gState->cv.notify_all();
            IoReleaseCancelSpinLock(irql);
            return STATUS_PENDING;
        }
        case kRelease: {
            std::vector<IRP*> done;
            KIRQL irql;
            // The list is taken and every cancel routine cleared under the cancel lock, so a later
            // cancel finds no routine and each IRP completes exactly once.
            IoAcquireCancelSpinLock(&irql);
            {
                std::lock_guard lock(gState->mu);
                done.swap(gState->kept);
            }
            for (IRP* kept : done) IoSetCancelRoutine(kept, nullptr);
            IoReleaseCancelSpinLock(irql);
            // Each kept request gets "DONE" in its system buffer and 4 bytes as Information,
            // completed outside the cancel lock.
            for (IRP* kept : done) {
                std::memcpy(kept->AssociatedIrp.SystemBuffer, "DONE", 4);
                complete(kept, STATUS_SUCCESS, 4);
            }
            complete(irp, STATUS_SUCCESS, 0);
            return STATUS_SUCCESS;
        }
        case kQueue:
            // Marked pending before IoStartPacket, because StartIo may complete the IRP before
            // this call returns.
            IoMarkIrpPending(irp);
            IoStartPacket(device, irp, nullptr, nullptr);
            return STATUS_PENDING;
        case kDpc: {
            // Two inserts in a row: the first returns TRUE if the DPC was queued, and the second
            // FALSE while it is still queued. Both results go to the caller as two ULONGs, 8
            // bytes.
            const ULONG results[2] = {KeInsertQueueDpc(&device->Dpc, nullptr, nullptr),
                                      KeInsertQueueDpc(&device->Dpc, nullptr, nullptr)};
            std::memcpy(buffer, results, sizeof results);
            complete(irp, STATUS_SUCCESS, sizeof results);
            return STATUS_SUCCESS;
        }
        case kDelay: {
            // A negative interval is relative, in 100 ns units: 500 ms gives -5,000,000.
            LARGE_INTEGER interval{-static_cast<LONGLONG>(in[0]) * 10'000};
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            complete(irp, STATUS_SUCCESS, 0);
            return STATUS_SUCCESS;
        }
        case kSyncRaise:
            // Uses the interrupt connected in TestDriverEntry, so it is only issued when start was
            // given an irq.
            KeSynchronizeExecution(gState->interrupt, TestRaiseInSync, nullptr);
            complete(irp, STATUS_SUCCESS, 0);
            return STATUS_SUCCESS;
        default:
            complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// The interrupt is disconnected before the device its service routine gets as context is deleted;
// then the link and the device go.
void TestUnload(DRIVER_OBJECT* driver) {
    if (gState->interrupt != nullptr) IoDisconnectInterrupt(gState->interrupt);
    gState->interrupt = nullptr;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\TESTDEV");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(driver->DeviceObject);
}

// Creates \Device\testdev with a 16-byte extension and the \DosDevices\TESTDEV link. Each failure
// undoes the earlier steps, so a failed entry leaves no device and no name.
NTSTATUS TestDriverEntry(DRIVER_OBJECT* driver, const UNICODE_STRING*) {
    UNICODE_STRING name;
    UNICODE_STRING link;
    RtlInitUnicodeString(&name, u"\\Device\\testdev");
    RtlInitUnicodeString(&link, u"\\DosDevices\\TESTDEV");
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 16, &name, kDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    if (gState->irq != 0) {
        KIRQL irql;
        KAFFINITY affinity;
        // Translates the ISA irq into the vector, IRQL and affinity that IoConnectInterrupt takes;
        // state.lock becomes the interrupt's spin lock.
        const ULONG vector = HalGetInterruptVector(Isa, 0, gState->irq, gState->irq, &irql, &affinity);
        status = IoConnectInterrupt(&gState->interrupt, TestIsr, device, &gState->lock, vector, irql, irql,
                                    Latched, FALSE, affinity, FALSE);
        if (!NT_SUCCESS(status)) {
            IoDeleteSymbolicLink(&link);
            IoDeleteDevice(device);
            return status;
        }
    }
    // Dispatch routines are set only after every step that can fail has succeeded.
    driver->MajorFunction[IRP_MJ_CREATE] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TestDeviceControl;
    driver->DriverStartIo = TestStartIo;
    driver->DriverUnload = TestUnload;
    // Registers the device DPC used by kDpc and by the service routine.
    IoInitializeDpcRequest(device, TestDpc);
    return STATUS_SUCCESS;
}

class KernelTest : public ::testing::Test {
  protected:
    // TearDown destroys the kernel before the machine it was built on, then clears gState so no
    // later test sees this state.
    void SetUp() override { gState = &state; }
    void TearDown() override {
        kernel.reset();
        machine.reset();
        gState = nullptr;
    }

    // Builds a machine with the given interrupt delivery, an optional irq line and the kernel,
    // loads the test driver and opens \\.\TestDev into file. A failed ASSERT here returns only
    // from start, and the test goes on.
    void start(Kernel::Options options = {}, unsigned irq = 0,
               sim::InterruptController::Delivery delivery = sim::InterruptController::Delivery::Manual) {
        sim::MachineDescription d;
        d.interruptDelivery = delivery;
        std::string error;
        machine = sim::Machine::create(d, &error);
        ASSERT_TRUE(machine) << error;
        state.irq = irq;
        // Set before the driver loads, because TestDriverEntry connects the interrupt when irq is
        // nonzero.
        if (irq != 0) state.line = machine->interrupts().line(irq);
        state.controller = &machine->interrupts();
        kernel = std::make_unique<Kernel>(*machine, options);
        ASSERT_EQ(kernel->loadDriver("\\Driver\\test", TestDriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kernel->openDevice("\\\\.\\TestDev", file), STATUS_SUCCESS);
    }

    // Sends kEcho asking the driver to complete with `status` and report `give` bytes.
    NTSTATUS echo(ULONG give, NTSTATUS status, uint8_t* out, ULONG outLength, ULONG* bytes) {
        const ULONG in[2] = {give, static_cast<ULONG>(status)};
        return kernel->deviceIoControl(file, code(kEcho), in, sizeof in, out, outLength, bytes);
    }

    TestDriverState state;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<Kernel> kernel;
    FileRef file;
};

TEST_F(KernelTest, OnlyTheReturnedBytesReachTheCaller) {
    start();
    struct Case {
        ULONG give;
        NTSTATUS status;
        ULONG outLength;
        ULONG copied;
    };
    // The third case reports 40 bytes into a 16-byte output, and only 16 arrive.
    // STATUS_BUFFER_OVERFLOW still delivers its 4 bytes; a failure delivers none.
    for (const Case& c :
         {Case{4, STATUS_SUCCESS, 16, 4}, Case{0, STATUS_SUCCESS, 16, 0}, Case{40, STATUS_SUCCESS, 16, 16},
          Case{4, STATUS_BUFFER_OVERFLOW, 16, 4}, Case{4, STATUS_INVALID_PARAMETER, 16, 0}}) {
        SCOPED_TRACE(c.give);
        std::array<uint8_t, 16> out;
        // 0x55 marks bytes the caller must get back untouched.
        out.fill(0x55);
        // 99 shows that bytes is overwritten on every outcome, failures included.
        ULONG bytes = 99;
        EXPECT_EQ(echo(c.give, c.status, out.data(), c.outLength, &bytes), c.status);
        EXPECT_EQ(bytes, c.copied);
        for (ULONG i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < c.copied ? 0xA0 + i : 0x55) << i;
    }
    // The system buffer is max(in, out): an output longer than the input is the driver's to fill.
    std::vector<uint8_t> big(64, 0x11);
    ULONG bytes = 0;
    EXPECT_EQ(echo(64, STATUS_SUCCESS, big.data(), 64, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 64u);
    EXPECT_EQ(big[63], 0xA0 + 63);

    // A METHOD_NEITHER code is refused with STATUS_NOT_IMPLEMENTED.
    EXPECT_EQ(kernel->deviceIoControl(file, CTL_CODE(kDeviceType, kEcho, METHOD_NEITHER, 0), nullptr, 0,
                                      nullptr, 0, &bytes),
              STATUS_NOT_IMPLEMENTED);
    // A null input buffer with a nonzero length is refused as STATUS_INVALID_PARAMETER.
    EXPECT_EQ(kernel->deviceIoControl(file, code(kEcho), nullptr, 8, nullptr, 0, &bytes),
              STATUS_INVALID_PARAMETER);
}

TEST_F(KernelTest, NamesOpenCloseAndUnload) {
    start();
    // The open in start sent exactly one create.
    EXPECT_EQ(state.creates, 1);
    EXPECT_TRUE(kernel->nameResolves("\\\\.\\TESTDEV"));
    FileRef other;
    EXPECT_EQ(kernel->openDevice("\\\\.\\nothere", other), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(kernel->openDevice("TESTDEV", other), STATUS_OBJECT_NAME_NOT_FOUND) << "only \\\\.\\ names";
    // The open file keeps the driver loaded.
    EXPECT_EQ(kernel->unloadDriver("\\Driver\\test"), STATUS_INVALID_DEVICE_STATE) << "a file is open";

    EXPECT_EQ(kernel->close(file), STATUS_SUCCESS);
    EXPECT_EQ(state.cleanups, 1);
    EXPECT_EQ(state.closes, 1);
    // A second close of the same file is STATUS_INVALID_HANDLE, and a request on it is
    // STATUS_FILE_CLOSED.
    EXPECT_EQ(kernel->close(file), STATUS_INVALID_HANDLE);
    ULONG bytes = 0;
    EXPECT_EQ(echo(0, STATUS_SUCCESS, nullptr, 0, &bytes), STATUS_FILE_CLOSED);

    EXPECT_EQ(kernel->unloadDriver("\\Driver\\test"), STATUS_SUCCESS);
    EXPECT_FALSE(kernel->nameResolves("\\\\.\\TESTDEV"));
    EXPECT_FALSE(kernel->driverLoaded("\\Driver\\test"));
    EXPECT_EQ(kernel->poolBlocksInUse(), 0u) << "the device extension went with the device";
    EXPECT_EQ(kernel->unloadDriver("\\Driver\\test"), STATUS_OBJECT_NAME_NOT_FOUND);

    // A driver whose entry fails leaves nothing behind.
    kernel->failPoolAllocations(0, 1);
    // failPoolAllocations(0, 1) fails the first pool allocation the entry makes, so the load fails
    // with STATUS_INSUFFICIENT_RESOURCES and no driver remains.
    EXPECT_EQ(kernel->loadDriver("\\Driver\\test", TestDriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(kernel->driverLoaded("\\Driver\\test"));
    // The next load succeeds, so only one allocation was failed.
    EXPECT_EQ(kernel->loadDriver("\\Driver\\test", TestDriverEntry), STATUS_SUCCESS);
}

TEST_F(KernelTest, PendingRequestsCompleteOnceCancelledOrReleased) {
    start();
    struct Outcome {
        std::atomic<int> calls{0};
        std::atomic<NTSTATUS> status{STATUS_PENDING};
        std::atomic<ULONG> bytes{0};
    };
    // The completion callback counts its calls, so a double completion would show as 2.
    auto pend = [&](Outcome& o, uint8_t* out) {
        return kernel->deviceIoControl(file, code(kPend), nullptr, 0, out, 8, nullptr,
                                       [&o](NTSTATUS s, ULONG b) {
                                           o.status = s;
                                           o.bytes = b;
                                           ++o.calls;
                                       });
    };
    Outcome released, cancelled, closed;
    uint8_t outReleased[8] = {}, outCancelled[8] = {}, outClosed[8] = {};

    ASSERT_EQ(pend(released, outReleased), STATUS_PENDING);
    ASSERT_EQ(kernel->deviceIoControl(file, code(kRelease), nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(released.calls.load(), 1);
    EXPECT_EQ(released.status.load(), STATUS_SUCCESS);
    EXPECT_EQ(released.bytes.load(), 4u);
    EXPECT_EQ(std::memcmp(outReleased, "DONE", 4), 0);

    ASSERT_EQ(pend(cancelled, outCancelled), STATUS_PENDING);
    // The cancel completes the request before cancelIo returns, so the outcome is checked right
    // away.
    kernel->cancelIo(file);
    EXPECT_EQ(cancelled.calls.load(), 1);
    EXPECT_EQ(cancelled.status.load(), STATUS_CANCELLED);
    EXPECT_EQ(cancelled.bytes.load(), 0u);
    kernel->cancelIo(file);
    EXPECT_EQ(cancelled.calls.load(), 1) << "a completed request is not cancelled again";

    // A synchronous caller of a request that pends waits for it.
    std::thread waiter([&] {
        uint8_t out[8] = {};
        ULONG bytes = 0;
        EXPECT_EQ(kernel->deviceIoControl(file, code(kPend), nullptr, 0, out, 8, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, 4u);
    });
    {
        std::unique_lock lock(state.mu);
        // Waits until the driver has kept the request, so kRelease finds it.
        state.cv.wait(lock, [&] { return !state.kept.empty(); });
    }
    ASSERT_EQ(kernel->deviceIoControl(file, code(kRelease), nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    waiter.join();

    ASSERT_EQ(pend(closed, outClosed), STATUS_PENDING);
    // Closing the file with a request pending cancels it, and close returns only after the
    // callback ran.
    EXPECT_EQ(kernel->close(file), STATUS_SUCCESS);
    EXPECT_EQ(closed.calls.load(), 1) << "close returns after the completion ran";
    EXPECT_EQ(closed.status.load(), STATUS_CANCELLED);
}

TEST_F(KernelTest, StartIoRunsPacketsInOrderWithoutNesting) {
    start();
    constexpr ULONG kPackets = 200;
    std::atomic<int> done{0};
    std::thread first([&] {
        const ULONG in[2] = {0, 1};  // holds StartIo until the others are queued
        EXPECT_EQ(kernel->deviceIoControl(file, code(kQueue), in, sizeof in, nullptr, 0, nullptr),
                  STATUS_SUCCESS);
    });
    {
        std::unique_lock lock(state.mu);
        // Waits until packet 0 holds StartIo, so every later packet has to queue behind it.
        state.cv.wait(lock, [&] { return state.holding; });
    }
    for (ULONG i = 1; i < kPackets; ++i) {
        const ULONG in[2] = {i, 0};
        // StartIo is busy, so these return STATUS_PENDING and finish later through the callback.
        EXPECT_EQ(kernel->deviceIoControl(file, code(kQueue), in, sizeof in, nullptr, 0, nullptr,
                                          [&](NTSTATUS, ULONG) { ++done; }),
                  STATUS_PENDING);
    }
    {
        std::lock_guard lock(state.mu);
        state.releaseHold = true;
    }
    state.cv.notify_all();
    first.join();
    // 199 callbacks; packet 0 went through the synchronous caller and is not counted.
    EXPECT_EQ(done.load(), static_cast<int>(kPackets - 1));
    ASSERT_EQ(state.startOrder.size(), kPackets);
    for (ULONG i = 0; i < kPackets; ++i) EXPECT_EQ(state.startOrder[i], i);
    EXPECT_EQ(state.maxStartIoDepth, 1) << "the next packet starts after StartIo returned";
}

TEST_F(KernelTest, QueuingAQueuedDpcDoesNothing) {
    // With manualDpcs, queued DPCs run only when the test calls runDpcs.
    start({.manualDpcs = true});
    ULONG results[2] = {};
    ASSERT_EQ(kernel->deviceIoControl(file, code(kDpc), nullptr, 0, results, sizeof results, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(results[0], TRUE);
    EXPECT_EQ(results[1], FALSE);
    EXPECT_EQ(state.dpcRuns.load(), 0) << "manual DPCs wait for the test";
    // The two inserts left exactly one DPC queued.
    EXPECT_EQ(kernel->runDpcs(), 1u);
    EXPECT_EQ(state.dpcRuns.load(), 1);
    ASSERT_EQ(kernel->deviceIoControl(file, code(kDpc), nullptr, 0, results, sizeof results, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(results[0], TRUE) << "it left the queue when it ran";
    EXPECT_EQ(kernel->runDpcs(), 1u);
}

TEST_F(KernelTest, InterruptsRunUnderTheirLockAndWaitForSynchronisedRoutines) {
    // Thread delivery runs interrupts on a thread of the controller; waitIdle waits up to 10
    // seconds for deliveries to end.
    start({}, 5, sim::InterruptController::Delivery::Thread);
    machine->interrupts().line(5)->raise();
    ASSERT_TRUE(machine->interrupts().waitIdle(10'000));
    EXPECT_EQ(state.isrRuns.load(), 1);
    EXPECT_TRUE(state.isrSawLockHeld.load());

    // Raised inside a synchronised routine: the service routine runs only after it.
    EXPECT_EQ(kernel->deviceIoControl(file, code(kSyncRaise), nullptr, 0, nullptr, 0, nullptr),
              STATUS_SUCCESS);
    ASSERT_TRUE(machine->interrupts().waitIdle(10'000));
    // The 30 ms wait in TestRaiseInSync ran out with no delivery reaching the service routine.
    EXPECT_FALSE(state.isrRanInsideSync.load());
    // The delivery held back during the synchronised routine ran once it returned.
    EXPECT_EQ(state.isrRuns.load(), 2);

    EXPECT_EQ(kernel->close(file), STATUS_SUCCESS);
    EXPECT_EQ(kernel->unloadDriver("\\Driver\\test"), STATUS_SUCCESS);
    EXPECT_FALSE(machine->interrupts().line(5)->connected()) << "unload disconnected it";

    // A line the machine refuses fails the connection, and so the driver entry.
    machine->interrupts().line(5)->setRefuseConnect(true);
    // A refused connection comes back as STATUS_INSUFFICIENT_RESOURCES, and the entry removes its
    // link and device.
    EXPECT_EQ(kernel->loadDriver("\\Driver\\test", TestDriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(kernel->nameResolves("\\\\.\\TESTDEV"));
}

// The DPC an interrupt queues runs on the interrupt's own thread once the service routine returned and
// its lock is free, with no other thread woken for it.
TEST_F(KernelTest, DpcQueuedByAnInterruptRunsOnItsThreadAfterTheServiceRoutine) {
    start({}, 5, sim::InterruptController::Delivery::Thread);
    // Set before the raise, so the service routine queues the DPC.
    state.isrQueuesDpc = true;
    machine->interrupts().line(5)->raise();
    ASSERT_TRUE(machine->interrupts().waitIdle(10'000));
    EXPECT_EQ(state.isrRuns.load(), 1);
    EXPECT_EQ(state.dpcRuns.load(), 1) << "ran before the delivery ended";
    // It runs on the interrupt's thread unless the DPC thread, not yet asleep, took it first: either way
    // once, after the service routine, with the interrupt's lock free.
    EXPECT_TRUE(state.dpcSawLockFree.load());

    // A DPC queued outside an interrupt still runs on the queue's thread.
    ULONG results[2] = {};
    ASSERT_EQ(kernel->deviceIoControl(file, code(kDpc), nullptr, 0, results, sizeof results, nullptr),
              STATUS_SUCCESS);
    // Waits until the DPC queue has run everything queued.
    ASSERT_TRUE(kernel->waitDpcsIdle(10'000));
    // The DPC thread may run the first insert before the second is made, which then queues it again.
    EXPECT_EQ(results[0], 1u);
    // One run from the interrupt plus one for each insert that queued, so 2 or 3 in total.
    EXPECT_EQ(state.dpcRuns.load(), 1 + static_cast<int>(results[0] + results[1]));
    EXPECT_NE(state.dpcThread, std::this_thread::get_id());
    // The queue's DPC ran on a thread other than the test's and the interrupt's.
    EXPECT_NE(state.dpcThread, state.isrThread);
}

TEST_F(KernelTest, DelaysRunOnTheInjectedClock) {
    // Replaces the time source for this test, so the kDelay wait runs on a clock that only the
    // test advances.
    plat::ScopedManualClock clock;
    start();
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
        const ULONG in[2] = {500, 0};
        kernel->deviceIoControl(file, code(kDelay), in, sizeof in, nullptr, 0, nullptr);
        returned = true;
    });
    // Waits until one thread sleeps in KeDelayExecutionThread, so advancing the clock cannot race
    // the start of the wait.
    ASSERT_TRUE(kernel->waitForDelays(1, 10'000));
    (*clock).advance(499);
    // 499 of the 500 ms keep the sleeper asleep; the next millisecond wakes it.
    EXPECT_FALSE(returned.load());
    (*clock).advance(1);
    sleeper.join();
    EXPECT_TRUE(returned.load());
}

TEST(KernelPool, FailureInjectionAndLeakCount) {
    sim::MachineDescription d;
    auto machine = sim::Machine::create(d, nullptr);
    ASSERT_TRUE(machine);
    Kernel kernel(*machine);
    // Static, because the captureless lambda used as the entry cannot capture.
    static std::vector<bool> got;
    got.clear();
    // failPoolAllocations(1, 2) lets the first allocation through, fails the next two and lets the
    // fourth through.
    kernel.failPoolAllocations(1, 2);
    ASSERT_EQ(kernel.loadDriver("\\Driver\\pool",
                                [](DRIVER_OBJECT*, const UNICODE_STRING*) {
                                    void* blocks[4];
                                    for (void*& b : blocks) {
                                        b = ExAllocatePoolWithTag(NonPagedPool, 32, poolTag("Test"));
                                        got.push_back(b != nullptr);
                                    }
                                    // Only block 0 is freed; blocks 1 and 2 are null, and block 3
                                    // is left in use.
                                    ExFreePool(blocks[0]);
                                    return STATUS_SUCCESS;
                                }),
              STATUS_SUCCESS);
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(kernel.poolBlocksInUse(), 1u) << "the fourth block leaked";
}

TEST(KernelRegistry, QueriesOfTheMachineKeys) {
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The registry is stored in a temporary file; the path is reset at the end of the test.
    plat::regSetStorePath(dir.file("registry.dat"));
    plat::Handle key = 0;
    ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", key), 0u);
    ASSERT_EQ(plat::regSetString(key, "Text", "220 2a0"), 0u);
    ASSERT_EQ(plat::regSetDword(key, "Number", 0x1234), 0u);
    plat::regCloseKey(key);

    sim::MachineDescription d;
    auto machine = sim::Machine::create(d, nullptr);
    ASSERT_TRUE(machine);
    Kernel kernel(*machine);
    struct Result {
        NTSTATUS status;
        std::u16string text;
    };
    static std::vector<Result> results;
    results.clear();
    ASSERT_EQ(kernel.loadDriver(
                  "\\Driver\\registry",
                  [](DRIVER_OBJECT*, const UNICODE_STRING*) {
                      auto query = [](const WCHAR* path, const WCHAR* name, ULONG flags,
                                      const WCHAR* fallback, UNICODE_STRING* into) {
                          // Two rows, the second left zeroed as the table's terminator.
                          RTL_QUERY_REGISTRY_TABLE table[2] = {};
                          table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
                          table[0].Name = name;
                          table[0].EntryContext = into;
                          table[0].DefaultType = REG_SZ;
                          table[0].DefaultData = fallback;
                          return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr);
                      };
                      // Differs in case from the key "SOFTWARE\Test" that was written, so the
                      // match must ignore case.
                      const WCHAR* path = u"\\Registry\\Machine\\Software\\TEST";
                      const struct {
                          const WCHAR* path;
                          const WCHAR* name;
                          ULONG flags;
                          const WCHAR* fallback;
                      } cases[] = {
                          {path, u"text", 0, nullptr},
                          {path, u"Missing", 0, u"220 2A0"},
                          {path, u"Missing", RTL_QUERY_REGISTRY_REQUIRED, u"x"},
                          {u"\\REGISTRY\\MACHINE\\SOFTWARE\\Nothing", u"Text", 0, u"x"},
                          {path, u"Number", 0, nullptr},
                      };
                      for (const auto& c : cases) {
                          // A null Buffer makes a successful text query allocate from the pool; it
                          // is freed right after.
                          UNICODE_STRING value{};
                          const NTSTATUS status = query(c.path, c.name, c.flags, c.fallback, &value);
                          results.push_back({status, value.Buffer != nullptr
                                                         ? std::u16string(value.Buffer, value.Length / 2)
                                                         : u""});
                          // Also called for failed queries, whose Buffer stayed null, which it
                          // leaves alone.
                          RtlFreeUnicodeString(&value);
                      }
                      // A caller's buffer that is too small.
                      WCHAR small[4];
                      // MaximumLength is 8 bytes, but "220 2a0" needs 16 with its terminator, so
                      // the query gets STATUS_BUFFER_TOO_SMALL.
                      UNICODE_STRING fixed{0, sizeof small, small};
                      results.push_back({query(path, u"Text", 0, nullptr, &fixed), u""});
                      // A number into a ULONG.
                      ULONG number = 0;
                      RTL_QUERY_REGISTRY_TABLE table[2] = {};
                      table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
                      table[0].Name = u"Number";
                      table[0].EntryContext = &number;
                      // REG_DWORD tells the query that EntryContext is a ULONG.
                      table[0].DefaultType = REG_DWORD;
                      const NTSTATUS status =
                          RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr);
                      results.push_back({status, number == 0x1234 ? u"1234" : u"?"});
                      return STATUS_SUCCESS;
                  }),
              STATUS_SUCCESS);
    ASSERT_EQ(results.size(), 7u);
    EXPECT_EQ(results[0].status, STATUS_SUCCESS);
    EXPECT_EQ(results[0].text, u"220 2a0") << "names without regard to case";
    EXPECT_EQ(results[1].status, STATUS_SUCCESS);
    EXPECT_EQ(results[1].text, u"220 2A0") << "the default";
    EXPECT_EQ(results[2].status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(results[3].status, STATUS_OBJECT_NAME_NOT_FOUND) << "no key";
    // The row's DefaultType is REG_SZ and the value is a DWORD, so nothing is stored.
    EXPECT_EQ(results[4].status, STATUS_OBJECT_TYPE_MISMATCH) << "a number is not put into a string";
    EXPECT_EQ(results[5].status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(results[6].status, STATUS_SUCCESS);
    EXPECT_EQ(results[6].text, u"1234");
    // Every string allocated by the queries was freed.
    EXPECT_EQ(kernel.poolBlocksInUse(), 0u);
    plat::regSetStorePath({});
}

TEST(KernelResources, ExclusiveClaimsConflictSharedOnesDoNot) {
    sim::MachineDescription d;
    auto machine = sim::Machine::create(d, nullptr);
    ASSERT_TRUE(machine);
    Kernel kernel(*machine);
    // Foreign claims: memory 0xD0000 to 0xD07FF held driver-exclusive, ports 0x220 to 0x22B
    // shared.
    ResourceClaim foreignMemory;
    foreignMemory.type = CmResourceTypeMemory;
    foreignMemory.share = CmResourceShareDriverExclusive;
    foreignMemory.start = 0xD0000;
    foreignMemory.length = 0x800;
    ResourceClaim foreignPorts;
    foreignPorts.type = CmResourceTypePort;
    foreignPorts.share = CmResourceShareShared;
    foreignPorts.start = 0x220;
    foreignPorts.length = 12;
    kernel.reserveResource(foreignMemory);
    kernel.reserveResource(foreignPorts);

    struct Case {
        UCHAR type;
        UCHAR share;
        uint64_t start;
        ULONG length;
        bool conflict;
    };
    static std::vector<Case> cases;
    cases = {
        {CmResourceTypeMemory, CmResourceShareDriverExclusive, 0xD07FF, 1, true},
        {CmResourceTypeMemory, CmResourceShareDriverExclusive, 0xD0800, 0x800, false},
        {CmResourceTypePort, CmResourceShareShared, 0x220, 12, false},
        {CmResourceTypePort, CmResourceShareDeviceExclusive, 0x22B, 1, true},
        {CmResourceTypeMemory, CmResourceShareShared, 0xCF000, 0x1001, true},
    };
    static std::vector<bool> seen;
    seen.clear();
    ASSERT_EQ(kernel.loadDriver("\\Driver\\res",
                                [](DRIVER_OBJECT* driver, const UNICODE_STRING*) {
                                    UNICODE_STRING cls;
                                    RtlInitUnicodeString(&cls, u"Test Resources");
                                    // Against these claims: 0xD07FF is the last byte of the
                                    // foreign memory, so it conflicts; 0xD0800 begins just past
                                    // it, so it does not. Shared ports over the same shared range
                                    // do not conflict, but 0x22B claimed exclusively does. Shared
                                    // memory from 0xCF000 with length 0x1001 ends at 0xD0000 and
                                    // overlaps the exclusive range.
                                    for (const Case& c : cases) {
                                        // One full descriptor with one partial: sizeof list is 36
                                        // bytes, which is resourceListSize(1).
                                        CM_RESOURCE_LIST list{};
                                        list.Count = 1;
                                        list.List[0].InterfaceType = Isa;
                                        list.List[0].PartialResourceList.Count = 1;
                                        auto& p = list.List[0].PartialResourceList.PartialDescriptors[0];
                                        p.Type = c.type;
                                        p.ShareDisposition = c.share;
                                        // Port and Memory share one layout, so the Memory fields
                                        // also serve the port cases.
                                        p.u.Memory.Start.QuadPart = static_cast<LONGLONG>(c.start);
                                        p.u.Memory.Length = c.length;
                                        BOOLEAN conflict = FALSE;
                                        IoReportResourceUsage(&cls, driver, &list, sizeof list, nullptr,
                                                              nullptr, 0, FALSE, &conflict);
                                        seen.push_back(conflict != FALSE);
                                    }
                                    return STATUS_SUCCESS;
                                }),
              STATUS_SUCCESS);
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].conflict) << i;
    // The last report that did not conflict is what the driver holds.
    const auto held = kernel.resourceClaims("\\Driver\\res");
    ASSERT_EQ(held.size(), 1u);
    // 0x220 comes from the third case, the last report without a conflict.
    EXPECT_EQ(held[0].start, 0x220u);
}

}  // namespace
