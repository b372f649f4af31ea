// The skip decoders over byte strings: every load and store form translated code
// uses for guest memory is taken with its length and effect; other forms are
// declined with the context untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/instruction_skip.h"

namespace {

enum class Decoder { kRead, kWrite };

struct Case {
  const char* name;
  Decoder decoder;
  std::vector<uint8_t> bytes;
  int length;  // Rip advance when taken; -1: declined
  std::function<void(SkipContext&)> setup;   // registers before
  std::function<void(SkipContext&)> effect;  // expected change besides Rip
};

constexpr uint64_t kRcxDefault = 0;
constexpr uint32_t kFlagsBefore = 0x202 | SKIP_ARITHMETIC_FLAGS;  // IF, reserved bit, all arithmetic flags set

SkipContext Filled() {
  SkipContext c;
  std::memset(&c, 0, sizeof(c));
  c.EFlags = kFlagsBefore;
  for (int i = 0; i < 16; ++i) {
    c.Gpr[i] = 0x0101010101010101ull * static_cast<uint64_t>(i + 1) | 0x8080808080808080ull;
    for (int b = 0; b < 16; ++b) c.Xmm[i][b] = static_cast<uint8_t>(0xA0 + i + b);
  }
  c.Gpr[SKIP_GPR_RCX] = kRcxDefault;
  return c;
}

void ZeroXmm(SkipContext& c, int r) { std::memset(c.Xmm[r], 0, 16); }
void SetDouble(SkipContext& c, int r, double v) { std::memcpy(c.Xmm[r], &v, 8); }
uint32_t Flags(uint32_t set) { return (kFlagsBefore & ~SKIP_ARITHMETIC_FLAGS) | set; }

auto Gpr0(int r) {
  return [r](SkipContext& c) { c.Gpr[r] = 0; };
}
auto Xmm0(int r) {
  return [r](SkipContext& c) { ZeroXmm(c, r); };
}
auto SetGpr(int r, uint64_t v) {
  return [r, v](SkipContext& c) { c.Gpr[r] = v; };
}
auto SetFlags(uint32_t set) {
  return [set](SkipContext& c) { c.EFlags = Flags(set); };
}
auto Nothing() {
  return [](SkipContext&) {};
}
auto String(uint64_t count, uint64_t element, bool source, bool source_faults = false) {
  return [=](SkipContext& c) {
    c.Gpr[SKIP_GPR_RCX] = 0;
    if (source_faults) {  // the bytes the move would have written read as zero
      c.zero_fill_at = c.Gpr[SKIP_GPR_RDI];
      c.zero_fill_bytes = count * element;
    }
    c.Gpr[SKIP_GPR_RDI] += count * element;
    if (source) c.Gpr[SKIP_GPR_RSI] += count * element;
  };
}

constexpr uint32_t ZF = SKIP_FLAG_ZF, SF = SKIP_FLAG_SF, CF = SKIP_FLAG_CF, PF = SKIP_FLAG_PF;
constexpr Decoder R = Decoder::kRead, W = Decoder::kWrite;
const int kDeclined = -1;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Loads into general registers.
      {"mov eax,[rdx+rcx]", R, {0x8B, 0x04, 0x0A}, 3, Nothing(), Gpr0(0)},
      {"mov r8d,[rax]", R, {0x44, 0x8B, 0x00}, 3, Nothing(), Gpr0(8)},
      {"mov ax,[rax]", R, {0x66, 0x8B, 0x00}, 3, Nothing(), Gpr0(0)},
      {"mov rax,[rax]", R, {0x48, 0x8B, 0x00}, 3, Nothing(), Gpr0(0)},
      {"mov r15,[r9+r10]", R, {0x4F, 0x8B, 0x3C, 0x11}, 4, Nothing(), Gpr0(15)},
      {"mov eax,[rdx+rcx+0x10]", R, {0x8B, 0x44, 0x0A, 0x10}, 4, Nothing(), Gpr0(0)},
      {"mov eax,[rip+disp32]", R, {0x8B, 0x05, 1, 2, 3, 4}, 6, Nothing(), Gpr0(0)},
      {"mov eax,[disp32] via SIB", R, {0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7, Nothing(), Gpr0(0)},
      {"mov esi,[rbx+disp32]", R, {0x8B, 0xB3, 0x4C, 0x01, 0x40, 0x00}, 6, Nothing(), Gpr0(6)},
      {"mov esi,[rbx+rcx*1+disp32]", R, {0x8B, 0xB4, 0x0B, 1, 2, 3, 4}, 7, Nothing(), Gpr0(6)},
      {"mov edx,[rbp+disp8]", R, {0x8B, 0x55, 0x08}, 3, Nothing(), Gpr0(2)},
      {"four prefixes", R, {0x2E, 0x3E, 0x67, 0x66, 0x8B, 0x00}, 6, Nothing(), Gpr0(0)},
      {"mov ah,[rax]", R, {0x8A, 0x20}, 2, Nothing(), [](SkipContext& c) { c.Gpr[0] &= ~0xFF00ull; }},
      {"mov bh,[rax]", R, {0x8A, 0x38}, 2, Nothing(), [](SkipContext& c) { c.Gpr[3] &= ~0xFF00ull; }},
      {"mov sil,[rax]", R, {0x40, 0x8A, 0x30}, 3, Nothing(), [](SkipContext& c) { c.Gpr[6] &= ~0xFFull; }},
      {"mov cl,[rax]", R, {0x8A, 0x08}, 2, Nothing(), [](SkipContext& c) { c.Gpr[1] &= ~0xFFull; }},
      {"mov r9b,[rax]", R, {0x44, 0x8A, 0x08}, 3, Nothing(), [](SkipContext& c) { c.Gpr[9] &= ~0xFFull; }},
      {"movzx eax,byte [rax]", R, {0x0F, 0xB6, 0x00}, 3, Nothing(), Gpr0(0)},
      {"movzx r10d,word [rdx+rcx]", R, {0x44, 0x0F, 0xB7, 0x14, 0x0A}, 5, Nothing(), Gpr0(10)},
      {"movsx ecx,byte [rax]", R, {0x0F, 0xBE, 0x08}, 3, Nothing(), Gpr0(1)},
      {"movsx rcx,byte [rax]", R, {0x48, 0x0F, 0xBE, 0x08}, 4, Nothing(), Gpr0(1)},
      {"movsx edx,word [rax]", R, {0x0F, 0xBF, 0x10}, 3, Nothing(), Gpr0(2)},
      {"movsx rdx,word [rax+disp8]", R, {0x48, 0x0F, 0xBF, 0x50, 0x10}, 5, Nothing(), Gpr0(2)},
      {"movsxd rax,[rcx]", R, {0x48, 0x63, 0x01}, 3, Nothing(), Gpr0(0)},
      {"movsxd r11,[rcx+rdx]", R, {0x4C, 0x63, 0x1C, 0x11}, 4, Nothing(), Gpr0(11)},
      // Compares of a register with memory that reads as zero.
      {"cmp eax,[rdx] with 5", R, {0x3B, 0x02}, 2, SetGpr(0, 5), SetFlags(0)},
      {"cmp eax,[rdx] with 0x80000000", R, {0x3B, 0x02}, 2, SetGpr(0, 0x80000000), SetFlags(SF)},
      {"cmp eax,[rdx] whole register", R, {0x3B, 0x02}, 2, SetGpr(0, 0x100000000ull), SetFlags(0)},
      {"cmp eax,[rdx] with 0", R, {0x3B, 0x02}, 2, SetGpr(0, 0), SetFlags(ZF)},
      {"cmp rax,[rdx] sign bit 63", R, {0x48, 0x3B, 0x02}, 3, SetGpr(0, 1ull << 63), SetFlags(SF)},
      {"cmp [rdx],eax with 5", R, {0x39, 0x02}, 2, SetGpr(0, 5), SetFlags(CF | SF)},
      {"cmp [rdx],eax with 0", R, {0x39, 0x02}, 2, SetGpr(0, 0), SetFlags(ZF)},
      {"cmp [rdx],eax with 0x80000000", R, {0x39, 0x02}, 2, SetGpr(0, 0x80000000), SetFlags(CF | SF)},
      {"cmp [rdx],eax with 0xFFFFFFFF", R, {0x39, 0x02}, 2, SetGpr(0, 0xFFFFFFFF), SetFlags(CF)},
      {"cmp [rdx],rax with 5", R, {0x48, 0x39, 0x02}, 3, SetGpr(0, 5), SetFlags(CF | SF)},
      {"cmp [rdx],r9d", R, {0x44, 0x39, 0x0A}, 3, SetGpr(9, 7), SetFlags(CF | SF)},
      // SSE loads and arithmetic: the destination becomes zero.
      {"movss xmm0,[rdx+rcx]", R, {0xF3, 0x0F, 0x10, 0x04, 0x0A}, 5, Nothing(), Xmm0(0)},
      {"addss xmm0,[rax]", R, {0xF3, 0x0F, 0x58, 0x00}, 4, Nothing(), Xmm0(0)},
      {"mulss xmm3,[rax]", R, {0xF3, 0x0F, 0x59, 0x18}, 4, Nothing(), Xmm0(3)},
      {"subss xmm9,[rax]", R, {0xF3, 0x44, 0x0F, 0x5C, 0x08}, 5, Nothing(), Xmm0(9)},
      {"cvtsi2ss xmm1,[rax]", R, {0xF3, 0x0F, 0x2A, 0x08}, 4, Nothing(), Xmm0(1)},
      {"sqrtss/minss/divss/maxss", R, {0xF3, 0x0F, 0x5F, 0x00}, 4, Nothing(), Xmm0(0)},
      {"cvttss2si eax,[rax]", R, {0xF3, 0x0F, 0x2C, 0x00}, 4, Nothing(), Gpr0(0)},
      {"cvtss2si rdx,[rax]", R, {0xF3, 0x48, 0x0F, 0x2D, 0x10}, 5, Nothing(), Gpr0(2)},
      {"movsd xmm2,[rax]", R, {0xF2, 0x0F, 0x10, 0x10}, 4, Nothing(), Xmm0(2)},
      {"addsd xmm0,[rax+disp32]", R, {0xF2, 0x0F, 0x58, 0x80, 1, 2, 3, 4}, 8, Nothing(), Xmm0(0)},
      {"mulsd xmm1,[rax]", R, {0xF2, 0x0F, 0x59, 0x08}, 4, Nothing(), Xmm0(1)},
      {"movupd xmm0,[rax]", R, {0x66, 0x0F, 0x10, 0x00}, 4, Nothing(), Xmm0(0)},
      {"movdqa xmm5,[rax]", R, {0x66, 0x0F, 0x6F, 0x28}, 4, Nothing(), Xmm0(5)},
      {"movups xmm15,[rax]", R, {0x44, 0x0F, 0x10, 0x38}, 4, Nothing(), Xmm0(15)},
      {"movaps xmm0,[rax]", R, {0x0F, 0x28, 0x00}, 3, Nothing(), Xmm0(0)},
      {"divps xmm0,[rax]", R, {0x0F, 0x5E, 0x00}, 3, Nothing(), Xmm0(0)},
      // COMISD against a memory operand of 0.0 sets the compare flags only.
      {"comisd 1.0 vs 0", R, {0x66, 0x0F, 0x2F, 0x00}, 4, [](SkipContext& c) { SetDouble(c, 0, 1.0); }, SetFlags(0)},
      {"comisd -1.0 vs 0", R, {0x66, 0x0F, 0x2F, 0x08}, 4, [](SkipContext& c) { SetDouble(c, 1, -1.0); },
       SetFlags(CF)},
      {"comisd 0.0 vs 0", R, {0x66, 0x0F, 0x2F, 0x00}, 4, [](SkipContext& c) { SetDouble(c, 0, 0.0); },
       SetFlags(ZF)},
      {"comisd NaN vs 0", R, {0x66, 0x0F, 0x2F, 0x00}, 4,
       [](SkipContext& c) { SetDouble(c, 0, __builtin_nan("")); }, SetFlags(ZF | PF | CF)},
      // A repeated move whose source faults completes like a skipped store.
      {"rep movsd, source faults", R, {0xF3, 0xA5}, 0, SetGpr(1, 3), String(3, 4, true, true)},
      {"rep movsb, source faults", R, {0xF3, 0xA4}, 0, SetGpr(1, 9), String(9, 1, true, true)},
      {"rep movsw, source faults", R, {0xF3, 0x66, 0xA5}, 0, SetGpr(1, 5), String(5, 2, true, true)},
      {"rep movsq, source faults", R, {0xF3, 0x48, 0xA5}, 0, SetGpr(1, 7), String(7, 8, true, true)},
      // Declined loads.
      {"cvttsd2si", R, {0xF2, 0x0F, 0x2C, 0x00}, kDeclined, Nothing(), Nothing()},
      {"movss under F2 form list", R, {0xF2, 0x0F, 0x51, 0x00}, kDeclined, Nothing(), Nothing()},
      {"comisd without 66", R, {0x0F, 0x2F, 0x00}, kDeclined, Nothing(), Nothing()},
      {"movdqa under F3 (movdqu)", R, {0xF3, 0x0F, 0x6F, 0x00}, kDeclined, Nothing(), Nothing()},
      {"add eax,[rax]", R, {0x03, 0x00}, kDeclined, Nothing(), Nothing()},
      {"lock prefix", R, {0xF0, 0x8B, 0x00}, kDeclined, Nothing(), Nothing()},
      {"five prefixes", R, {0x2E, 0x3E, 0x67, 0x66, 0x66, 0x8B, 0x00}, kDeclined, Nothing(), Nothing()},
      {"REX before a prefix", R, {0x48, 0x66, 0x8B, 0x00}, kDeclined, Nothing(), Nothing()},
      {"movs without rep", R, {0xA5}, kDeclined, Nothing(), Nothing()},
      {"vex movss", R, {0xC5, 0xFA, 0x10, 0x00}, kDeclined, Nothing(), Nothing()},
      {"store form as a load", R, {0x89, 0x00}, kDeclined, Nothing(), Nothing()},
      {"unknown 0F form", R, {0x0F, 0xAF, 0x00}, kDeclined, Nothing(), Nothing()},

      // Stores: dropped, Rip past the instruction.
      {"mov [rax],eax", W, {0x89, 0x00}, 2, Nothing(), Nothing()},
      {"mov [rax],rax", W, {0x48, 0x89, 0x00}, 3, Nothing(), Nothing()},
      {"mov [rdx+rcx],ax", W, {0x66, 0x89, 0x04, 0x0A}, 4, Nothing(), Nothing()},
      {"mov [rax+disp32],r12d", W, {0x44, 0x89, 0xA0, 1, 2, 3, 4}, 7, Nothing(), Nothing()},
      {"mov [rax],cl", W, {0x88, 0x08}, 2, Nothing(), Nothing()},
      {"mov [rax],sil", W, {0x40, 0x88, 0x30}, 3, Nothing(), Nothing()},
      {"mov dword [rax],imm32", W, {0xC7, 0x00, 1, 2, 3, 4}, 6, Nothing(), Nothing()},
      {"mov word [rax],imm16", W, {0x66, 0xC7, 0x00, 1, 2}, 5, Nothing(), Nothing()},
      {"mov qword [rax],imm32", W, {0x48, 0xC7, 0x00, 1, 2, 3, 4}, 7, Nothing(), Nothing()},
      {"mov dword [rax+disp8],imm32", W, {0xC7, 0x40, 0x10, 1, 2, 3, 4}, 7, Nothing(), Nothing()},
      {"mov byte [rax],imm8", W, {0xC6, 0x00, 1}, 3, Nothing(), Nothing()},
      {"mov byte [rsp+disp8] via SIB,imm8", W, {0xC6, 0x44, 0x24, 0x08, 1}, 5, Nothing(), Nothing()},
      {"movups [rax],xmm0", W, {0x0F, 0x11, 0x00}, 3, Nothing(), Nothing()},
      {"movss [rax],xmm1", W, {0xF3, 0x0F, 0x11, 0x08}, 4, Nothing(), Nothing()},
      {"movsd [rax+rcx],xmm8", W, {0xF2, 0x44, 0x0F, 0x11, 0x04, 0x08}, 6, Nothing(), Nothing()},
      {"movupd [rax],xmm0", W, {0x66, 0x0F, 0x11, 0x00}, 4, Nothing(), Nothing()},
      {"movd [rax],xmm0", W, {0x66, 0x0F, 0x7E, 0x00}, 4, Nothing(), Nothing()},
      {"movq [rax],xmm2", W, {0x66, 0x48, 0x0F, 0x7E, 0x10}, 5, Nothing(), Nothing()},
      {"rep stosd", W, {0xF3, 0xAB}, 0, SetGpr(1, 10), String(10, 4, false)},
      {"rep stosb", W, {0xF3, 0xAA}, 0, SetGpr(1, 7), String(7, 1, false)},
      {"rep stosw", W, {0x66, 0xF3, 0xAB}, 0, SetGpr(1, 5), String(5, 2, false)},
      {"rep movsq", W, {0xF3, 0x48, 0xA5}, 0, SetGpr(1, 3), String(3, 8, true)},
      {"rep movsb", W, {0xF3, 0xA4}, 0, SetGpr(1, 11), String(11, 1, true)},
      {"rep movsd", W, {0xF3, 0xA5}, 0, SetGpr(1, 2), String(2, 4, true)},
      // Declined stores.
      {"movaps [rax],xmm0", W, {0x0F, 0x29, 0x00}, kDeclined, Nothing(), Nothing()},
      {"movq xmm0,[rax] is a load", W, {0xF3, 0x0F, 0x7E, 0x00}, kDeclined, Nothing(), Nothing()},
      {"stosd without rep", W, {0xAB}, kDeclined, Nothing(), Nothing()},
      {"add [rax],eax", W, {0x01, 0x00}, kDeclined, Nothing(), Nothing()},
      {"inc dword [rax]", W, {0xFF, 0x00}, kDeclined, Nothing(), Nothing()},
      {"lock cmpxchg", W, {0xF0, 0x0F, 0xB1, 0x0A}, kDeclined, Nothing(), Nothing()},
      {"load form as a store", W, {0x8B, 0x00}, kDeclined, Nothing(), Nothing()},
      {"vex movss store", W, {0xC5, 0xFA, 0x11, 0x00}, kDeclined, Nothing(), Nothing()},
  };
  return cases;
}

std::string Describe(const SkipContext& c) {
  char text[160];
  std::string out;
  snprintf(text, sizeof(text), "rip=%llx flags=%x\n", static_cast<unsigned long long>(c.Rip), c.EFlags);
  out += text;
  for (int i = 0; i < 16; ++i) {
    snprintf(text, sizeof(text), " r%d=%016llx", i, static_cast<unsigned long long>(c.Gpr[i]));
    out += text;
  }
  return out;
}

bool Same(const SkipContext& a, const SkipContext& b) {
  return a.Rip == b.Rip && a.EFlags == b.EFlags && std::memcmp(a.Gpr, b.Gpr, sizeof(a.Gpr)) == 0 &&
         std::memcmp(a.Xmm, b.Xmm, sizeof(a.Xmm)) == 0 && a.zero_fill_at == b.zero_fill_at &&
         a.zero_fill_bytes == b.zero_fill_bytes;
}

TEST(InstructionSkip, FormsTakenAndDeclined) {
  for (const Case& k : Cases()) {
    uint8_t code[32];
    std::memset(code, 0x90, sizeof(code));  // what follows the instruction
    std::memcpy(code, k.bytes.data(), k.bytes.size());
    SkipContext before = Filled();
    before.Rip = reinterpret_cast<uint64_t>(code);
    k.setup(before);
    SkipContext expected = before;
    SkipContext got = before;
    const bool taken = k.decoder == R ? xbox_SkipFaultingRead(&got) : xbox_SkipFaultingWrite(&got);
    if (k.length == kDeclined) {
      EXPECT_FALSE(taken) << k.name;
    } else {
      EXPECT_TRUE(taken) << k.name;
      expected.Rip += static_cast<uint64_t>(k.length);
      k.effect(expected);
    }
    EXPECT_TRUE(Same(got, expected)) << k.name << "\n got " << Describe(got) << "\nwant " << Describe(expected);
  }
}

// Every load form the translation emits is also declined by the store decoder and
// the other way round, so the fault's access kind picks the one that applies.
TEST(InstructionSkip, EachDecoderTakesOnlyItsKind) {
  for (const Case& k : Cases()) {
    if (k.length == kDeclined) continue;
    const bool string_form = k.bytes.back() == 0xA4 || k.bytes.back() == 0xA5;
    if (string_form) continue;  // REP MOVS both reads and writes
    uint8_t code[32];
    std::memset(code, 0x90, sizeof(code));
    std::memcpy(code, k.bytes.data(), k.bytes.size());
    SkipContext c = Filled();
    c.Rip = reinterpret_cast<uint64_t>(code);
    const SkipContext before = c;
    const bool other = k.decoder == R ? xbox_SkipFaultingWrite(&c) : xbox_SkipFaultingRead(&c);
    EXPECT_FALSE(other) << k.name;
    EXPECT_TRUE(Same(c, before)) << k.name;
  }
}

}  // namespace
