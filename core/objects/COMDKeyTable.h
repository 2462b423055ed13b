// The subsystem keys applications read and set through I/O control on handle 0, after the process
// keys. Names are compared exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

enum class SubsystemKey : uint8_t {
    TraceOptions,       // get; set: low 16 bits
    ProbeOptions,       // get; set: low 16 bits
    AlertGeneration,    // get; set: 0 or 1, other values ignored
    ServiceThreadPrty,  // get only: kServiceThreadPriority
    SlotMask,           // get only: every slot
    VitalProductData,   // get only: 24 bytes into the entry's text
    SubsystemVersion,   // get only: the version text into the entry's text
    PollList,           // set only: a text, accepted and not kept
};

struct SubsystemKeyRow {
    std::string_view name;
    SubsystemKey key;
};

inline constexpr std::array<SubsystemKeyRow, 8> kSubsystemKeys = {{
    {"traceOptions", SubsystemKey::TraceOptions},
    {"probeOptions", SubsystemKey::ProbeOptions},
    {"alertGeneration", SubsystemKey::AlertGeneration},
    {"serviceThreadPrty", SubsystemKey::ServiceThreadPrty},
    {"slotMask", SubsystemKey::SlotMask},
    {"vitalProductData", SubsystemKey::VitalProductData},
    {"subsystemVersion", SubsystemKey::SubsystemVersion},
    {"pollList", SubsystemKey::PollList},
}};

inline constexpr int32_t kServiceThreadPriority = 0x319;
inline constexpr uint32_t kSlotMaskAll = 0xFFFFFFFF;

inline constexpr const SubsystemKeyRow* FindSubsystemKey(std::string_view name) {
    for (const auto& row : kSubsystemKeys) {
        if (row.name == name) return &row;
    }
    return nullptr;
}
