// Requests through Message::DispatchProcessMessage in-process, against copying the request record once
// (what the transport does for every request anyway); and one queue fed by 8 threads against a
// mutex-guarded deque doing the same.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "core/objects/COMD.h"
#include "core/requests/AppMessage.h"
#include "core/requests/Message.h"
#include "core/requests/POSQ.h"
#include "core/requests/Process.h"
#include "platform/sync/Sync.h"

namespace {

// Builds a request record of the given type stamped with this process's id; the memset makes every
// byte zero, so fields the benchmark never sets read as zero.
std::unique_ptr<_AppMessage> NewRecord(uint32_t msgType) {
    auto record = std::make_unique<_AppMessage>();
    std::memset(record.get(), 0, sizeof *record);
    record->pid = static_cast<uint32_t>(getpid());
    record->msgType = msgType;
    return record;
}

// Writes one named argument into slot `index` of the record's data area, slots being
// kAppMessageArgSize bytes apart; copying at most size-1 bytes into the zeroed entry keeps the
// name terminated.
void SetArg(_AppMessage& record, int index, const char* name) {
    AppMessageArg entry{};
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.type = 1;
    std::memcpy(record.data + index * kAppMessageArgSize, &entry, sizeof entry);
}

// An initialised client of this process, terminated at the end.
class Client {
  public:
    // Points the global pcomd at this client's own COMD for the client's lifetime, keeping the old
    // pointer for the destructor to restore. It then opens the subsystem mutex and dispatches an
    // init request; ok_ records whether that returned 0, and FindProcess fetches this process's
    // record, which Queue dereferences.
    Client() : previous_(std::exchange(pcomd, &comd_)) {
        comd_.subsystemMutex.Open();
        message_.Init(32);
        auto init = NewRecord(REQ_POSINIT);
        std::strcpy(init->applName, "bench");
        std::strcpy(init->resourceFile, "no-such-file.res");
        plat::Handle semaphore = plat::kNullHandle;
        // Semaphore with an initial count of 0, handed to the init request along with the client's
        // identity.
        plat::createSemaphore(nullptr, 0, 0x7FFFFFFF, semaphore);
        ok_ = message_.DispatchProcessMessage(*init, OwnIdentity(), semaphore) == 0;
        comd_.FindProcess(static_cast<uint32_t>(getpid()), process_);
    }
    // Undoes the constructor in reverse: a terminate request, then the mutex close, then pcomd
    // restored.
    ~Client() {
        auto term = NewRecord(REQ_POSTERM);
        message_.DispatchProcessMessage(*term, OwnIdentity());
        comd_.subsystemMutex.Close();
        pcomd = previous_;
    }
    // Both must hold, since Queue dereferences process_ without a check.
    bool ok() const { return ok_ && process_ != nullptr; }
    int Dispatch(_AppMessage& record) { return message_.DispatchProcessMessage(record, OwnIdentity()); }
    POSQ& Queue() { return *process_->Queue(); }

  private:
    COMD comd_;
    COMD* previous_;
    Message message_;
    Process* process_ = nullptr;
    bool ok_ = false;
};

// The floor for the dispatch benches: one whole-record copy per iteration; ClobberMemory keeps the
// store from being dropped.
void BM_CopyRecordBaseline(benchmark::State& state) {
    auto source = NewRecord(REQ_POSREAD);
    auto copy = NewRecord(0);
    for (auto _ : state) {
        std::memcpy(copy.get(), source.get(), sizeof *copy);
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRecordBaseline);

// A 16-byte read on a queue that nothing posts to, so each iteration times the dispatch path with
// no message to hand back.
void BM_DispatchQueueReadEmpty(benchmark::State& state) {
    Client client;
    if (!client.ok()) return state.SkipWithError("initialise failed");
    auto read = NewRecord(REQ_POSREAD);
    read->nBytes = 16;
    for (auto _ : state) benchmark::DoNotOptimize(client.Dispatch(*read));
}
BENCHMARK(BM_DispatchQueueReadEmpty);

// A message posted straight to the queue, then read back through a request.
void BM_DispatchQueueRead(benchmark::State& state) {
    Client client;
    if (!client.ok()) return state.SkipWithError("initialise failed");
    auto read = NewRecord(REQ_POSREAD);
    read->nBytes = 16;
    const std::array<uint32_t, 3> words{0x4201, 1, 2};
    // Each iteration posts one message and reads it back, so the queue holds at most one message
    // between iterations.
    for (auto _ : state) {
        int count = 0;
        client.Queue().Post(words, count);
        benchmark::DoNotOptimize(client.Dispatch(*read));
    }
    // Checks only the last read: it must have reported one message.
    if (read->dataAvailable != 1) state.SkipWithError("no message read");
}
BENCHMARK(BM_DispatchQueueRead);

// Get-values on handle 0: the four process keys and two of the subsystem object's.
void BM_DispatchGetValues(benchmark::State& state) {
    Client client;
    if (!client.ok()) return state.SkipWithError("initialise failed");
    auto get = NewRecord(REQ_POSIOCTL);
    get->request = POS_SYS_GET_VALUES;
    const char* keys[] = {"queueHandle", "readTimeout",  "msgLimit",
                          "vdevTimeout", "traceOptions", "probeOptions"};
    // Six keys go into slots 0 to 5, and nargs tells the handler how many slots to read.
    for (int i = 0; i < 6; ++i) SetArg(*get, i, keys[i]);
    get->nargs = 6;
    for (auto _ : state) benchmark::DoNotOptimize(client.Dispatch(*get));
}
BENCHMARK(BM_DispatchGetValues);

// 8 threads, each posting a message and reading one back, on one queue.
std::unique_ptr<POSQ> gQueue;

void BM_QueuePostRead8Threads(benchmark::State& state) {
    // Google Benchmark starts and ends the timed loop of all threads together, so thread 0's queue
    // exists before any thread posts and is reset only after every thread has left the loop.
    if (state.thread_index() == 0) {
        plat::Handle semaphore = plat::kNullHandle;
        plat::createSemaphore(nullptr, 0, 0x7FFFFFFF, semaphore);
        gQueue = std::make_unique<POSQ>(semaphore, 0xFFFF);
    }
    const std::array<uint32_t, 3> words{0x4201, static_cast<uint32_t>(state.thread_index()), 0};
    std::array<uint8_t, 16> buffer{};
    for (auto _ : state) {
        int count = 0;
        gQueue->Post(words, count);
        gQueue->Read(buffer, 16, count);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) gQueue.reset();
}
BENCHMARK(BM_QueuePostRead8Threads)->Threads(8)->UseRealTime();

std::mutex gDequeLock;
std::deque<std::array<uint32_t, 4>> gDeque;

void BM_DequePostReadBaseline8Threads(benchmark::State& state) {
    // The mutex-guarded counterpart of the POSQ bench: each iteration pushes, releases the lock,
    // then takes it again to pop. Another thread may take the item in between, and the empty check
    // guards the pop.
    const std::array<uint32_t, 4> message{1, 0x4201, static_cast<uint32_t>(state.thread_index()), 0};
    for (auto _ : state) {
        {
            std::lock_guard lock(gDequeLock);
            gDeque.push_back(message);
        }
        std::lock_guard lock(gDequeLock);
        if (!gDeque.empty()) {
            benchmark::DoNotOptimize(gDeque.front());
            gDeque.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequePostReadBaseline8Threads)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
