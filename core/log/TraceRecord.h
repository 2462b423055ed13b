// The header of every record of the trace file and the per-slot trace files: a file format, written
// little-endian, with no file header before the first record.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct TraceRecordHeader {
    uint32_t length;   // data bytes that follow the header
    uint32_t traceId;  // TraceIdNames.h
    double time;       // seconds since the process started
};

static_assert(std::endian::native == std::endian::little, "trace records are written in host order");
static_assert(sizeof(double) == 8);
static_assert(offsetof(TraceRecordHeader, length) == 0);
static_assert(offsetof(TraceRecordHeader, traceId) == 4);
static_assert(offsetof(TraceRecordHeader, time) == 8);
static_assert(sizeof(TraceRecordHeader) == 16);
