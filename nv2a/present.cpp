// The present hook: the game's own present, pacing to 60 frames a second, the host
// frame, then what the console's vertical blank would have done. Also the surface
// hook and the back-buffer size query.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "movie/movie.h"
#include "netplay/netplay.h"
#include "nv2a/host.h"
#include "nv2a/nv2a.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"
#include "ui/ui.h"

// The replaced guest functions; weak, so programs without the translated game link.
void sub_0034AF80(void) __attribute__((weak));
void sub_003447D0(void) __attribute__((weak));
void sub_00023D00(void) __attribute__((weak));

namespace {

constexpr int64_t kFramesPerSecond = 60;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMillisecondsPerSecond = 1000;
// At or below this many milliseconds the pacing loop polls the counter instead of sleeping, since
// a sleep may overrun.
constexpr int64_t kSpinBelowMs = 2;

constexpr uint32_t kDeviceVblankCallback = 0x1DB8;
constexpr uint32_t kDeviceVblankEvent = 0x1DBC;
constexpr uint32_t kDeviceVblankSignal = 0x1DC0;
constexpr uint32_t kVblankBlockSize = 16;
constexpr uint32_t kMoviePlayerPointer = 0xA942D8;
constexpr uint32_t kPlayerState = 0x08, kPlayerStream = 0x40, kStreamState = 0x48;
constexpr uint32_t kPlayerPlaying = 2, kPlayerEnding = 3, kStreamRunning = 4, kStreamEnded = 6;
// Inclusive bounds a guest pointer must meet before its fields are read, so null and small values
// are rejected.
constexpr uint32_t kGuestObjectLow = 0x1000, kGuestObjectHigh = 0x7FFFFFF;
constexpr uint32_t kBackBufferWidth = 0xE658F0, kBackBufferHeight = 0xE658F4;
constexpr int32_t kBackBufferMin = 64, kBackBufferMax = 4096;
constexpr uint32_t kSurfaceDataAddress = 4, kSurfaceCreated = 20;
constexpr uint32_t kPhysicalMask = 0x7FFFFFF;

// Both fields are in host counter ticks, and zero means not set yet: frequency is read on the
// first paced frame, and due is the earliest time the next frame may go out.
struct Pacing {
  int64_t frequency;
  int64_t due;
};
Pacing g_pacing;

// The block is a guest address allocated at the first callback and reused afterwards; the counter
// goes up by one per callback.
struct VblankCallback {
  uint32_t block;
  uint32_t counter;
};
VblankCallback g_vblank;

SurfaceAddressSet g_surfaces;

// The program's own screenshot seam: a guest word that asks for a picture.
struct ScreenshotSeam {
  bool read;
  const char* dir;
  uint32_t word;
};
ScreenshotSeam g_seam;

bool GuestObject(uint32_t p) { return p >= kGuestObjectLow && p <= kGuestObjectHigh; }

int64_t Now() { return static_cast<int64_t>(g_nv2a_host.counter()); }

void Pace() {
  if (!g_nv2a_host.counter || !g_nv2a_host.frequency) return;  // before start-up filled the table
  if (!g_pacing.frequency) {
    g_pacing.frequency = static_cast<int64_t>(g_nv2a_host.frequency());
    if (g_nv2a_host.begin_timer_period) g_nv2a_host.begin_timer_period();
  }
  const int64_t f = g_pacing.frequency;
  int64_t now = Now();
  // More than a frame late: start over rather than run later frames faster.
  if (g_pacing.due == 0 || now - g_pacing.due > f / kFramesPerSecond) g_pacing.due = now;
  const int64_t hint = NetplayGetPacingHint();
  // The hint is in microseconds and moves the deadline itself, so later frames keep the shift.
  // Added after the restart check, it survives a restart: at 10,000,000 ticks a second, a hint of
  // 500 adds 5,000 ticks.
  if (hint) g_pacing.due += hint * f / kMicrosecondsPerSecond;
  if (g_perf_enabled) PerfBeginPart(PERF_PART_PACING_SLEEP);
  while (now < g_pacing.due) {
    const int64_t ms = (g_pacing.due - now) * kMillisecondsPerSecond / f;
    // Sleeps for all but the last millisecond, then polls: with 10 ms left it asks for 9, and the
    // remainder is spent rereading the counter.
    if (ms > kSpinBelowMs) g_nv2a_host.sleep_ms(static_cast<uint32_t>(ms - 1));
    now = Now();
  }
  if (g_perf_enabled) PerfEndPart(PERF_PART_PACING_SLEEP);
  // Steps from the deadline, not from now, so a frame that is slightly late shortens the next wait
  // and the average rate holds.
  g_pacing.due += f / kFramesPerSecond;
}

// Acts only while the player is playing and its stream is running, so once both states are
// rewritten further calls change nothing.
void ForceMovieEnd() {
  if (!g_movie_force_game_end) return;
  const uint32_t p = GuestLoad32(kMoviePlayerPointer);
  if (!GuestObject(p) || GuestLoad32(p + kPlayerState) != kPlayerPlaying) return;
  const uint32_t s = GuestLoad32(p + kPlayerStream);
  if (!GuestObject(s) || GuestLoad32(s + kStreamState) != kStreamRunning) return;
  GuestStore32(s + kStreamState, kStreamEnded);
  GuestStore32(p + kPlayerState, kPlayerEnding);
}

void TakeScreenshotRequest() {
  if (!g_seam.read) {
    g_seam.read = true;
    g_seam.dir = getenv("QRVNE_SCREENSHOT_DIR");
    const char* word = getenv("QRVNE_SCREENSHOT_WORD");
    // Base 0 accepts decimal or 0x-prefixed hex. An unset or unparsable value gives 0, which turns
    // the seam off.
    g_seam.word = word ? static_cast<uint32_t>(strtoul(word, nullptr, 0)) : 0;
  }
  if (!g_seam.dir || !g_seam.word) return;
  const uint32_t n = GuestLoad32(g_seam.word);
  if (!n) return;
  // Clearing the word makes each request fire once; its old value numbers the file, so 7 gives
  // shot_7.bmp.
  GuestStore32(g_seam.word, 0);
  snprintf(g_pending_screenshot_path, SCREENSHOT_PATH_CAPACITY, "%s\\shot_%u.bmp", g_seam.dir, n);
}

void Vblank(uint32_t dev) {
  const uint32_t cb = GuestLoad32(dev + kDeviceVblankCallback);
  // The signal is stored before the wake so that a fiber resumed by it finds the value already
  // set.
  GuestStore32(dev + kDeviceVblankSignal, 1);
  xbox_FiberWake(dev + kDeviceVblankEvent);
  if (!cb) return;
  const TranslatedFunction function = xbox_LookupGuestFunction(cb);
  if (!function) return;
  if (!g_vblank.block) {
    g_vblank.block = xbox_HeapAlloc(kVblankBlockSize, kVblankBlockSize);
  }
  if (g_vblank.block) {
    ++g_vblank.counter;
    GuestStore32(g_vblank.block, g_vblank.counter);
    GuestStore32(g_vblank.block + 4, g_vblank.counter);
    GuestStore32(g_vblank.block + 8, 0);
  }
  const uint32_t esp = g_esp;
  // The callback takes one argument, the block's address, or 0 if the allocation failed. The
  // second push fills the return address slot, and restoring the stack pointer afterwards works
  // whether or not the callee pops its argument.
  GuestPushValue(g_vblank.block);
  GuestPushValue(0);
  function();
  g_esp = esp;
}

void SaveProfile() {
  if (!OverlayTakeProfileDirty()) return;
  // Only the frame register is put back here; the stack pointer and eax are left changed, and
  // xbox_HookPresent restores them.
  const uint32_t ebp = g_sehebp;
  GuestPushValue(0);
  if (sub_00023D00) sub_00023D00();
  fprintf(stderr, "[EXTRAS] profile save -> %d\n", static_cast<int32_t>(g_eax));
  g_sehebp = ebp;
}

}  // namespace

void xbox_HookPresent(void) {
  const uint32_t ebx = g_ebx, esi = g_esi, edi = g_edi;
  if (sub_0034AF80) {
    sub_0034AF80();
  } else {
    // Without the translated present, this pops the return address as its return would have done.
    g_esp += 4;
  }
  // Taken after the game's present, so its result and popped stack are what the caller sees,
  // whatever the callback and profile save do to them later.
  const uint32_t eax = g_eax, esp = g_esp;
  Pace();
  const uint32_t dev = GuestLoad32(NV2A_GAME_DEVICE_POINTER);
  ForceMovieEnd();
  if (MovieOwnsScreen()) {
    __atomic_add_fetch(&g_frame_heartbeat, 1, __ATOMIC_SEQ_CST);
    MoviePresentFrame();
  } else {
    xbox_PgraphEndFrame();
    TakeScreenshotRequest();
    WindowFramePump();
  }
  NetplayCheckMxcsrAfterHostCall();
  xbox_AdvanceGuestTsc();
  if (dev) Vblank(dev);
  SaveProfile();
  g_esp = esp;
  g_eax = eax;
  g_ebx = ebx, g_esi = esi, g_edi = edi;
}

void xbox_HookRememberSurface(void) {
  // The argument must be read before the call, which pops it along with the return address.
  const uint32_t r = GuestLoad32(g_esp + 4);
  if (sub_003447D0) {
    sub_003447D0();
  } else {
    g_esp += 8;
  }
  if (!r || !GuestLoad32(r + kSurfaceCreated)) return;
  // Masking lets different mappings of the same memory compare equal: 0x83A00000 becomes
  // 0x03A00000.
  const uint32_t a = GuestLoad32(r + kSurfaceDataAddress) & kPhysicalMask;
  for (uint32_t i = 0; i < g_surfaces.count; ++i) {
    if (g_surfaces.addresses[i] == a) return;
  }
  if (g_surfaces.count < SURFACE_ADDRESS_CAPACITY) {
    g_surfaces.addresses[g_surfaces.count++] = a;
  } else {
    // When full, the oldest entry is replaced, starting from index 0. A repeated address returns
    // earlier and does not renew its place.
    g_surfaces.addresses[g_surfaces.ring_index] = a;
    g_surfaces.ring_index = (g_surfaces.ring_index + 1) % SURFACE_ADDRESS_CAPACITY;
  }
}

// The pointer is to the live set, which later surface hooks and xbox_Nv2aForgetPresent change in
// place.
const SurfaceAddressSet* xbox_GetSurfaceAddressSet(void) { return &g_surfaces; }

// On failure the outputs are left untouched, and either pointer may be null. The signed reading
// makes values from 0x80000000 up negative, so the lower bound rejects them.
bool xbox_GetGameBackBufferSize(uint32_t* width, uint32_t* height) {
  const auto w = static_cast<int32_t>(GuestLoad32(kBackBufferWidth));
  const auto h = static_cast<int32_t>(GuestLoad32(kBackBufferHeight));
  if (w < kBackBufferMin || w > kBackBufferMax || h < kBackBufferMin || h > kBackBufferMax) return false;
  if (width) *width = static_cast<uint32_t>(w);
  if (height) *height = static_cast<uint32_t>(h);
  return true;
}

// Returns everything to its first-use state: the next frame rereads the counter frequency and
// starts a new deadline, the next callback allocates a new block and counts from 1, and the
// screenshot variables are read again.
void xbox_Nv2aForgetPresent(void) {
  g_pacing = Pacing{};
  g_vblank = VblankCallback{};
  g_surfaces = SurfaceAddressSet{};
  g_seam = ScreenshotSeam{};
}
