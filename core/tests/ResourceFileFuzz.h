// The resource-file fuzz target: our reading of a file against the resource manager's own reading of
// the same text with LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// "" when both readings give the same entries, else a description of the difference.
std::string CompareResourceFileWithResourceManager(std::span<const uint8_t> data);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
