// libFuzzer target: the ADX checks and, for streams that pass, the decode.
#include <cstdlib>

#include "movie/adx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AdxHeader h;
  if (AdxCheck(data, size, &h) != nullptr) return 0;
  int16_t* out = static_cast<int16_t*>(malloc(static_cast<size_t>(AdxOutputBytes(h)) + 1));
  if (!out) return 0;
  AdxDecode(data, h, out);
  free(out);
  return 0;
}
