// The KBDKMAP.DAT fuzz target (keyboard/kbdmapper/tests/KeyMapFileFuzz.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
