// The conventions translated code and the runtime share: the guest register file,
// the guest-to-host address rule and the function table's shapes. Pure C++: the
// generated code also builds natively for the test harness.
#pragma once

#include <cstdint>
#include <cstring>

// ---- Guest register file -------------------------------------------------------
extern uint64_t g_guest_base;  // host address of guest address 0
extern uint32_t g_eax;
extern uint32_t g_ecx;
extern uint32_t g_edx;
extern uint32_t g_esp;
extern uint32_t g_ebx;
extern uint32_t g_esi;
extern uint32_t g_edi;
extern uint32_t g_cmp_lhs;  // operands of the last compare whose flags outlive it
extern uint32_t g_cmp_rhs;
extern uint32_t g_sehebp;  // guest EBP as handed between functions

extern uint16_t g_fpu_control;  // x87 control word, 0x007F at start
extern uint32_t g_fpu_top;      // x87 TOP, used modulo 8
extern double g_fpu_stack[8];   // by physical index: ST(i) = [(top + i) & 7]
alignas(16) extern uint8_t g_xmm[8][16];

// The one flag translated loops poll; volatile so a poll is never hoisted out of a loop.
extern volatile uint32_t g_yield_request;

// ---- Guest address translation ---------------------------------------------------
// A 32-bit value inside this span above the low half of g_guest_base is a host
// address already (the base view and the mirror views that follow it).
constexpr uint32_t HOST_POINTER_WINDOW = 0x74000000u;

// The base is always a multiple of 128 MB, so a value in the window names the same
// RAM byte through whichever view it lands in.
static inline uint64_t xbox_GuestToHost(uint32_t guest) {
  const uint64_t base = g_guest_base;
  const uint32_t low = static_cast<uint32_t>(base);
  const bool host = (low != 0) & (static_cast<uint32_t>(guest - low) < HOST_POINTER_WINDOW);
  return host ? static_cast<uint64_t>(guest) : base + guest;
}

// For runtime code that holds a value it knows to be a guest address.
static inline uint8_t* xbox_GuestPtr(uint32_t guest) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + guest));
}

// ---- Translated functions and the guest function table ---------------------------
typedef void (*TranslatedFunction)(void);

struct GuestFunctionEntry {
  uint32_t guest_address;
  uint32_t reserved;  // always 0
  TranslatedFunction function;
};

// The table and its row count live in the table's own (generated) file.
extern const GuestFunctionEntry g_guest_function_table[];
extern const uint32_t g_guest_function_count;

// The executable's entry point, guest 0x2BBB93.
constexpr uint32_t XBE_ENTRY_POINT = 0x002BBB93u;
void xbe_entry_point(void);

// ---- Fixed guest areas ------------------------------------------------------------
constexpr uint32_t GUEST_RAM_SIZE = 0x08000000u;
constexpr uint32_t GUEST_XBE_HEADER = 0x00010000u;
constexpr uint32_t GUEST_IMAGE_LIMIT = 0x0106DAE0u;  // sections end at or below this
constexpr uint32_t GUEST_FAKE_THREAD = 0x01070000u;
constexpr uint32_t GUEST_FAKE_THREAD_DATA = 0x01074000u;
constexpr uint32_t GUEST_KERNEL_DATA_PAGE = 0x01078000u;
constexpr uint32_t GUEST_PROCESSOR_BLOCK = 0x0107C000u;
constexpr uint32_t GUEST_FAKE_KPCR = 0x0107E000u;  // fs:[n] is guest 0x0107E000 + n
constexpr uint32_t GUEST_STACK_LIMIT = 0x01080000u;
constexpr uint32_t GUEST_STACK_TOP = 0x010C0000u;
constexpr uint32_t GUEST_INITIAL_ESP = 0x010BFFF0u;
constexpr uint32_t GUEST_HEAP_START = 0x010C0000u;
constexpr uint32_t GUEST_HIGH_ARENA = 0x05000000u;
constexpr uint32_t GUEST_KERNEL_HEADER = 0x80010000u;
constexpr uint32_t GUEST_GPU_WINDOW = 0xF0000000u;
constexpr uint32_t GUEST_NV2A_WINDOW = 0xFD000000u;
constexpr uint32_t GUEST_HARDWARE_WINDOW = 0xFE000000u;
constexpr uint32_t GUEST_APU_WINDOW = 0xFE800000u;
constexpr uint32_t GUEST_HARDWARE_WINDOW_2 = 0xFE880000u;

// ---- Guest memory from runtime code -------------------------------------------------
static inline uint32_t xbox_ReadGuest32(uint32_t guest) {
  uint32_t v;
  std::memcpy(&v, xbox_GuestPtr(guest), 4);
  return v;
}
static inline void xbox_WriteGuest32(uint32_t guest, uint32_t v) {
  std::memcpy(xbox_GuestPtr(guest), &v, 4);
}
static inline uint16_t xbox_ReadGuest16(uint32_t guest) {
  uint16_t v;
  std::memcpy(&v, xbox_GuestPtr(guest), 2);
  return v;
}
static inline void xbox_WriteGuest16(uint32_t guest, uint16_t v) {
  std::memcpy(xbox_GuestPtr(guest), &v, 2);
}
static inline uint8_t xbox_ReadGuest8(uint32_t guest) { return *xbox_GuestPtr(guest); }
static inline void xbox_WriteGuest8(uint32_t guest, uint8_t v) { *xbox_GuestPtr(guest) = v; }

// Guest stack from host code: push a value, as the guest's push does.
static inline void xbox_GuestPush(uint32_t v) {
  g_esp -= 4;
  xbox_WriteGuest32(g_esp, v);
}
