// One label as the scanner base library queues it: its type (8: the empty label the scanner sends in
// place of a label it could not read), its length and its bytes.
#pragma once

#include <cstdint>

struct ScannerLabel {
    static constexpr uint16_t kEmptyLabel = 8;
    static constexpr int kMaxBytes = 64;

    uint16_t type = 0;
    uint16_t length = 0;
    uint8_t data[kMaxBytes] = {};
};
