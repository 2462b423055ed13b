// The serial adapter I/O bases of an ISA machine, from the registry value "Ioaddr": hexadecimal
// tokens separated by blanks, one per slot from slot 1, at most eight slots (further tokens are
// ignored). A token that is no hexadecimal number, or longer than eight digits, or a number other than
// 0x220, 0x260 and 0x2A0, marks its slot bad; a base an earlier slot already has is dropped and its
// slot number taken back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivdrv {

class IoAddressList {
  public:
    static constexpr unsigned kMaxSlots = 8;
    static constexpr size_t kMaxTokenLength = 8;

    struct Slot {
        uint32_t ioBase = 0;
        bool bad = false;
    };

    static IoAddressList parse(std::u16string_view text);

    // Slots 1..count() were assigned.
    unsigned count() const { return count_; }
    // `number` 1..count().
    const Slot& slot(unsigned number) const { return slots_.at(number - 1); }

  private:
    std::array<Slot, kMaxSlots> slots_{};
    unsigned count_ = 0;
};

}  // namespace kivdrv
