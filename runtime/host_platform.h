// Small host services that pure runtime logic reaches through a seam, so that
// logic also builds natively.
#pragma once

#include <cstdint>

// Offsets from the program's image base of up to `max` host return addresses,
// starting with the caller of the function that calls this. Returns the count.
// __attribute__((noinline)) keeps the frame the count skips.
__attribute__((noinline)) int HostCaptureReturnOffsets(uint64_t* out, int max);
