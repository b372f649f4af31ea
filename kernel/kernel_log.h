// The kernel layer's leveled log "xbox_kernel.log".
#pragma once

#include <cstdint>

// Lower numbers are more severe; a message is written when its level does not exceed the
// threshold.
enum KernelLogLevel : int32_t {
  KERNEL_LOG_ERROR = 0,
  KERNEL_LOG_WARN = 1,
  KERNEL_LOG_INFO = 2,
  KERNEL_LOG_DEBUG = 3,
  KERNEL_LOG_TRACE = 4,
};

void xbox_KernelLog(int32_t level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
