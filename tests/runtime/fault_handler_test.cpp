// The vectored fault handler on real faults. Each scenario runs in a child copy of
// this executable (its own guest space and counters); the parent reads its log.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/xbe_fixture.h"

// The body can be empty: the scenarios below fault from host code and do not call it.
void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

// Both sides hand this name to the child helpers, the parent to start a scenario and the child to
// find out which one to run.
const wchar_t kScenarioVariable[] = L"QRVNE_FAULT_SCENARIO";
constexpr uint32_t kUnbackedGuest = 0xE8000010u;  // reserved guard range: no device, no RAM
// The first dword of its 4 KB page, so the dword at + 4 shares the page and its protection but not
// the watch.
constexpr uint32_t kWatchedOffset = 0x3000u;
constexpr uint32_t kCustomException = 0xE0000001u;

// Plain host accesses at g_guest_base + guest, so the address is the one the fault
// handler must place whatever the base (translated code reaches these the same way).
__attribute__((noinline)) uint32_t LoadAt(uint64_t host) { return *reinterpret_cast<volatile uint32_t*>(host); }
// Volatile keeps an access whose result is dropped, as SkipCap drops it in LoadAt. Out of line,
// the faulting instruction is a plain move in this executable.
__attribute__((noinline)) void StoreAt(uint64_t host, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(host) = v; }
// The sum has 64 bits but the guest address 32, so this cannot pass 4 GB. Scenarios that go
// further add to g_guest_base themselves.
uint64_t Host(uint32_t guest) { return g_guest_base + guest; }
// The instruction advances all three registers as it runs, hence the "+" constraints. The memory
// clobber makes the compiler read the target anew afterwards.
__attribute__((noinline)) void RepMovsb(uint64_t destination, uint64_t source, uint64_t count) {
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
}

void BuildGuestSpace() {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  if (!xbox_MemoryLayoutInit(xbe.data(), xbe.size())) {
    fputs("SCENARIO could not build the guest space\n", stderr);
    // Code 3 is neither the 0 nor the 0xC0000005 the tests expect, so a failed set-up cannot pass
    // for a result.
    TerminateProcess(GetCurrentProcess(), 3);
  }
}

// What the handler passes on ends the child with the exception's code, without
// Wine's crash debugger.
LONG WINAPI EndWithTheCode(EXCEPTION_POINTERS* pointers) {
  // TerminateProcess does not flush C streams, and the parent judges the child by this log.
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void InstallHandler() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheCode);
  // A nonzero first argument puts the handler at the front of the vectored list. Vectored handlers
  // run before the unhandled-exception filter, so EndWithTheCode sees just what the fault handler
  // let pass.
  AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(xbox_VectoredFaultHandler));
}

// Ends the child before the test runner would start. The loop keeps the noreturn promise, since
// TerminateProcess is declared as a function that returns.
[[noreturn]] void End() {
  fflush(stdout);
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) Sleep(INFINITE);
}

LONG CALLBACK TakeCustomException(EXCEPTION_POINTERS* pointers) {
  // Other exceptions go on to the next handler. For its own code it continues execution, which
  // lets RaiseException return and the scenario go on.
  if (pointers->ExceptionRecord->ExceptionCode != kCustomException) return EXCEPTION_CONTINUE_SEARCH;
  fputs("SCENARIO later handler saw the exception\n", stderr);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void Resolved() {
  BuildGuestSpace();
  InstallHandler();
  // The 0 appends this one, so the fault handler sees the custom exception first, logs it and must
  // pass it on.
  AddVectoredExceptionHandler(0, TakeCustomException);

  // Loads and stores of this program's own code at an unbacked address are skipped.
  fprintf(stderr, "SCENARIO read %08X\n", LoadAt(Host(kUnbackedGuest)));
  StoreAt(Host(kUnbackedGuest + 0x10), 0x12345678);
  // Reads zero, not 12345678: the store was skipped and nothing lies behind the address.
  fprintf(stderr, "SCENARIO read after store %08X\n", LoadAt(Host(kUnbackedGuest + 0x10)));
  // Exactly 4 GB above the base. The log gives the low 32 bits, so the parent looks for
  // xbva=0x00000000.
  fprintf(stderr, "SCENARIO read at 4 GB %08X\n", LoadAt(g_guest_base + 0x100000000ull));
  // A repeated move from absent memory writes what a skipped load reads: zeros.
  constexpr uint32_t kMoveTarget = 0x00400000u;
  // Six dwords are filled and the move covers four (16 bytes). The last two must keep 5A5A5A5A,
  // which shows that the handler's zeros stop at the count.
  for (uint32_t k = 0; k < 6; ++k) xbox_WriteGuest32(kMoveTarget + 4 * k, 0x5A5A5A5Au);
  RepMovsb(Host(kMoveTarget), Host(kUnbackedGuest + 0x100), 16);
  fprintf(stderr, "SCENARIO moved from absent %08X %08X %08X %08X, after %08X %08X\n", xbox_ReadGuest32(kMoveTarget),
          xbox_ReadGuest32(kMoveTarget + 4), xbox_ReadGuest32(kMoveTarget + 8), xbox_ReadGuest32(kMoveTarget + 12),
          xbox_ReadGuest32(kMoveTarget + 16), xbox_ReadGuest32(kMoveTarget + 20));

  // The upper RAM mirror is mapped on demand, one 64 MB half at a time.
  if (void* view16 = xbox_GetMirrorView(16)) UnmapViewOfFile(view16);
  // 0x04001234 and 0x84001234 are the same RAM, 0x80000000 apart. The address lies in the upper
  // half, so the log names 0x84000000. It is written through the low address, which needs no
  // mirror.
  xbox_WriteGuest32(0x04001234, 0xCAFEBABE);
  fprintf(stderr, "SCENARIO mirror %08X\n", LoadAt(Host(0x84001234)));
  // The same half is mapped by now: the load must not fault again, and the parent counts one
  // mirror line.
  fprintf(stderr, "SCENARIO mirror again %08X\n", LoadAt(Host(0x84001238)));

  // Device pages: committed zeroed on first touch; the codec status reads ready.
  fprintf(stderr, "SCENARIO codec %08X\n", LoadAt(Host(0xFEC00130)));
  fprintf(stderr, "SCENARIO codec again %08X\n", LoadAt(Host(0xFEC00130)));
  fprintf(stderr, "SCENARIO gpu memory %08X\n", LoadAt(Host(0xF0000010)));
  fprintf(stderr, "SCENARIO nv2a declined %08X\n", LoadAt(Host(0xFD40014C)));
  // Here the first touch is a store. It is carried out once the page is there, unlike a skipped
  // store, so the load below finds 0BADCAFE.
  StoreAt(Host(0xFEF00100), 0x0BADCAFE);
  fprintf(stderr, "SCENARIO network %08X\n", LoadAt(Host(0xFEF00100)));

  // Another module's access to an unbacked guest page gets a page of its own.
  using FillMemory = void(WINAPI*)(void*, SIZE_T, BYTE);
  // Calling ntdll's own routine puts the faulting instruction outside this executable. The handler
  // backs the page in that case instead of skipping the instruction.
  auto fill = reinterpret_cast<FillMemory>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlFillMemory"));
  fill(reinterpret_cast<void*>(Host(0xE9000100)), 8, 0x5A);
  fprintf(stderr, "SCENARIO junk %08X\n", LoadAt(Host(0xE9000100)));

  // A guard page is let through.
  void* guarded = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
  // The first touch of a guard page raises an exception and clears the guard, so the repeated load
  // succeeds and reads the zeros of a fresh page.
  fprintf(stderr, "SCENARIO guard %08X\n", LoadAt(reinterpret_cast<uint64_t>(guarded)));

  // Stores to the watched dword, through any view, are reported; its neighbour is not.
  xbox_WriteWatchArm(kWatchedOffset);
  // Read-only makes a store to any dword of the page fault, which is how the handler gets to see
  // it.
  xbox_ProtectWatchedPage(PAGE_READONLY);
  StoreAt(Host(kWatchedOffset), 0x11223344);
  // Faults like the store before it, since the page is shared, but must leave no watch line.
  StoreAt(Host(kWatchedOffset + 4), 0x99999999);
  // Mirror 1 is a second view of the same RAM. It may be absent, so the log says which, and the
  // parent expects two watch lines or one.
  if (xbox_GetMirrorView(1)) StoreAt(Host(0x08000000 + kWatchedOffset), 0x55667788);
  MEMORY_BASIC_INFORMATION info = {};
  // Asked after the stores: the page must be read-only again, or later stores would go unseen.
  VirtualQuery(reinterpret_cast<void*>(Host(kWatchedOffset)), &info, sizeof(info));
  fprintf(stderr, "SCENARIO watched page protection %lX, mirror 1 %s, value %08X\n", info.Protect,
          xbox_GetMirrorView(1) ? "present" : "absent", xbox_ReadGuest32(kWatchedOffset));

  // OutputDebugString raises an exception that carries the text, and through it the handler can
  // log the string.
  OutputDebugStringA("narrow debug text");
  OutputDebugStringW(L"wide debug text");

  // Flags of 0 make the exception continuable, without which TakeCustomException could not resume.
  RaiseException(kCustomException, 0, 0, nullptr);
  // The count is 5: the load, the store, the load after it, the load at 4 GB and the repeated
  // move, which counts once for its 16 bytes.
  fprintf(stderr, "SCENARIO skips %llu\n", static_cast<unsigned long long>(xbox_FaultSkipCount()));
  End();
}

void NativeCrash() {
  BuildGuestSpace();
  InstallHandler();
  // A host address without g_guest_base in it, so the fault lies outside the guest range and is a
  // crash. Reaching End would give exit code 0 and fail the parent's check.
  StoreAt(0x10, 1);
  End();
}

void BeyondTheGuestRange() {
  BuildGuestSpace();
  InstallHandler();
  // 64 KB past 4 GB. The load at exactly 4 GB in Resolved is still skipped; this one must not be.
  LoadAt(g_guest_base + 0x100010000ull);
  End();
}

// Null-pointer faults of start-up code are crashes, not skips.
void BeforeTheGuestSpace() {
  // BuildGuestSpace is not called, so the handler meets the fault with no guest space set up.
  InstallHandler();
  fprintf(stderr, "SCENARIO value %08X\n", LoadAt(0));
  End();
}

void Undecodable() {
  BuildGuestSpace();
  InstallHandler();
  uint64_t address = Host(kUnbackedGuest);
  // The address is one whose plain loads are skipped. What ends the process is the locked
  // read-modify-write, which the handler cannot decode.
  __asm__ volatile("lock incl (%0)" : : "r"(address) : "memory");
  End();
}

void ExecuteFault() {
  BuildGuestSpace();
  InstallHandler();
  // The fault is the instruction fetch itself, so there is no instruction at that address to
  // decode and step over.
  reinterpret_cast<void (*)()>(Host(kUnbackedGuest + 0x1000))();
  End();
}

void SkipCap() {
  BuildGuestSpace();
  InstallHandler();
  // Has no way out of its own: the handler's skip limit must end the process.
  for (;;) LoadAt(Host(kUnbackedGuest));
}

// The names are the ones the tests pass to RunScenario.
const child::Scenario kScenarios[] = {
    {L"resolved", Resolved},   {L"native", NativeCrash},        {L"beyond", BeyondTheGuestRange},
    {L"early", BeforeTheGuestSpace}, {L"undecodable", Undecodable}, {L"execute", ExecuteFault},
    {L"skipcap", SkipCap},
};

// The child side: runs before the test runner when the parent named a scenario.
const bool g_child = child::RunNamedScenario(kScenarioVariable, kScenarios, sizeof kScenarios / sizeof kScenarios[0]);

child::Result RunScenario(const wchar_t* name, unsigned timeout_ms = 60000) {
  child::Result result = child::RunScenario(kScenarioVariable, name, L"fault", timeout_ms);
  EXPECT_FALSE(result.timed_out) << result.output;
  return result;
}

// Steps on by one character after a find, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(FaultHandler, ResolvesGuestFaultsInPlace) {
  const child::Result r = RunScenario(L"resolved");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0u) << out;
  EXPECT_TRUE(Has(out, "  [SKIP] R xbva=0xE8000010 rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO read 00000000\n")) << out;
  EXPECT_TRUE(Has(out, "  [SKIP] W xbva=0xE8000020 rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO read after store 00000000\n")) << out;
  EXPECT_TRUE(Has(out, "  [SKIP] R xbva=0x00000000 rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO read at 4 GB 00000000\n")) << out;
  EXPECT_TRUE(Has(out, "  [SKIP] R xbva=0xE8000110 rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO moved from absent 00000000 00000000 00000000 00000000, after 5A5A5A5A 5A5A5A5A\n"))
      << out;

  EXPECT_EQ(Count(out, "  [MIRROR] RAM mirror view for xbva 0x84000000\n"), 1u) << out;
  EXPECT_TRUE(Has(out, "SCENARIO mirror CAFEBABE\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO mirror again 00000000\n")) << out;

  // Two loads of the codec register but one line: the second finds the page committed and does not
  // fault.
  EXPECT_EQ(Count(out, "  [NV2A] GPU mem page 0xFEC00000 (R)\n"), 1u) << out;
  EXPECT_EQ(Count(out, "SCENARIO codec 00000300\n"), 1u) << out;
  EXPECT_TRUE(Has(out, "SCENARIO codec again 00000300\n")) << out;
  EXPECT_TRUE(Has(out, "  [NV2A] GPU mem page 0xF0000000 (R)\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO gpu memory 00000000\n")) << out;
  EXPECT_TRUE(Has(out, "  [NV2A] GPU mem page 0xFD400000 (R)\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO nv2a declined 00000000\n")) << out;
  EXPECT_TRUE(Has(out, "  [NV2A] GPU mem page 0xFEF00000 (W)\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO network 0BADCAFE\n")) << out;

  EXPECT_TRUE(Has(out, "  [JUNK] backed wild page 0xE9000000 for host-DLL access (W, rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO junk 5A5A5A5A\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO guard 00000000\n")) << out;

  const bool mirror1 = Has(out, "mirror 1 present");
  EXPECT_EQ(Count(out, "[WATCH] rva 0x"), mirror1 ? 2u : 1u) << out;
  EXPECT_TRUE(Has(out, " stored 11223344 via host ")) << out;
  if (mirror1) EXPECT_TRUE(Has(out, " stored 55667788 via host ")) << out;
  EXPECT_FALSE(Has(out, " stored 99999999")) << out;
  // Protection is printed in hex, and 2 is PAGE_READONLY.
  EXPECT_TRUE(Has(out, "SCENARIO watched page protection 2, mirror 1 ")) << out;
  EXPECT_TRUE(Has(out, mirror1 ? ", value 55667788\n" : ", value 11223344\n")) << out;

  EXPECT_TRUE(Has(out, "[DBGPRINT] narrow debug text\n")) << out;
  EXPECT_TRUE(Has(out, "[DBGPRINT] wide debug text\n")) << out;

  EXPECT_TRUE(Has(out, "[CRASH-NONAV] code=0xE0000001 rip=0x")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO later handler saw the exception\n")) << out;
  EXPECT_TRUE(Has(out, "SCENARIO skips 5\n")) << out;
  EXPECT_FALSE(Has(out, "[NATIVE-CRASH]")) << out;
}

TEST(FaultHandler, ProcessEndsOnWhatItCannotResolve) {
  struct Case {
    const wchar_t* scenario;
    const char* expected;
    const char* absent;
  };
  // Besides the line that must appear, each row names one that must not. For the early scenario
  // that is the print after the load, which would mean the load had been skipped.
  const Case cases[] = {
      {L"native", "[NATIVE-CRASH] write 0x10 rip=0x", "[SKIP]"},
      {L"beyond", "[NATIVE-CRASH] read 0x", "[SKIP]"},
      {L"early", "[NATIVE-CRASH] read 0x0 rip=0x", "SCENARIO value"},
      {L"undecodable", "[FAULT] could not decode faulting instr at rip=0x", "[SKIP]"},
      {L"execute", "[NATIVE-CRASH] execute 0x", "[SKIP]"},
  };
  for (const Case& c : cases) {
    const child::Result r = RunScenario(c.scenario);
    // The access-violation code, which EndWithTheCode turned into the exit code.
    EXPECT_EQ(r.exit_code, 0xC0000005u) << r.output;
    EXPECT_TRUE(Has(r.output, c.expected)) << r.output;
    EXPECT_FALSE(Has(r.output, c.absent)) << r.output;
  }
  // Another run of the native scenario, to see the crash line name the module and the offset in
  // it.
  const child::Result native = RunScenario(L"native");
  EXPECT_TRUE(Has(native.output, "fault_handler_tests.exe (+0x")) << native.output;
}

TEST(FaultHandler, SkipLimitEndsTheProcess) {
  // Two million faults take far longer than the other scenarios, hence four minutes instead of
  // one.
  const child::Result r = RunScenario(L"skipcap", 240000);
  EXPECT_EQ(r.exit_code, 0xC0000005u) << r.output.substr(0, 4000);
  // Skip lines stop at 40 while the skips go on, which keeps the log small. The limit trips on
  // skip 2000001, the first past two million, and the fault then goes to EndWithTheCode.
  EXPECT_EQ(Count(r.output, "  [SKIP] R xbva=0xE8000010"), 40u);
  EXPECT_TRUE(Has(r.output, "[FAULT] skip cap reached (2000001) - aborting\n")) << r.output.substr(0, 4000);
}
