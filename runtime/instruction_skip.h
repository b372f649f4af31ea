// Skipping a faulting load or store of the program's own code: the instruction at
// Rip is decoded, its effect applied as if guest memory were absent (a load reads
// zero, a store is dropped, a repeated string move or store completes at once, a
// repeated move from absent memory asking for its destination to be zeroed) and
// Rip moved past it. Pure: the fault handler copies its CONTEXT in and out.
#pragma once

#include <cstdint>

// The parts of the x64 exception context the decoders read and write, named as the
// CONTEXT record names them; general registers in encoding order (0 RAX ... 15 R15).
struct SkipContext {
  uint64_t Rip;
  uint32_t EFlags;
  uint64_t Gpr[16];
  alignas(16) uint8_t Xmm[16][16];
  // Set by a repeated move whose source faults: the bytes it would have written read
  // as zero, as a skipped load does, so the fault handler zeroes them where they are
  // writable guest memory. Zero when there is nothing to fill.
  uint64_t zero_fill_at;
  uint64_t zero_fill_bytes;
};

constexpr int SKIP_GPR_RAX = 0;
constexpr int SKIP_GPR_RCX = 1;
constexpr int SKIP_GPR_RSI = 6;
constexpr int SKIP_GPR_RDI = 7;
constexpr uint32_t SKIP_ARITHMETIC_FLAGS = 0x8D5;  // CF, PF, AF, ZF, SF, OF
constexpr uint32_t SKIP_FLAG_CF = 0x001;
constexpr uint32_t SKIP_FLAG_PF = 0x004;
constexpr uint32_t SKIP_FLAG_ZF = 0x040;
constexpr uint32_t SKIP_FLAG_SF = 0x080;

// True when the instruction at Rip is a load (store) form the decoder knows; the
// context then holds its effect. False leaves the context untouched.
bool xbox_SkipFaultingRead(SkipContext* context);
bool xbox_SkipFaultingWrite(SkipContext* context);

// Copies between the Windows CONTEXT record (passed as void*) and the decoders' view.
void xbox_ContextToSkip(const void* context, SkipContext* to);
void xbox_SkipToContext(const SkipContext* from, void* context);
