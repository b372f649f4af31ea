// The decoder of faulting device-window accesses, shared by the two register windows
// (graphics and audio): an instruction at Rip is decoded into a `DeviceAccess` and
// performed against a window's read and write callbacks on a copy of the faulting
// thread's context. Pure: the fault glue copies the CONTEXT record in and out.
#pragma once

#include <cstdint>

#include "runtime/instruction_skip.h"

// x86 never executes an instruction longer than this; the prefix scan stops there.
constexpr int DEVICE_MAX_INSTRUCTION_LENGTH = 15;

constexpr uint32_t DEVICE_FLAG_CF = 0x001;
constexpr uint32_t DEVICE_FLAG_PF = 0x004;
constexpr uint32_t DEVICE_FLAG_AF = 0x010;
constexpr uint32_t DEVICE_FLAG_ZF = 0x040;
constexpr uint32_t DEVICE_FLAG_SF = 0x080;
constexpr uint32_t DEVICE_FLAG_OF = 0x800;

enum class DeviceAccessKind : uint8_t {
  kStore,             // 88, 89: MOV m, r
  kLoad,              // 8A, 8B: MOV r, m
  kStoreImmediate,    // C6, C7: MOV m, imm
  kOr,                // 08, 09: OR m, r
  kAnd,               // 20, 21: AND m, r
  kCompareMemory,     // 38, 39: CMP m, r
  kCompareRegister,   // 3A, 3B: CMP r, m
  kTest,              // 84, 85: TEST m, r
  kLoadZeroExtend,    // 0F B6, 0F B7: MOVZX r, m8 / m16
  kSseLoad,           // 0F 10: MOVUPS, MOVUPD, MOVSS, MOVSD
  kSseStore,          // 0F 11
  kSseLoadAligned,    // 0F 28, 0F 6F: MOVAPS/MOVAPD, MOVDQA/MOVDQU, 16 bytes
  kSseStoreAligned,   // 0F 29, 0F 7F
};

struct DeviceAccess {
  DeviceAccessKind kind;
  uint8_t width;           // bytes of the memory operand: 1, 2, 4 or 8
  uint8_t register_width;  // bytes written to the register (MOVZX: the operand width)
  uint8_t reg;             // ModRM reg field plus 8 for REX.R: a general or XMM register
  bool rex;                // any REX prefix: byte registers 4-7 are SPL..DIL, not AH..BH
  uint8_t dwords;          // SSE forms: dwords moved
  bool scalar;             // SSE scalar load (F3, F2): the rest of the register is cleared
  uint8_t prefix_length;
  uint8_t length;          // the whole instruction: Rip advance
  uint64_t immediate;      // kStoreImmediate, sign-extended to the operand width
};

// Bytes of ModRM, SIB and displacement after the opcode.
int xbox_Nv2aModRmLength(const uint8_t* modrm);

// Decodes the instruction at `bytes`; false when it is no device-access form (an
// unknown opcode, a register-only operand, a segment, address-size or LOCK prefix).
bool xbox_DecodeDeviceAccess(const uint8_t* bytes, DeviceAccess* out);

// The general register with x86 encoding number n AND 15 (0 RAX ... 15 R15).
uint64_t* xbox_GetContextRegister(SkipContext* context, int n);

// The register operand of a decoded access narrowed to `width`, and its write as the
// processor writes a register of that width (1 and 2 bytes merge, 4 zero-extends).
uint64_t xbox_DeviceRegisterValue(SkipContext* context, const DeviceAccess& access, int width);
void xbox_DeviceSetRegister(SkipContext* context, const DeviceAccess& access, int width, uint64_t value);

// EFlags after CMP a, b and after OR/AND/TEST giving `result`, at `width` bytes.
uint32_t xbox_DeviceCompareFlags(uint32_t eflags, uint64_t a, uint64_t b, int width);
uint32_t xbox_DeviceLogicFlags(uint32_t eflags, uint64_t result, int width);

// A register window as the performer sees it: a read answers the register value
// (narrowed by the performer), a write gets the value narrowed to `width`.
struct DeviceWindow {
  void* self;
  uint64_t (*read)(void* self, uint32_t offset, int width);
  void (*write)(void* self, uint32_t offset, uint64_t value, int width);
};

// Performs a decoded access at `offset` and advances Rip past it.
void xbox_PerformDeviceAccess(SkipContext* context, const DeviceAccess& access, uint32_t offset,
                              const DeviceWindow& window);
