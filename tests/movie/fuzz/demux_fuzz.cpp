// libFuzzer target: the program-stream demultiplexer over arbitrary bytes.
#include <cstdlib>

#include "movie/sfd_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MovieStreams s;
  if (MovieDemuxBytes(data, size, &s) == nullptr) {
    free(s.video);
    free(s.audio);
  }
  return 0;
}
