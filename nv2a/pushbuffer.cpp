// The push-buffer kick: the words written since the previous kick go through the
// method decoder and the host methods, queued callbacks run, and the game's device
// object is left as if the processor had consumed everything.
#include <cstdio>
#include <cstring>

#include "nv2a/host.h"
#include "nv2a/nv2a.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kCallbackCapacity = 64;
constexpr uint32_t kReportBlocks = 64;
constexpr uint32_t kReportLogLimit = 8;

// Words of the push buffer, tested in this order.
constexpr uint32_t kOldJumpMask = 3, kOldJump = 1;
constexpr uint32_t kJumpMask = 0xE0000003u, kJump = 0x20000000u;
constexpr uint32_t kReturn = 0x00020000u;
constexpr uint32_t kCallMask = 3, kCall = 2;
constexpr uint32_t kMethodMask = 0xA0030003u;
constexpr uint32_t kNonIncreasing = 1u << 30;

// Host methods.
constexpr uint32_t NV_NO_OPERATION = 0x0100;
constexpr uint32_t NV_ZPASS_COUNTER_RESET = 0x17C8;
constexpr uint32_t NV_ZPASS_COUNTER_ENABLE = 0x17CC;
constexpr uint32_t NV_GET_REPORT = 0x17D0;
constexpr uint32_t NV_CALLBACK_FUNCTION = 0x1D8C;
constexpr uint32_t NV_CALLBACK_CONTEXT = 0x1D90;
constexpr uint32_t kCallbackNop = 6, kCallbackNopWait = 7;
constexpr uint32_t kReportPending = 0xFFFFFFFFu;

// The game's device object and the library's globals.
constexpr uint32_t kPutPosition0 = 0x355040, kPutPosition1 = 0x355044;
constexpr uint32_t kDeviceFlags = 0x08, kFlagPutAlternate = 1u << 2;
constexpr uint32_t kDevicePut = 0x00, kDevicePutAlternate = 0x770;
constexpr uint32_t kDeviceStart = 0x24, kDeviceEnd = 0x28;
constexpr uint32_t kDeviceCounter = 0x2C, kDeviceCounterTarget = 0x30;
constexpr uint32_t kDeviceStatusWord = 0x1C20, kStatusWordValue = 0x355000;
constexpr uint32_t kDeviceFenceCopy = 0x1DE4, kDeviceFence = 0x2478;
constexpr uint32_t kDeviceReportBlocks = 0x7D4;
constexpr uint32_t kPhysicalMask = 0x0FFFFFFF;

// A garbage device object must not send the walk through the register windows, and a
// range near the top of the address space must still end.
constexpr uint32_t kWalkLimit = 0xFD000000u;
constexpr uint32_t kLargestPushBuffer = 128u << 20;

struct Callback {
  uint32_t function;
  uint32_t context;
};

struct KickState {
  uint32_t last_stop;
  uint32_t callback_function;
  uint32_t callback_context;
  Callback queue[kCallbackCapacity];
  uint32_t queued;
  uint32_t pixel_count;
  uint32_t reports_logged;
};
KickState g_kick;

void ReportWrite(uint32_t v) {
  const uint32_t dev = GuestLoad32(NV2A_GAME_DEVICE_POINTER);
  if (!dev) return;
  const uint32_t offset = v & 0xFF0;
  for (uint32_t i = 0; i < kReportBlocks; ++i) {
    const uint32_t block = GuestLoad32(dev + kDeviceReportBlocks + 4 * i);
    if (!block || ((block ^ v) & 0xFFF000) != 0) continue;
    const uint32_t report = block + offset;
    if (GuestLoad32(report + 12) != kReportPending) continue;
    const uint32_t now = g_virtual_clock_on ? xbox_VirtualTickCount()
                                             : (g_nv2a_host.tick_count ? g_nv2a_host.tick_count() : 0);
    GuestStore32(report, now);
    GuestStore32(report + 4, 0);
    GuestStore32(report + 8, g_kick.pixel_count);
    GuestStore32(report + 12, 0);
    if (g_virtual_clock_on && g_kick.reports_logged < kReportLogLimit) {
      ++g_kick.reports_logged;
      fprintf(stderr, "[netplay] GET_REPORT in a session: slot %08X, pixel count %u\n", report, g_kick.pixel_count);
    }
    return;
  }
}

uint64_t Walk(uint32_t start, uint32_t end) { return xbox_WalkPushBuffer(start, end); }

void RunCallbacks() {
  const uint32_t count = g_kick.queued;
  g_kick.queued = 0;  // callbacks that queue more wait for the next kick
  Callback taken[kCallbackCapacity];
  for (uint32_t i = 0; i < count; ++i) taken[i] = g_kick.queue[i];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t eax = g_eax, ecx = g_ecx, edx = g_edx, ebx = g_ebx, esi = g_esi, edi = g_edi, esp = g_esp;
    const TranslatedFunction function = xbox_LookupGuestFunction(taken[i].function);
    if (function) {
      GuestPushValue(taken[i].context);
      GuestPushValue(0);
      function();
    }
    g_eax = eax, g_ecx = ecx, g_edx = edx, g_ebx = ebx, g_esi = esi, g_edi = edi, g_esp = esp;
  }
}

}  // namespace

uint32_t xbox_WalkPushBuffer(uint32_t from, uint32_t to) {
  // Sums in 64 bits: near the top of the address space 32 of them wrap and never end.
  uint64_t at = from;
  while (at + 4 <= to) {
    const uint32_t w = GuestLoad32(static_cast<uint32_t>(at));
    if (w == 0) {
      at += 4;
    } else if ((w & kOldJumpMask) == kOldJump || (w & kJumpMask) == kJump || w == kReturn ||
               (w & kCallMask) == kCall) {
      return static_cast<uint32_t>(at);
    } else if ((w & kMethodMask) == 0) {
      const uint32_t count = (w >> 18) & 0x7FF;
      const uint32_t subchannel = (w >> 13) & 7;
      const uint32_t method = w & 0x1FFC;
      const bool increasing = (w & kNonIncreasing) == 0;
      const uint64_t end = at + 4 + 4ull * count;
      if (end > to) return to;  // an incomplete packet at the end is dropped
      // A packet lies in one piece of host memory unless it straddles the edge of
      // the range whose guest values are host addresses already.
      const uint32_t first = static_cast<uint32_t>(at + 4);
      const auto* data = static_cast<const uint8_t*>(GuestHostPointer(first));
      const bool contiguous =
          count == 0 || static_cast<const uint8_t*>(GuestHostPointer(first + 4 * (count - 1))) == data + 4ull * (count - 1);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t d;
        if (contiguous) {
          std::memcpy(&d, data + 4ull * i, 4);
        } else {
          d = GuestLoad32(first + 4 * i);
        }
        const uint32_t m = increasing ? method + 4 * i : method;
        xbox_PgraphHandleMethod(subchannel, m, d);
        xbox_HandleHostMethod(m, d);
      }
      at = end;
    } else {
      at += 4;
    }
  }
  return static_cast<uint32_t>(at);
}

void xbox_HandleHostMethod(uint32_t method, uint32_t value) {
  switch (method) {
    case NV_CALLBACK_FUNCTION: g_kick.callback_function = value; break;
    case NV_CALLBACK_CONTEXT: g_kick.callback_context = value; break;
    case NV_NO_OPERATION:
      if ((value == kCallbackNop || value == kCallbackNopWait) && g_kick.callback_function &&
          g_kick.queued < kCallbackCapacity) {
        g_kick.queue[g_kick.queued++] = Callback{g_kick.callback_function, g_kick.callback_context};
      }
      break;
    case NV_ZPASS_COUNTER_RESET:
      if (value == 1) g_kick.pixel_count = 0;
      break;
    case NV_ZPASS_COUNTER_ENABLE:
      if (value) {
        if (g_nv2a_host.begin_occlusion_query) g_nv2a_host.begin_occlusion_query();
      } else if (g_nv2a_host.end_occlusion_query) {
        g_kick.pixel_count += g_nv2a_host.end_occlusion_query();
      }
      break;
    case NV_GET_REPORT: ReportWrite(value); break;
    default: break;
  }
}

void xbox_HookPushBufferKick(void) {
  const uint32_t dev = g_ecx;
  if (!dev) {
    g_esp += 4;
    return;
  }
  const bool alternate = (GuestLoad32(dev + kDeviceFlags) & kFlagPutAlternate) != 0;
  const uint32_t put = GuestLoad32(dev + (alternate ? kDevicePutAlternate : kDevicePut));
  if (g_perf_enabled) PerfBeginPart(PERF_PART_GPU_TRANSLATION);
  const uint32_t start = GuestLoad32(dev + kDeviceStart);
  const uint32_t end = GuestLoad32(dev + kDeviceEnd);
  if (start != 0 && end > start && start <= put && put <= end && end <= kWalkLimit &&
      end - start <= kLargestPushBuffer) {
    uint32_t last = g_kick.last_stop;
    if (last < start || last > end) last = start;
    if (put < last) {  // the game wrapped to the start
      Walk(last, end);
      Walk(start, put);
    } else {
      const uint32_t r = static_cast<uint32_t>(Walk(last, put));
      if (r < put && put - r > 4) Walk(start, put);  // a jump back left more than one word
    }
    g_kick.last_stop = put;
  }
  if (g_perf_enabled) PerfEndPart(PERF_PART_GPU_TRANSLATION);
  RunCallbacks();
  GuestStore32(dev + kDeviceStatusWord, kStatusWordValue);
  GuestStore32(kPutPosition0, put & kPhysicalMask);
  GuestStore32(kPutPosition1, put & kPhysicalMask);
  const uint32_t target = GuestLoad32(dev + kDeviceCounterTarget);
  if (target) GuestStore32(target, GuestLoad32(dev + kDeviceCounter) - 2);
  GuestStore32(dev + kDeviceFenceCopy, GuestLoad32(dev + kDeviceFence));
  g_esp += 4;
}

void xbox_Nv2aForgetKick(void) { g_kick = KickState{}; }
uint32_t xbox_Nv2aPixelCount(void) { return g_kick.pixel_count; }
