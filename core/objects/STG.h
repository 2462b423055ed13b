// The header every object of the library starts with: when and by whom it was made, its name between
// eye-catchers (so that a dump shows what it is looking at), and a flags word whose bits the classes
// share out among themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

class STG {
  public:
    // Bits of the flags word. Each class uses its own; some values mean different things to
    // different classes.
    static constexpr uint32_t kFlagPdevActive = 0x0001;     // physical devices: cleared by PDEV::Term
    static constexpr uint32_t kFlagLinkUp = 0x0100;         // physical devices: the serial link is up
    static constexpr uint32_t kFlagAcquired = 0x0100;       // virtual devices: holds its device acquired
    static constexpr uint32_t kFlagConfirmed = 0x0400;      // physical devices: the device answers
    static constexpr uint32_t kFlagQueueOverflow = 0x4000;  // queues: a post was refused

    // `name` is cut to 8 characters or padded with blanks to 8; null counts as empty.
    explicit STG(const char* name);
    virtual ~STG();
    STG(const STG&) = delete;
    STG& operator=(const STG&) = delete;

    // "<<NAME    >>": the 12-character text of the header.
    std::string_view NameText() const { return {objectName, 12}; }
    // The 8 characters between the eye-catchers, blanks included.
    std::string_view ShortName() const { return {objectName + 2, 8}; }

    // The flags word is changed by slot threads and read by the window thread; every access is one
    // atomic step on the word.
    uint32_t Flags() const {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags)).load(std::memory_order_acquire);
    }
    bool TestFlags(uint32_t bits) const { return (Flags() & bits) != 0; }
    // Both return the word as it was before.
    uint32_t SetFlags(uint32_t bits) {
        return std::atomic_ref<uint32_t>(flags).fetch_or(bits, std::memory_order_acq_rel);
    }
    uint32_t ClearFlags(uint32_t bits) {
        return std::atomic_ref<uint32_t>(flags).fetch_and(~bits, std::memory_order_acq_rel);
    }

    uint32_t creationTime;  // seconds since 1 January 1970 (wall clock at construction)
    char objectName[13];    // "<<", 8 name characters, ">>", zero
    uint32_t processId;     // the creating process
    uint32_t threadId;      // the creating thread
    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t flags = 0;
};
