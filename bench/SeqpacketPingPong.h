// The baseline the device benchmarks measure beside themselves: a round trip of one message over a
// SOCK_SEQPACKET pair to an echo thread, the cheapest way one process hands bytes to another and back.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class SeqpacketPingPong {
  public:
    explicit SeqpacketPingPong(size_t messageSize) : messageSize_(messageSize) {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) return;
        echo_ = std::thread([fd = fds_[1], size = messageSize_] {
            std::vector<uint8_t> buffer(size);
            while (true) {
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0 || send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        });
        ok_ = true;
    }
    ~SeqpacketPingPong() {
        if (fds_[0] >= 0) shutdown(fds_[0], SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    SeqpacketPingPong(const SeqpacketPingPong&) = delete;
    SeqpacketPingPong& operator=(const SeqpacketPingPong&) = delete;

    bool ok() const { return ok_; }
    bool roundTrip(std::vector<uint8_t>& buffer) {
        return send(fds_[0], buffer.data(), buffer.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(buffer.size()) &&
               recv(fds_[0], buffer.data(), buffer.size(), 0) == static_cast<ssize_t>(buffer.size());
    }

    // Nanoseconds of one round trip, measured now so that each run carries its own baseline.
    static double roundTripNs(size_t messageSize) {
        SeqpacketPingPong pair(messageSize);
        if (!pair.ok()) return 0;
        std::vector<uint8_t> buffer(messageSize, 0x5A);
        constexpr int kTrips = 20'000;
        for (int i = 0; i < 1'000; ++i) pair.roundTrip(buffer);
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kTrips; ++i) pair.roundTrip(buffer);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
               kTrips;
    }

    // The baseline as a benchmark of its own: one round trip per iteration.
    static void benchmark(benchmark::State& state, size_t messageSize) {
        SeqpacketPingPong pair(messageSize);
        if (!pair.ok()) {
            state.SkipWithError("no socket pair");
            return;
        }
        std::vector<uint8_t> buffer(messageSize, 0x5A);
        for (auto _ : state) {
            if (!pair.roundTrip(buffer)) {
                state.SkipWithError("round trip failed");
                return;
            }
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    }

    // The counters of a benchmark that makes `calls` round trips of its own in `elapsedNs`, beside the
    // baseline round trip measured in the same run.
    static void reportPerCall(benchmark::State& state, double elapsedNs, double calls, double baselineNs) {
        const double perCall = calls > 0 ? elapsedNs / calls : 0;
        state.SetItemsProcessed(static_cast<int64_t>(calls));
        state.counters["ns_per_call"] = perCall;
        state.counters["seqpacket_ns"] = baselineNs;
        state.counters["vs_seqpacket"] = baselineNs > 0 ? perCall / baselineNs : 0;
    }

  private:
    size_t messageSize_;
    int fds_[2] = {-1, -1};
    bool ok_ = false;
    std::thread echo_;
};
