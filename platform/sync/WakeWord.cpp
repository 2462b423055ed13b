#include "platform/sync/WakeWord.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/base/ObjectName.h"
#include "platform/base/WinError.h"
#include "platform/sync/Futex.h"

namespace plat {

namespace {

std::atomic<WakeWord*> gInstance{nullptr};

void releaseAtExit() {
    if (WakeWord* word = gInstance.load()) word->releaseHold();
}

}  // namespace

WakeWord::WakeWord(std::unique_ptr<NamedSegment> segment)
    : segment_(std::move(segment)),
      word_(reinterpret_cast<std::atomic<uint32_t>*>(segment_->payload().data())) {}

WakeWord* WakeWord::get(uint32_t& error) {
    error = ERROR_SUCCESS;
    if (WakeWord* word = gInstance.load(std::memory_order_acquire)) return word;
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (WakeWord* word = gInstance.load()) return word;
    std::string key;
    if ((error = objectKey("w", key)) != ERROR_SUCCESS) return nullptr;
    key.pop_back();
    key += "_wake";  // "_" followed by a non-hex letter: never the escape of a name
    NamedSegment::Request request;
    request.kind = SegmentKind::WakeWord;
    request.payloadSize = sizeof(std::atomic<uint32_t>);
    request.minPayload = request.payloadSize;
    request.create = true;
    request.init = [](std::span<std::byte> payload) { new (payload.data()) std::atomic<uint32_t>(0); };
    std::unique_ptr<NamedSegment> segment;
    if ((error = NamedSegment::open(key, request, segment)) != ERROR_SUCCESS) return nullptr;
    // Never destroyed: detached threads may still signal while the process exits.
    auto* word = new WakeWord(std::move(segment));
    gInstance.store(word, std::memory_order_release);
    std::atexit(releaseAtExit);
    return word;
}

WakeWord& WakeWord::local() {
    static std::atomic<uint32_t> word{0};
    static WakeWord* instance = new WakeWord(word);  // never destroyed: threads may signal at exit
    return *instance;
}

void WakeWord::notify(std::atomic<uint32_t>& registered, bool shared) {
    if (registered.load() == 0) return;
    local().bump();
    if (shared) {
        uint32_t error = ERROR_SUCCESS;
        if (WakeWord* word = get(error)) word->bump();
    } else if (WakeWord* word = gInstance.load(std::memory_order_acquire)) {
        // A wait of this process that also holds a shared object sleeps on the namespace's word.
        word->bump();
    }
}

void WakeWord::wait(uint32_t seen, uint64_t sliceMs) const {
    futexWait(*word_, seen, sliceMs);
}

void WakeWord::bump() {
    word_->fetch_add(1);
    futexWake(*word_);
}

void WakeWord::releaseHold() {
    if (segment_) segment_->release();
}

}  // namespace plat
