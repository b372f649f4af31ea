#include <windows.h>

#include "runtime/host_platform.h"

int HostCaptureReturnOffsets(uint64_t* out, int max) {
  void* frames[16];
  if (max > 16) max = 16;
  // Skip this function and its caller (the report), so the first frame is the
  // code that made the report.
  const USHORT count = RtlCaptureStackBackTrace(2, static_cast<DWORD>(max), frames, nullptr);
  const uint64_t image = reinterpret_cast<uint64_t>(GetModuleHandleA(nullptr));
  for (USHORT i = 0; i < count; ++i) out[i] = reinterpret_cast<uint64_t>(frames[i]) - image;
  return count;
}
