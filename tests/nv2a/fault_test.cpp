// Faulting accesses to the graphics register window through the real vectored
// handler: every form translated code uses completes on the registers; a declined
// form prints its line and its page becomes zeroed memory. The accesses run in a
// child copy of this executable, with its own guest space; the parent reads its log.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nv2a/nv2a.h"
#include "runtime/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/xbe_fixture.h"

// Only an address to fill the table entry below; neither scenario calls into guest code.
void xbe_entry_point(void) {}
// In C++ a const object at namespace scope has internal linkage by default, so the extern on this
// definition and the next lets other object files link to them. The count must match the number of
// entries, here one.
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

// The parent passes this name to child::RunScenario and the child passes it to RunNamedScenario,
// so both sides have to use the same constant.
const wchar_t kScenarioVariable[] = L"QRVNE_NV2A_FAULT_SCENARIO";
constexpr uint32_t kWindow = 0xFD000000u;

// Turns a register offset into the host address of the access: offset 0x400100 becomes the guest
// base plus 0xFD400100. The sum is 64 bits wide because the guest base is a host address.
uint64_t Reg(uint32_t offset) { return g_guest_base + kWindow + offset; }

// Prints upper-case hex without leading zeros and ends the line. The parent matches up to that
// line end, so an expected "after or byte 87" cannot be satisfied by a longer number.
void Report(const char* what, uint64_t value) {
  fprintf(stderr, "SCENARIO %s %llX\n", what, static_cast<unsigned long long>(value));
}

// Turns an unhandled fault into the child's exit code, which makes the parent's check for exit
// code 0 show which exception it was. The flush comes first because TerminateProcess discards
// buffered output.
LONG WINAPI EndWithTheCode(EXCEPTION_POINTERS* pointers) {
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Runs first in both scenarios, since a register access before it would have neither a guest space
// nor a handler. Exit code 3 marks a failed memory layout, apart from the exception codes that
// EndWithTheCode returns.
void Prepare() {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  if (!xbox_MemoryLayoutInit(xbe.data(), xbe.size())) TerminateProcess(GetCurrentProcess(), 3);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheCode);
  // The argument 1 puts the handler at the front of the vectored list. Vectored handlers run
  // before the unhandled-exception filter, so EndWithTheCode sees a register fault only if this
  // handler does not resolve it.
  AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(xbox_VectoredFaultHandler));
  // Comes after the layout call because it takes the guest base that the layout has set up.
  xbox_Nv2aInit(g_guest_base);
}

// Each form in an asm statement of its own, so its encoding is the one named.
void Forms() {
  Prepare();
  uint64_t p, v;
  uint32_t d;
  uint8_t flag;

  p = Reg(0x000000);
  // RAX is filled with ones first so that the upper half shows what the load did to it: a 32-bit
  // load must clear it, giving 2A000A3 and not FFFFFFFF02A000A3. The & in "=&a" keeps the address
  // out of RAX, which is overwritten before the address is used.
  asm volatile("movq $-1, %%rax\n\tmovl (%1), %%eax" : "=&a"(v) : "r"(p) : "memory");  // 8B
  Report("mov r32,m", v);
  asm volatile("movq $-1, %%rax\n\tmovq (%1), %%rax" : "=&a"(v) : "r"(p) : "memory");  // 48 8B
  Report("mov r64,m", v);
  p = Reg(0x680503);
  // An 8-bit load must leave bits 8 to 63 alone, so the ones stay and only the low byte becomes
  // 01. The movzx form that follows reads the same byte and must clear the rest, giving plain 1.
  asm volatile("movq $-1, %%rax\n\tmovb (%1), %%al" : "=&a"(v) : "r"(p) : "memory");  // 8A
  Report("mov r8,m", v);
  asm volatile("movq $-1, %%rax\n\tmovzbl (%1), %%eax" : "=&a"(v) : "r"(p) : "memory");  // 0F B6
  Report("movzx r32,m8", v);
  p = Reg(0x000002);
  // The expected result is 0, although the dword at offset 0 is 02A000A3 and its upper half would
  // be 02A0. A two-byte read here is therefore not a slice of that dword.
  asm volatile("movq $-1, %%rax\n\tmovzwl (%1), %%eax" : "=&a"(v) : "r"(p) : "memory");  // 0F B7
  Report("movzx r32,m16", v);

  p = Reg(0x400100);
  // From here on a store is followed by a 32-bit load, so the read-back shows the whole register
  // and not just the bytes stored.
  asm volatile("movl %1, (%0)" : : "r"(p), "r"(0xCAFEF00Du) : "memory");  // 89
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,r32", d);
  // Naming r8d forces the REX prefix that extends the register field. Listing r8 as clobbered also
  // stops the compiler from placing the address there.
  asm volatile("movl $0x12345678, %%r8d\n\tmovl %%r8d, (%0)" : : "r"(p) : "r8", "memory");  // 44 89
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,r8d", d);
  // The store goes to 0x3240 but the load reads 0x3244: the second register is expected to follow
  // the first.
  asm volatile("movl $0x1234, (%0)" : : "r"(Reg(0x003240)) : "memory");  // C7
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(Reg(0x003244)) : "memory");
  Report("after mov m,imm32", d);
  // The register held 12345678, and the expected read-back is BEEF, not 1234BEEF: a narrow store
  // replaces the whole register with the zero-extended value. The byte stores below behave alike,
  // 4321 becoming 7F and then 5A.
  asm volatile("movw $0xBEEF, (%0)" : : "r"(p) : "memory");  // 66 C7
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,imm16", d);
  asm volatile("movw %1, (%0)" : : "r"(p), "r"(static_cast<uint16_t>(0x4321)) : "memory");  // 66 89
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,r16", d);
  asm volatile("movb $0x7F, (%0)" : : "r"(p) : "memory");  // C6
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,imm8", d);
  asm volatile("movb %1, (%0)" : : "r"(p), "q"(static_cast<uint8_t>(0x5A)) : "memory");  // 88
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after mov m,r8", d);

  // A read-modify-write form needs a register read and a write from one fault: 5A | F00 = F5A, and
  // the AND below then gives F5A & FF0 = F50.
  asm volatile("orl %1, (%0)" : : "r"(p), "r"(0x0F00u) : "memory", "cc");  // 09
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after or", d);
  asm volatile("andl %1, (%0)" : : "r"(p), "r"(0x0FF0u) : "memory", "cc");  // 21
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after and", d);
  // The handler has to produce the flags itself, because the faulting compare never completes on
  // the processor. In this operand order the register is subtracted from memory, and 02A000A3
  // equals the value at offset 0.
  asm volatile("cmpl %2, (%1)\n\tsete %0" : "=q"(flag) : "r"(Reg(0)), "r"(0x02A000A3u) : "memory", "cc");  // 39
  Report("cmp m,r equal", flag);
  asm volatile("cmpl %2, (%1)\n\tsetb %0" : "=q"(flag) : "r"(Reg(0)), "r"(0x03000000u) : "memory", "cc");
  Report("cmp m,r below", flag);
  // Opcode 3B subtracts memory from the register, the reverse of 39. With the same two values the
  // answer turns from "below" to "above", so a swapped subtraction would fail one of the two
  // checks.
  asm volatile("cmpl (%1), %2\n\tseta %0" : "=q"(flag) : "r"(Reg(0)), "r"(0x03000000u) : "memory", "cc");  // 3B
  Report("cmp r,m above", flag);
  asm volatile("testl %2, (%1)\n\tsetnz %0" : "=q"(flag) : "r"(Reg(0)), "r"(0x00000003u) : "memory", "cc");  // 85
  Report("test nonzero", flag);
  asm volatile("testl %2, (%1)\n\tsetp %0" : "=q"(flag) : "r"(Reg(0)), "r"(0x00000003u) : "memory", "cc");
  Report("test parity", flag);  // 0xA3 & 3 = 3: two bits set, even parity

  // The byte forms.
  p = Reg(0x400400);
  asm volatile("movl $0x81, (%0)" : : "r"(p) : "memory");
  // 81 | 06 = 87, and the byte AND below leaves 87 & 0F = 07, the value that the byte compares and
  // the byte test then use.
  asm volatile("orb %1, (%0)" : : "r"(p), "q"(static_cast<uint8_t>(0x06)) : "memory", "cc");  // 08
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after or byte", d);
  asm volatile("andb %1, (%0)" : : "r"(p), "q"(static_cast<uint8_t>(0x0F)) : "memory", "cc");  // 20
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after and byte", d);
  asm volatile("cmpb %2, (%1)\n\tsete %0" : "=q"(flag) : "r"(p), "q"(static_cast<uint8_t>(0x07)) : "memory", "cc");  // 38
  Report("cmp m8,r8 equal", flag);
  // The register is the left operand here: 01 - 07 borrows, which sets the carry flag that setb
  // reads.
  asm volatile("cmpb (%1), %2\n\tsetb %0" : "=q"(flag) : "r"(p), "q"(static_cast<uint8_t>(0x01)) : "memory", "cc");  // 3A
  Report("cmp r8,m8 below", flag);
  asm volatile("testb %2, (%1)\n\tsetz %0" : "=q"(flag) : "r"(p), "q"(static_cast<uint8_t>(0x08)) : "memory", "cc");  // 84
  Report("test byte zero", flag);

  alignas(16) uint32_t x[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  asm volatile("movups (%0), %%xmm1\n\tmovups %%xmm1, (%1)" : : "r"(x), "r"(Reg(0x400200)) : "xmm1", "memory");  // 0F 11
  asm volatile("movups (%0), %%xmm2\n\tmovups %%xmm2, (%1)" : : "r"(Reg(0x400200)), "r"(x) : "xmm2", "memory");  // 0F 10
  Report("movups round trip", static_cast<uint64_t>(x[3]) << 32 | x[0]);
  // The load form of movss must zero the upper three lanes. They are ORed into the upper half of
  // the report, so a leftover bit in one of them would make the line longer than 22222222.
  asm volatile("movss (%0), %%xmm3\n\tmovups %%xmm3, (%1)" : : "r"(Reg(0x400204)), "r"(x) : "xmm3", "memory");  // F3 0F 10
  Report("movss clears", static_cast<uint64_t>(x[1] | x[2] | x[3]) << 32 | x[0]);
  asm volatile("movsd (%0), %%xmm4\n\tmovups %%xmm4, (%1)" : : "r"(Reg(0x400200)), "r"(x) : "xmm4", "memory");  // F2 0F 10
  Report("movsd", static_cast<uint64_t>(x[1]) << 32 | x[0]);
  asm volatile("movss %%xmm3, (%0)" : : "r"(Reg(0x400300)) : "memory");  // F3 0F 11
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(Reg(0x400300)) : "memory");
  Report("after movss store", d);
  asm volatile("movsd %%xmm4, (%0)" : : "r"(Reg(0x400310)) : "memory");  // F2 0F 11
  // Reads four bytes above the start of the 8-byte store, so it is the upper half that gets
  // checked.
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(Reg(0x400314)) : "memory");
  Report("after movsd store", d);
  // Source and destination are both registers, so this one statement faults on the load and again
  // on the store. The read-back takes the last lane, at 0x400320 + 12.
  asm volatile("movupd (%0), %%xmm5\n\tmovupd %%xmm5, (%1)" : : "r"(Reg(0x400200)), "r"(Reg(0x400320)) : "xmm5", "memory");  // 66 0F 10, 66 0F 11
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(Reg(0x40032C)) : "memory");
  Report("after movupd", d);
  // Must be 0. A declined form has its page turned into memory, where later stores and loads could
  // still give plausible values, so matching values alone would not prove that the registers
  // answered.
  Report("decode failures", xbox_Nv2aDecodeFailures());
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0);
}

void Declined() {
  Prepare();
  const uint64_t p = Reg(0x700010);  // PRMA page 0xFD700000
  // An immediate add is declined, unlike the OR and AND forms above. The retry finds zeroed memory
  // and stores 0 + 1, which the load below reads without a fault being needed.
  asm volatile("addl $1, (%0)" : : "r"(p) : "memory", "cc");  // 83: declined, retried on a zeroed page
  uint32_t d;
  asm volatile("movl (%1), %0" : "=r"(d) : "r"(p) : "memory");
  Report("after add", d);
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0);
}

const child::Scenario kScenarios[] = {{L"forms", Forms}, {L"declined", Declined}};

// The initialiser runs before main. In the child it enters the named scenario, which ends the
// process itself, so the tests never start there; in the parent it returns and the tests run as
// usual.
const bool g_child = child::RunNamedScenario(kScenarioVariable, kScenarios, sizeof kScenarios / sizeof kScenarios[0]);

// The timeout check does not stop the test, so the caller still gets the result and can print the
// child's output with its own failures.
child::Result RunScenario(const wchar_t* name) {
  child::Result result = child::RunScenario(kScenarioVariable, name, L"nv2afault");
  EXPECT_FALSE(result.timed_out) << result.output;
  return result;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(Nv2aFaults, EveryAcceptedFormCompletesOnTheRegisters) {
  const child::Result r = RunScenario(L"forms");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0u) << out;
  EXPECT_TRUE(Has(out, "[NV2A] MMIO hook initialized: VRAM=")) << out;
  const char* expected[] = {
      "mov r32,m 2A000A3",            "mov r64,m 2A000A3",          "mov r8,m FFFFFFFFFFFFFF01",
      "movzx r32,m8 1",               "movzx r32,m16 0",            "after mov m,r32 CAFEF00D",
      "after mov m,r8d 12345678",     "after mov m,imm32 1234",     "after mov m,imm16 BEEF",
      "after mov m,r16 4321",         "after mov m,imm8 7F",        "after mov m,r8 5A",
      "after or F5A",                 "after and F50",              "cmp m,r equal 1",
      "cmp m,r below 1",              "cmp r,m above 1",            "test nonzero 1",
      "test parity 1",                "movups round trip 4444444411111111",
      "movss clears 22222222",        "movsd 2222222211111111",     "after movss store 22222222",
      "after or byte 87",             "after and byte 7",           "cmp m8,r8 equal 1",
      "cmp r8,m8 below 1",            "test byte zero 1",           "after movsd store 22222222",
      "after movupd 44444444",        "decode failures 0",
  };
  // Lines are searched for one by one, so the order of the table does not matter. The prefix and
  // the line end make the match cover the whole line.
  for (const char* line : expected) EXPECT_TRUE(Has(out, std::string("SCENARIO ") + line + "\n")) << line << "\n" << out;
  // Confirms from the log that no page of the window was turned into memory during the accepted
  // forms.
  EXPECT_FALSE(Has(out, "GPU mem page 0xFD")) << out;
}

TEST(Nv2aFaults, ADeclinedFormPrintsItsLineAndItsPageBecomesMemory) {
  const child::Result r = RunScenario(L"declined");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0u) << out;
  EXPECT_TRUE(Has(out, "[NV2A] MMIO decode fail at RIP=")) << out;
  EXPECT_TRUE(Has(out, " 83 ")) << out;  // after its REX prefix, if any
  EXPECT_TRUE(Has(out, "  [NV2A] GPU mem page 0xFD700000 (W)\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO after add 1\n")) << out;
}
