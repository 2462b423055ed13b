// The report-descriptor fuzz target (platform/hid/tests/HidDescriptorFuzz.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
