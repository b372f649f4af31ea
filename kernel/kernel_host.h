// The host services the kernel layer's logic needs, kept behind one small interface
// so the logic builds and is tested natively (kernel/host_win.cpp is the real one).
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

// ---- Memory ----------------------------------------------------------------------------
// True when every byte of the host range is committed memory of a mapped view.
bool KernelHostRangeMapped(uint64_t host, uint64_t length);
// Changes page protection; the old protection goes to old_protection (host value).
bool KernelHostProtect(uint64_t host, uint64_t length, uint32_t host_protection, uint32_t* old_protection);
// Host protection for a console protection's low byte.
uint32_t KernelHostProtectionFor(uint32_t console_protection);
// Available physical memory in bytes; false when the host cannot say.
bool KernelHostAvailablePhysical(uint64_t* bytes);

// ---- Threads and events ------------------------------------------------------------------
// Creates a host event; answers the handle (0 on failure, error in *error).
uint64_t KernelHostCreateEvent(bool manual_reset, bool initially_set, uint32_t* error);
void KernelHostCloseEvent(uint64_t handle);
void KernelHostYieldTimeSlice(void);
// Starts the kernel tick-count thread; false when it could not start.
bool KernelHostStartTickThread(void);

// ---- Time ----------------------------------------------------------------------------------
// The host counter, frequency and system time are public: see kernel/kernel.h.
void KernelHostLocalTime(int32_t* hour, int32_t* minute, int32_t* second, int32_t* millisecond);

// ---- Process -------------------------------------------------------------------------------
// Ends the process at once: no exit-time handlers run.
[[noreturn]] void KernelHostExitNow(uint32_t code);
// Captures up to capacity return addresses of the caller's callers; answers the count.
uint16_t KernelHostCaptureReturnAddresses(uint64_t* out, uint16_t capacity);
// Host address of the program's own module (for return addresses as offsets).
uint64_t KernelHostModuleBase(void);
