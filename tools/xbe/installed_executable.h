// Reading the guest executable that the build tools stage or profile: it may be no
// larger than the installed game's executable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "ui/ui.h"

// Prints the reason (with the tool's name) and answers false when it cannot.
inline bool ReadInstalledExecutable(const char* tool, const char* path, std::vector<uint8_t>* out) {
  const uint64_t limit = kRequiredFileTable[0].size;
  FILE* in = fopen(path, "rb");
  if (!in) {
    fprintf(stderr, "%s: cannot read %s\n", tool, path);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0 && out->size() <= limit) out->insert(out->end(), chunk, chunk + n);
  fclose(in);
  if (out->size() > limit) {
    fprintf(stderr, "%s: %s is larger than %llu bytes\n", tool, path, static_cast<unsigned long long>(limit));
    return false;
  }
  return true;
}
