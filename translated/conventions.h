// The conventions translated code and the runtime share: the guest register file,
// the guest-to-host address rule and the function table's shapes. Pure C++: the
// generated code also builds natively for the test harness.
#pragma once

#include <cstdint>
#include <cstring>

// ---- Guest register file -------------------------------------------------------
extern uint64_t g_guest_base;  // host address of guest address 0
// The two window values the address rule derives from the base (see
// xbox_SetGuestBase): set with it, so translated code only loads them.
extern uint64_t g_guest_window_inside;
extern uint32_t g_guest_window_negated_low;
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
// The flags as the last producer left them, handed between functions at calls,
// returns and transfers (a function keeps them in locals in between): operands,
// result, explicit carry and overflow, and the producer's kind (translated/flags.h).
extern uint32_t g_flags_a;
extern uint32_t g_flags_b;
extern uint32_t g_flags_r;
extern uint32_t g_flags_cf;
extern uint32_t g_flags_of;
extern uint32_t g_flags_kind;
// x87 condition codes C0-C3 (and busy/summary bits) as fnstsw ax leaves them in AH.
extern uint8_t g_fpu_status;

extern uint16_t g_fpu_control;  // x87 control word, 0x007F at start
extern uint32_t g_fpu_top;      // x87 TOP, used modulo 8
extern double g_fpu_stack[8];   // by physical index: ST(i) = [(top + i) & 7]
alignas(16) extern uint8_t g_xmm[8][16];

// The one flag translated loops poll; volatile so a poll is never hoisted out of a loop.
extern volatile uint32_t g_yield_request;

// The address path and the guest access helpers are inline at every use, never a
// call: translated code pays one compare, a select and two additions per access.
#if defined(__GNUC__)
#define XBOX_REGISTER_BARRIER(v) __asm__("" : "+r"(v))
// A constant is stored as an immediate (C7), never from an XMM register: no barrier.
#define XBOX_VALUE_BARRIER(v) \
  do {                        \
    if (!__builtin_constant_p(v)) __asm__("" : "+r"(v)); \
  } while (0)
#define XBOX_SYNC_ESP() __asm__ volatile("" : : "m"(g_esp))
#define XBOX_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define XBOX_REGISTER_BARRIER(v) ((void)0)
#define XBOX_VALUE_BARRIER(v) ((void)0)
#define XBOX_SYNC_ESP() ((void)0)
#define XBOX_ALWAYS_INLINE inline
#endif
#include "translated/bench_relaxations.h"

// ---- Guest address translation ---------------------------------------------------
// A 32-bit value inside this span above the low half of g_guest_base is a host
// address already (the base view and the mirror views that follow it).
constexpr uint32_t HOST_POINTER_WINDOW = 0x74000000u;

// The base is always a multiple of 128 MB, so a value in the window names the same
// RAM byte through whichever view it lands in.
// Constant guest addresses below this or from GUEST_CONSTANT_HIGH never need the
// window test: with the base a multiple of 128 MB both results name the same byte.
constexpr uint32_t GUEST_CONSTANT_LOW = 0x10000000u;
constexpr uint32_t GUEST_CONSTANT_HIGH = 0xF0000000u;

// The base and what the address rule derives from it: what a value inside the window
// adds (nothing, unless a zero low half means no window at all) and the negated low
// half, which lets one lea form G - b.
struct XboxBase {
  uint64_t base;
  uint64_t inside;
  uint32_t negated_low;
};

// The only way the base is set: the window values change with it.
static inline void xbox_SetGuestBase(uint64_t base) {
  const uint32_t low = static_cast<uint32_t>(base);
  g_guest_base = base;
  g_guest_window_inside = low != 0 ? 0 : base;
  g_guest_window_negated_low = 0u - low;
}

// Translated code reads this once at entry (it never changes after start-up).
static XBOX_ALWAYS_INLINE XboxBase xbox_CurrentBase(void) {
  return XboxBase{g_guest_base, g_guest_window_inside, g_guest_window_negated_low};
}

// The base is added unless the value lies in the window.
static XBOX_ALWAYS_INLINE uint64_t xbox_GuestToHostFrom(const XboxBase& b, uint32_t guest) {
#if defined(QRVNE_BENCH_ONLY_NO_WINDOW_TEST)
  return b.base + guest;
#endif
#if defined(__GNUC__)
  if (__builtin_constant_p(guest) && (guest < GUEST_CONSTANT_LOW || guest >= GUEST_CONSTANT_HIGH))
    return b.base + guest;
#endif
  // The added value passes a register barrier: were the window case a plain choice of
  // the guest value, the compiler could address it with an address-size prefix, a form
  // the fault decoders do not take.
  uint32_t negated_low = b.negated_low;
#if defined(__GNUC__)
  __asm__("" : "+r"(negated_low));  // kept as -b, not folded back into a subtraction
#endif
  uint64_t add = static_cast<uint32_t>(guest + negated_low) < HOST_POINTER_WINDOW ? b.inside : b.base;
#if defined(__GNUC__)
  __asm__("" : "+r"(add));
#endif
  return add + guest;
}
static XBOX_ALWAYS_INLINE uint64_t xbox_GuestToHost(uint32_t guest) { return xbox_GuestToHostFrom(xbox_CurrentBase(), guest); }

// For runtime code that holds a value it knows to be a guest address.
static XBOX_ALWAYS_INLINE uint8_t* xbox_GuestPtr(uint32_t guest) {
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
static XBOX_ALWAYS_INLINE uint32_t xbox_ReadGuest32(uint32_t guest) {
  uint32_t v;
  std::memcpy(&v, xbox_GuestPtr(guest), 4);
  return v;
}
static XBOX_ALWAYS_INLINE void xbox_WriteGuest32(uint32_t guest, uint32_t v) {
  std::memcpy(xbox_GuestPtr(guest), &v, 4);
}
static XBOX_ALWAYS_INLINE uint16_t xbox_ReadGuest16(uint32_t guest) {
  uint16_t v;
  std::memcpy(&v, xbox_GuestPtr(guest), 2);
  return v;
}
static XBOX_ALWAYS_INLINE void xbox_WriteGuest16(uint32_t guest, uint16_t v) {
  std::memcpy(xbox_GuestPtr(guest), &v, 2);
}
static XBOX_ALWAYS_INLINE uint8_t xbox_ReadGuest8(uint32_t guest) { return *xbox_GuestPtr(guest); }
static XBOX_ALWAYS_INLINE void xbox_WriteGuest8(uint32_t guest, uint8_t v) { *xbox_GuestPtr(guest) = v; }

// Guest stack from host code: push a value, as the guest's push does.
static XBOX_ALWAYS_INLINE void xbox_GuestPush(uint32_t v) {
  g_esp -= 4;
  xbox_WriteGuest32(g_esp, v);
}

// ---- Services translated code calls (defined by the runtime and the kernel layer) ----
TranslatedFunction xbox_LookupOverride(uint32_t guest);
TranslatedFunction xbox_LookupGuestFunction(uint32_t guest);
TranslatedFunction xbox_LookupKernelThunk(uint32_t target);
void xbox_ReportUnresolvedCall(uint32_t target);
void xbox_ReportUnresolvedTailCall(uint32_t target);
void xbox_ReportGarbageCall(void);
void xbox_PreemptionPoint(void);
void xbox_NoOp(void);
uint64_t xbox_ReadGuestTsc(void);  // rdtsc: a runtime call, not a guest call

// ---- Guest memory from translated code -------------------------------------------
// Each access is one host instruction of the guest width in a form every fault
// decoder takes: 8B, 0F B6, 0F B7 loads; 89, 88, 66 89 (register), C7, C6 stores.
// Narrow loads zero-extend and pass a register barrier so the compiler cannot fold a
// later sign extension into movsx; 16-bit values are stored from a register so no
// 66 C7 immediate form appears. g_esp is made current in memory before every access
// because the fault handler may look at it.

#if !defined(QRVNE_BENCH_ONLY_PLAIN_ACCESSES)
static XBOX_ALWAYS_INLINE uint32_t xbox_Load32(const XboxBase& base, uint32_t guest) {
  XBOX_SYNC_ESP();
#if defined(__GNUC__)
  // mov r32, m32 itself: a value bound for an XMM register would be loaded with movd.
  uint32_t v;
  __asm__ volatile("movl %1, %0"
                   : "=r"(v)
                   : "m"(*reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest)))));
#else
  uint32_t v = *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest)));
  XBOX_REGISTER_BARRIER(v);
#endif
  return v;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Load16(const XboxBase& base, uint32_t guest) {
  XBOX_SYNC_ESP();
  uint32_t v = *reinterpret_cast<volatile uint16_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest)));
  XBOX_REGISTER_BARRIER(v);
  return v;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Load8(const XboxBase& base, uint32_t guest) {
  XBOX_SYNC_ESP();
  uint32_t v = *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest)));
  XBOX_REGISTER_BARRIER(v);
  return v;
}
static XBOX_ALWAYS_INLINE void xbox_Store32(const XboxBase& base, uint32_t guest, uint32_t v) {
  XBOX_SYNC_ESP();
  XBOX_VALUE_BARRIER(v);  // a value held in an XMM register would be stored with movd
  *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest))) = v;
}
static XBOX_ALWAYS_INLINE void xbox_Store16(const XboxBase& base, uint32_t guest, uint32_t v) {
  XBOX_SYNC_ESP();
  XBOX_REGISTER_BARRIER(v);
  *reinterpret_cast<volatile uint16_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest))) = static_cast<uint16_t>(v);
}
static XBOX_ALWAYS_INLINE void xbox_Store8(const XboxBase& base, uint32_t guest, uint32_t v) {
  XBOX_SYNC_ESP();
  *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest))) = static_cast<uint8_t>(v);
}

#endif

// An address the translator proved to lie in guest RAM (ESP plus a small constant:
// every guest stack lies in RAM, below any base): no window test, and no g_esp store
// first, since a RAM access never faults into a handler that reads it.
struct XboxRamAddress {
  uint32_t guest;
  operator uint32_t() const { return guest; }
};
static XBOX_ALWAYS_INLINE XboxRamAddress xbox_StackAddress(uint32_t guest) { return XboxRamAddress{guest}; }
static XBOX_ALWAYS_INLINE XboxRamAddress operator+(XboxRamAddress a, uint32_t offset) {
  return XboxRamAddress{a.guest + offset};
}
static XBOX_ALWAYS_INLINE uintptr_t xbox_RamHost(const XboxBase& base, XboxRamAddress a) {
  return static_cast<uintptr_t>(base.base + a.guest);
}
#if !defined(QRVNE_BENCH_ONLY_PLAIN_ACCESSES)
static XBOX_ALWAYS_INLINE uint32_t xbox_Load32(const XboxBase& base, XboxRamAddress a) {
#if defined(__GNUC__)
  uint32_t v;
  __asm__ volatile("movl %1, %0" : "=r"(v) : "m"(*reinterpret_cast<const volatile uint32_t*>(xbox_RamHost(base, a))));
#else
  uint32_t v = *reinterpret_cast<volatile uint32_t*>(xbox_RamHost(base, a));
  XBOX_REGISTER_BARRIER(v);
#endif
  return v;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Load16(const XboxBase& base, XboxRamAddress a) {
  uint32_t v = *reinterpret_cast<volatile uint16_t*>(xbox_RamHost(base, a));
  XBOX_REGISTER_BARRIER(v);
  return v;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Load8(const XboxBase& base, XboxRamAddress a) {
  uint32_t v = *reinterpret_cast<volatile uint8_t*>(xbox_RamHost(base, a));
  XBOX_REGISTER_BARRIER(v);
  return v;
}
static XBOX_ALWAYS_INLINE void xbox_Store32(const XboxBase& base, XboxRamAddress a, uint32_t v) {
  XBOX_VALUE_BARRIER(v);
  *reinterpret_cast<volatile uint32_t*>(xbox_RamHost(base, a)) = v;
}
static XBOX_ALWAYS_INLINE void xbox_Store16(const XboxBase& base, XboxRamAddress a, uint32_t v) {
  XBOX_REGISTER_BARRIER(v);
  *reinterpret_cast<volatile uint16_t*>(xbox_RamHost(base, a)) = static_cast<uint16_t>(v);
}
static XBOX_ALWAYS_INLINE void xbox_Store8(const XboxBase& base, XboxRamAddress a, uint32_t v) {
  *reinterpret_cast<volatile uint8_t*>(xbox_RamHost(base, a)) = static_cast<uint8_t>(v);
}
#else
#include "translated/bench_plain_accesses.h"
#endif

// The same with the base read at the access.
static XBOX_ALWAYS_INLINE void xbox_Push32(const XboxBase& base, uint32_t v) {
  g_esp -= 4;
  xbox_Store32(base, xbox_StackAddress(g_esp), v);
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Load32(uint32_t guest) { return xbox_Load32(xbox_CurrentBase(), guest); }
static XBOX_ALWAYS_INLINE uint32_t xbox_Load16(uint32_t guest) { return xbox_Load16(xbox_CurrentBase(), guest); }
static XBOX_ALWAYS_INLINE uint32_t xbox_Load8(uint32_t guest) { return xbox_Load8(xbox_CurrentBase(), guest); }
static XBOX_ALWAYS_INLINE void xbox_Store32(uint32_t guest, uint32_t v) { xbox_Store32(xbox_CurrentBase(), guest, v); }
static XBOX_ALWAYS_INLINE void xbox_Store16(uint32_t guest, uint32_t v) { xbox_Store16(xbox_CurrentBase(), guest, v); }
static XBOX_ALWAYS_INLINE void xbox_Store8(uint32_t guest, uint32_t v) { xbox_Store8(xbox_CurrentBase(), guest, v); }
static XBOX_ALWAYS_INLINE void xbox_Push32(uint32_t v) { xbox_Push32(xbox_CurrentBase(), v); }
static XBOX_ALWAYS_INLINE uint32_t xbox_Load32(XboxRamAddress a) { return xbox_Load32(xbox_CurrentBase(), a); }
static XBOX_ALWAYS_INLINE uint32_t xbox_Load16(XboxRamAddress a) { return xbox_Load16(xbox_CurrentBase(), a); }
static XBOX_ALWAYS_INLINE uint32_t xbox_Load8(XboxRamAddress a) { return xbox_Load8(xbox_CurrentBase(), a); }
static XBOX_ALWAYS_INLINE void xbox_Store32(XboxRamAddress a, uint32_t v) { xbox_Store32(xbox_CurrentBase(), a, v); }
static XBOX_ALWAYS_INLINE void xbox_Store16(XboxRamAddress a, uint32_t v) { xbox_Store16(xbox_CurrentBase(), a, v); }
static XBOX_ALWAYS_INLINE void xbox_Store8(XboxRamAddress a, uint32_t v) { xbox_Store8(xbox_CurrentBase(), a, v); }

// The guest's int 3: a host breakpoint instruction (not a compiler trap, which is ud2).
static XBOX_ALWAYS_INLINE void xbox_Breakpoint(void) {
#if defined(__GNUC__)
  __asm__ volatile("int3");
#endif
}

// ---- Preemption poll -------------------------------------------------------------------
static XBOX_ALWAYS_INLINE void xbox_PollYield(void) {
  if (__builtin_expect(g_yield_request != 0, 0)) xbox_PreemptionPoint();
}

// ---- Indirect calls and jumps ----------------------------------------------------------------
constexpr uint32_t XBOX_FLOAT_EXPONENT_MASK = 0x7F800000u;
constexpr uint32_t XBOX_FLOAT_BAND_LOW = 0x19000000u;
constexpr uint32_t XBOX_FLOAT_BAND_HIGH = 0x64000000u;
constexpr uint32_t XBOX_DIRECT_CODE_LIMIT = 0x00400000u;
constexpr uint32_t XBOX_DIRECT_KERNEL_START = 0xFE000000u;
constexpr uint32_t XBOX_IMAGE_WINDOW_LOW = 0x00011000u;
constexpr uint32_t XBOX_IMAGE_WINDOW_HIGH = 0x0106DADFu;

// 1 with the guest address to resolve, or 0 when the call is to be skipped silently.
static XBOX_ALWAYS_INLINE int xbox_IsPlausibleCodeTarget(uint32_t t, uint32_t b, uint32_t* guest) {
  const uint32_t exponent = t & XBOX_FLOAT_EXPONENT_MASK;
  if (exponent >= XBOX_FLOAT_BAND_LOW && exponent <= XBOX_FLOAT_BAND_HIGH) return 0;
  if (t < XBOX_DIRECT_CODE_LIMIT || t >= XBOX_DIRECT_KERNEL_START) {
    *guest = t;
    return 1;
  }
  if (b == 0 || t < b) return 0;
  const uint32_t inside = t - b;
  if (inside < XBOX_IMAGE_WINDOW_LOW || inside > XBOX_IMAGE_WINDOW_HIGH) return 0;
  *guest = inside;
  return 1;
}

static XBOX_ALWAYS_INLINE TranslatedFunction xbox_ResolveGuestTarget(uint32_t guest) {
  TranslatedFunction f = xbox_LookupOverride(guest);
  if (!f) f = xbox_LookupGuestFunction(guest);
  if (!f) f = xbox_LookupKernelThunk(guest);
  return f;
}

// A guest call through a register or memory: t was read before anything else and
// the caller has stored its EBP copy into g_sehebp. No target is cached.
static XBOX_ALWAYS_INLINE void xbox_GuestIndirectCall(uint32_t t, uint32_t return_address) {
  xbox_Push32(return_address);
  xbox_PollYield();
  uint32_t guest = 0;
  if (xbox_IsPlausibleCodeTarget(t, static_cast<uint32_t>(g_guest_base), &guest)) {
    const TranslatedFunction f = xbox_ResolveGuestTarget(guest);
    if (f) {
      f();
      return;
    }
    xbox_ReportUnresolvedCall(guest);
  }
  g_esp += 4;
  g_eax = 0;
}

// A guest jump through a register or memory (or an unforeseen jump-table word). The
// caller returns right after it, so the found target runs as a host tail call.
static XBOX_ALWAYS_INLINE void xbox_GuestIndirectJump(uint32_t t) {
  const TranslatedFunction f = xbox_ResolveGuestTarget(t);
  if (f) {
    f();
    return;
  }
  xbox_ReportUnresolvedTailCall(t);
  g_esp += 4;
}
