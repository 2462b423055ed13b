// The device keywords of get-values and set-values on a device handle, in the order they are looked up.
#pragma once

#include <string_view>

enum class VdevKeyword {
    SlotNumber,
    PortNumber,
    DeviceNumber,
    QueueHandle,
    AddressWaitTime,
    ByteWaitTime,
    EcLevel,
    AckWaitTime,
    CodePage,
};

struct VdevKeywordRow {
    std::string_view name;
    VdevKeyword keyword;
};

inline constexpr VdevKeywordRow VdevKeywordTable[9] = {
    {"slotNumber", VdevKeyword::SlotNumber},
    {"portNumber", VdevKeyword::PortNumber},
    {"deviceNumber", VdevKeyword::DeviceNumber},
    {"queueHandle", VdevKeyword::QueueHandle},
    {"addressWaitTime", VdevKeyword::AddressWaitTime},
    {"byteWaitTime", VdevKeyword::ByteWaitTime},
    {"ecLevel", VdevKeyword::EcLevel},
    {"ackWaitTime", VdevKeyword::AckWaitTime},
    {"codePage", VdevKeyword::CodePage},
};
