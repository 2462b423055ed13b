// The dispatcher's fuzz target. An input is a run of requests, each a little-endian 16-bit length n
// and n bytes that become the start of a request record (the rest of the record zero). A record whose
// pid is 0 is sent as this process; any other pid stays as given (the sender is always this process).
// Every request runs against a fresh subsystem object; whatever is left is terminated at the end.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
