// Names for the named objects of a test: unique per process and per call, so that parallel test
// processes never meet.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace plat::test {

inline std::string uniqueName(const std::string& what) {
    static std::atomic<int> counter{0};
    return "vesk-test-" + std::to_string(::getpid()) + "-" + what + "-" + std::to_string(counter++);
}

}  // namespace plat::test
