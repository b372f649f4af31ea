// Online play's hooks in the guest function table: the game's rand(), its pad builder
// and its session byte store, and what makes a session deterministic around them.
#include <xmmintrin.h>

#include <cstring>

#include "input/input.h"
#include "netplay/netplay.h"
#include "netplay/session.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"
#include "translated/conventions.h"

// The game's own bodies; weak, so executables without the translated guest still link.
void sub_000F9E10(void) __attribute__((weak));
void sub_003352A4(void) __attribute__((weak));
void sub_00338901(void) __attribute__((weak));

// Entries are keyed by return address and fiber slot together, so one call site reached from two
// fibers takes two entries. The first g_rand_call_site_count entries are in use, in the order they
// were first seen.
RandCallSite g_rand_call_sites[kRandCallSiteCapacity];
int g_rand_call_site_count;
uint32_t g_fiber_rand_states[kFiberRandStates];

namespace {

constexpr uint32_t kRandMultiplier = 214013;
constexpr uint32_t kRandIncrement = 2531011;
constexpr uint32_t kZeroStateSalt = 0x12345;
constexpr uint32_t kFiberSeedStep = 0x9E3779B1u;
constexpr uint32_t kSeedWordOffset = 20;  // inside the thread's data block
constexpr uint32_t kSeedWordLow = 0x10000;
constexpr uint32_t kSessionByte = 0xA94451;
constexpr uint32_t kPortRecordClear = 47;
constexpr uint32_t kPortHandle = 0xA948B0;
constexpr uint32_t kPortMaskWord = 0xA94A68;
constexpr uint32_t kPortWordA = 0xA94828;
constexpr uint32_t kPortWordB = 0xA9482C;
constexpr uint32_t kMxcsrIgnoredFlags = 0x3F;
constexpr uint32_t kMxcsrLoggedCorrections = 8;

uint32_t g_port_mask;

// Keeps all 32 bits of the new state but answers only bits 16 to 30, so results run from 0 to
// 32767. From state 1 the new state is 214013 + 2531011 = 2745024 and the answer is 2745024 >> 16
// = 41.
uint32_t StepRand(uint32_t* state) {
  *state = *state * kRandMultiplier + kRandIncrement;
  return (*state >> 16) & 0x7FFF;
}

// Must run before the hook moves g_esp, which on entry points at the caller's return address. Once
// the table is full, new sites are dropped while known ones keep counting.
void RecordCallSite() {
  const uint32_t address = GuestLoad32(g_esp);
  const int32_t slot = xbox_CurrentFiberSlot();
  for (int i = 0; i < g_rand_call_site_count; ++i) {
    if (g_rand_call_sites[i].return_address == address && g_rand_call_sites[i].fiber_slot == slot) {
      ++g_rand_call_sites[i].calls;
      return;
    }
  }
  if (g_rand_call_site_count < kRandCallSiteCapacity) g_rand_call_sites[g_rand_call_site_count++] = {address, slot, 1};
}

// Does the work of the guest's return: the 4 bytes popped are the return address, and the result
// goes back in eax.
void ReturnFromHook(uint32_t eax) {
  g_esp += 4;
  g_eax = eax;
}

}  // namespace

void xbox_HookRand(void) {
  SessionCountRandCall();
  const bool running = SessionIsRunning();
  if (running) {
    RecordCallSite();
    // Such a fiber draws from its own state, so the order in which fibers get to run does not
    // change the numbers it sees. The primary fiber and coroutines go on to the seed word in guest
    // memory.
    if (xbox_FibersActive() && !xbox_OnPrimaryFiber() && !xbox_OnCoroutine()) {
      const int32_t slot = xbox_CurrentFiberSlot();
      uint32_t& state = g_fiber_rand_states[slot < 0 ? 0 : slot > kFiberRandStates - 1 ? kFiberRandStates - 1 : slot];
      // 0 counts as not yet seeded. Slot 3, for example, starts from 3 | 0x12345 = 0x12347.
      if (state == 0) state = static_cast<uint32_t>(slot) | kZeroStateSalt;
      return ReturnFromHook(StepRand(&state));
    }
    const uint32_t seed_word = SessionSeedWordAddress();
    if (seed_word) {
      uint32_t state = GuestLoad32(seed_word);
      const uint32_t result = StepRand(&state);
      GuestStore32(seed_word, state);
      return ReturnFromHook(result);
    }
  }
  if (sub_003352A4) return sub_003352A4();
  ReturnFromHook(0);
}

void xbox_HookSessionByteStore(void) {
  // The argument sits just above the return address, and only its low byte is stored. The return
  // pops the address alone, which leaves the argument for the caller to drop.
  if (SessionIsRunningOrBoot() || !sub_000F9E10) {
    const uint8_t value = static_cast<uint8_t>(GuestLoad32(g_esp + 4));
    memcpy(GuestHostPointer(kSessionByte), &value, 1);
    g_esp += 4;
    return;
  }
  sub_000F9E10();
}

void xbox_SeedFiberRandStates(uint32_t seed) {
  // The | 1 keeps every state away from 0, which xbox_HookRand would take as unseeded. With seed
  // 0, slot 0 gets 1 and slot 1 gets 0x9E3779B1.
  for (uint32_t i = 0; i < kFiberRandStates; ++i) g_fiber_rand_states[i] = (seed ^ (i * kFiberSeedStep)) | 1u;
}

// The getter's answer is written through during a session, so it must name guest RAM.
uint32_t xbox_GuestRandSeedAddress(void) {
  if (!sub_00338901) return 0;
  // The getter runs on the live guest registers, so they are saved here and put back, g_esp
  // included, whatever the call does to them. The 0 pushed below fills the return address slot.
  const uint32_t saved[8] = {g_eax, g_ecx, g_edx, g_esp, g_ebx, g_esi, g_edi, g_sehebp};
  GuestPushValue(0);
  sub_00338901();
  const uint32_t eax = g_eax;
  g_eax = saved[0];
  g_ecx = saved[1];
  g_edx = saved[2];
  g_esp = saved[3];
  g_ebx = saved[4];
  g_esi = saved[5];
  g_edi = saved[6];
  g_sehebp = saved[7];
  if (eax == 0) return 0;
  // The sum is taken in 64 bits so that it cannot wrap, and all 4 bytes of the word must lie
  // inside guest RAM.
  const uint64_t address = static_cast<uint64_t>(eax) + kSeedWordOffset;
  if (address < kSeedWordLow || address + 4 > GUEST_RAM_SIZE) return 0;
  return static_cast<uint32_t>(address);
}

void xbox_RewriteGamePortTable(uint32_t mask) {
  for (uint32_t port = 0; port < PAD_PORT_COUNT; ++port) {
    uint8_t* record = static_cast<uint8_t*>(GuestHostPointer(kGuestPadRecord + kGuestPadStride * port));
    memset(record, 0, kPortRecordClear);
    const bool on = mask >> port & 1;
    if (on) record[0] = 1;
    GuestStore32(kPortHandle + kGuestPadStride * port, on ? XBOX_PAD_HANDLE_BASE + port : 0);
  }
  memset(GuestHostPointer(kGuestPadArea), 0, kGuestPadAreaSize);
  GuestStore32(kPortMaskWord, mask);
  GuestStore32(kPortWordA, 0);
  GuestStore32(kPortWordB, 0);
  g_port_mask = mask;
}

uint32_t NetplayGamePortMask(void) { return g_port_mask; }

uint32_t NetplayFilterPadMask(uint32_t mask) {
  // A nonzero session or diagnostic mask replaces the caller's mask rather than adding to it: a
  // mask of 1 with a session mask of 2 gives 2, not 3.
  const uint32_t session = static_cast<uint32_t>(SessionPadMask()) | NetplayDiagPadMask();
  return session ? session : mask;
}

uint32_t NetplayForcedPadMask(void) { return static_cast<uint32_t>(SessionPadMask()) | NetplayDiagPadMask(); }

void SessionEnforceMxcsr(const char* label) {
  const uint32_t mxcsr = _mm_getcsr();
  // The low six bits are sticky exception flags that ordinary arithmetic raises, so they are left
  // out of the comparison. A register of 0x1FA0, for instance, compares as 0x1F80.
  if ((mxcsr & ~kMxcsrIgnoredFlags & 0xFFFF) == kMxcsrSession) return;
  ++g_mxcsr_corrections;
  _mm_setcsr(kMxcsrSession);
  if (g_mxcsr_corrections <= kMxcsrLoggedCorrections) {
    NetplayLogEvent("MXCSR was %04X %s (frame %u), set back to %04X (%u so far)", mxcsr, label,
                    g_session_frame, kMxcsrSession, g_mxcsr_corrections);
  }
}

void NetplayCheckMxcsrAfterHostCall(void) {
  if (SessionIsRunning()) SessionEnforceMxcsr("after a host call");
}

// The event log keeps lines of a few hundred characters, so long reports go on in
// continuation lines.
void xbox_ReportRandCallers(uint32_t frame) {
  if (g_rand_call_site_count == 0) return;
  constexpr int kLine = 256;
  constexpr int kEntry = 32;
  char line[kLine];
  int used = NetplayFormat(line, kLine, "rand callers to frame %u (site@fiber:count):", frame);
  for (int i = 0; i < g_rand_call_site_count; ++i) {
    // Starts a new line once more than 224 characters are used, which keeps 32 of the 256 for the
    // next entry.
    if (used > kLine - kEntry) {
      NetplayLogEvent("%s", line);
      used = NetplayFormat(line, kLine, "  ...");
    }
    used += NetplayFormat(line + used, kLine - used, " %08X@%d:%u", g_rand_call_sites[i].return_address,
                          g_rand_call_sites[i].fiber_slot, g_rand_call_sites[i].calls);
    // Only the count restarts. The site keeps its place in the table, so a site that stays quiet
    // shows up in the next report with a count of 0.
    g_rand_call_sites[i].calls = 0;
  }
  NetplayLogEvent("%s", line);
}
