// Native builds (tests, tools): no stack offsets to report.
#include "runtime/host_platform.h"

int HostCaptureReturnOffsets(uint64_t*, int) { return 0; }
