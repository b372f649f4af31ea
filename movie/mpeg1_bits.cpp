// The MPEG-1 bit reader: one block of memory, read to its end and no further.
#include <cstdlib>

#include "movie/mpeg1_internal.h"

Mpeg1Buffer* Mpeg1BufferCreate(uint8_t* bytes, uint64_t count, bool free_when_done) {
  Mpeg1Buffer* b = static_cast<Mpeg1Buffer*>(malloc(sizeof(Mpeg1Buffer)));
  if (!b) {
    if (free_when_done) free(bytes);
    return nullptr;
  }
  *b = {bytes, bytes ? count : 0, 0, free_when_done ? bytes : nullptr};
  return b;
}

void Mpeg1BufferDestroy(Mpeg1Buffer* b) {
  if (!b) return;
  free(b->owned);
  free(b);
}

int Mpeg1NextStartCode(Mpeg1Buffer* b) {
  uint64_t i = (b->bit + 7) >> 3;
  const uint8_t* d = b->bytes;
  while (i + 3 < b->count) {
    if (d[i + 2] > 1) {
      i += 3;  // no prefix can end at i + 2
    } else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      b->bit = (i + 4) * 8;
      return d[i + 3];
    } else {
      ++i;
    }
  }
  b->bit = b->count * 8;
  return -1;
}
