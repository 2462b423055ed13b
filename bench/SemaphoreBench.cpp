// Cross-process post -> wake round trip on our named semaphores, beside the same ping-pong on raw
// process-shared POSIX semaphores (sem_t in shared memory) as the baseline of the same run. Each
// iteration is one round trip: this process posts "ping" and waits for "pong"; a forked child waits for
// "ping" and posts "pong". The ratio of the two times is the cost of our semaphores' maximum count,
// handles and namespace over the bare futex-based sem_t.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/sync/Sync.h"

namespace {

// Memory the forked child shares with this process.
template <class T>
class SharedBlock {
  public:
    SharedBlock() {
        void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        block_ = p == MAP_FAILED ? nullptr : new (p) T();
    }
    ~SharedBlock() {
        if (!block_) return;
        block_->~T();
        ::munmap(block_, sizeof(T));
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    T* get() const { return block_; }
    T* operator->() const { return block_; }

  private:
    T* block_ = nullptr;
};

struct PosixPair {
    std::atomic<bool> stop{false};
    sem_t ping;
    sem_t pong;
};

void BM_PosixSemaphoreRoundTrip(benchmark::State& state) {
    SharedBlock<PosixPair> shared;
    if (!shared.get()) {
        state.SkipWithError("mmap failed");
        return;
    }
    sem_init(&shared->ping, 1, 0);
    sem_init(&shared->pong, 1, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            sem_wait(&shared->ping);
            if (shared->stop.load()) ::_exit(0);
            sem_post(&shared->pong);
        }
    }
    for (auto _ : state) {
        sem_post(&shared->ping);
        sem_wait(&shared->pong);
    }
    shared->stop.store(true);
    sem_post(&shared->ping);
    ::waitpid(child, nullptr, 0);
    sem_destroy(&shared->ping);
    sem_destroy(&shared->pong);
}

void BM_NamedSemaphoreRoundTrip(benchmark::State& state) {
    static int run = 0;
    const std::string prefix = "vesk-bench-" + std::to_string(::getpid()) + "-" + std::to_string(run++);
    const std::string pingName = prefix + "-ping";
    const std::string pongName = prefix + "-pong";
    SharedBlock<std::atomic<bool>> stop;
    plat::Handle ping = plat::kNullHandle;
    plat::Handle pong = plat::kNullHandle;
    if (!stop.get() || plat::createSemaphore(pingName.c_str(), 0, 1, ping) != 0 ||
        plat::createSemaphore(pongName.c_str(), 0, 1, pong) != 0) {
        state.SkipWithError("cannot create the semaphores");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The child reaches the semaphores by name, as another program would.
        plat::Handle childPing = plat::kNullHandle;
        plat::Handle childPong = plat::kNullHandle;
        if (plat::openSemaphore(pingName.c_str(), childPing) != 0 ||
            plat::openSemaphore(pongName.c_str(), childPong) != 0) {
            ::_exit(1);
        }
        for (;;) {
            plat::waitForSingleObject(childPing, plat::INFINITE);
            if (stop->load()) break;
            plat::releaseSemaphore(childPong);
        }
        plat::closeHandle(childPing);
        plat::closeHandle(childPong);
        ::_exit(0);
    }
    for (auto _ : state) {
        plat::releaseSemaphore(ping);
        if (plat::waitForSingleObject(pong, 10'000) != plat::WAIT_OBJECT_0) {
            state.SkipWithError("the child does not answer");
            break;
        }
    }
    stop->store(true);
    plat::releaseSemaphore(ping);
    ::waitpid(child, nullptr, 0);
    plat::closeHandle(ping);
    plat::closeHandle(pong);
}

BENCHMARK(BM_PosixSemaphoreRoundTrip)->UseRealTime();
BENCHMARK(BM_NamedSemaphoreRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
