// The diagnostics of every pad-builder call: the control files every 32 calls, scheduled
// and requested dumps, the pad script, the mirror, the rate report, dirty pages and the
// screen log.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/diag.h"
#include "netplay/lobby.h"
#include "netplay/session.h"
#include "netplay/ticks.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

namespace {

// Runs the diagnostics from one tick, NetplayDiagTick, with everything kept between calls in
// g_diag. Each call first polls the control files when due, then lets the schedule raise a dump
// request, and only then takes the request, so a due dump is written in the same call. The pad
// script writes pad 0 before the mirror reads it. The setters and getters at the end work on the
// same state.
constexpr uint32_t kCheckEvery = 32;
constexpr uint32_t kReportEvery = 600;
constexpr uint32_t kDirtyEvery = 120;
constexpr uint32_t kScriptPacketBase = 8192;
constexpr uint32_t kMirrorPacketBase = 4096;
constexpr int kShotTagSize = 64;
constexpr int kLineSize = 160;
constexpr int kDirtyTextSize = 200;
// Twenty characters of tag, "_c" and a ten-digit number make 32, which just fits a tag.
constexpr int kShortTag = 20;
constexpr uint32_t kSnapshotBytes = kDumpGuestEnd;

// Zeroed at start. The memory buffers are allocated on first need and kept until NetplayResetDiag.
struct DiagState {
  uint32_t calls;
  bool mirror;
  bool dirty_file;
  bool screens;

  PadScriptStep steps[kPadScriptSteps];
  int step_count;
  int cursor;
  // Calls the current step is still to be held; at 0 the next call moves on.
  uint32_t remaining;

  uint32_t schedule[kDumpSchedule];
  int schedule_count;
  char schedule_tag[kDumpTagSize];
  // The session frame of the first fight seen since the schedule was loaded, or kDumpDone while
  // none has been. It does not go back when the fight ends, so later fights trigger nothing.
  uint32_t fight_start;
  uint8_t* prefight;
  bool prefight_failed;
  uint32_t prefight_frame;

  char request_tag[kDumpTagSize];
  std::atomic<uint32_t> request;
  char last_dump[kDiagPathSize];

  // Set by NetplaySetDirtyPagesEnabled, while dirty_file follows the control file; either one
  // turns the count on.
  bool dirty_switch;
  uint8_t* dirty_old;
  uint8_t* dirty_new;
  bool first_taken;
  char dirty_text[kDirtyTextSize];

  bool reported;
  uint32_t report_calls;
  uint32_t report_ms;

  bool key_logged;
  uint32_t last_key;
};

DiagState g_diag = {};

// The format must take a precision, a string and an unsigned number, in that order.
void RequestTagged(const char* format, const char* tag, uint32_t value) {
  char text[kDumpTagSize * 2];
  snprintf(text, sizeof(text), format, kShortTag, tag, value);
  NetplayRequestDump(text);
}

void TakeShot() {
  char tag[kShotTagSize] = {};
  if (!NetplayTakeControlFile("netplay_shot.on", tag, sizeof(tag))) return;
  char clean[kDumpTagSize];
  // The tag becomes part of a file name, so path separators and dots are replaced first.
  NetplaySanitiseTag(tag[0] ? tag : "untagged", clean);
  unsigned h, m, s;
  NetplayLocalClock(&h, &m, &s);
  char path[kDiagPathSize + 1];
  const int n = snprintf(path, sizeof(path), "%s\\shot_%02u%02u%02u_%s.bmp", NetplayDumpFolder(), h, m, s, clean);
  // A path that does not fit is not written at all.
  if (n < 0 || n >= SCREENSHOT_PATH_CAPACITY) {
    fprintf(stderr, "[netplay] cannot write %s\n", path);
    return;
  }
  memcpy(g_pending_screenshot_path, path, static_cast<size_t>(n) + 1);
}

void TakeDumpFiles() {
  char line[kLineSize] = {};
  if (NetplayTakeControlFile("netplay_dump.on", line, sizeof(line))) NetplayRequestDump(line);
  if (NetplayTakeControlFile("netplay_dump_at.on", line, sizeof(line))) {
    char tag[kDumpTagSize];
    // A new line replaces the whole schedule, including entries not yet due.
    g_diag.schedule_count = NetplayParseDumpAtLine(line, g_diag.schedule, tag);
    NetplaySanitiseTag(tag, g_diag.schedule_tag);
    // Waits for a fight afresh. If one is already on, the next schedule run in a session takes its
    // current frame as the start.
    g_diag.fight_start = kDumpDone;
  }
}

// The mirror, dirty and screens files are switches that work while they exist; the others are
// consumed.
void CheckControlFiles() {
  g_diag.mirror = NetplayControlFileExists("netplay_mirror.on") != 0;
  g_diag.dirty_file = NetplayControlFileExists("netplay_dirty.on") != 0;
  // Read before the commands run, so a "screens" command takes effect at the next check, 32 calls
  // later.
  g_diag.screens = g_netplay_diag.screens_override ? g_netplay_diag.screens_override > 0
                                           : NetplayControlFileExists("netplay_screens.on") != 0;
  NetplayRunControlFile();
  NetplayLoadPadScript();
  TakeShot();
  TakeDumpFiles();
}

bool HasFightMinusOne() {
  for (int i = 0; i < g_diag.schedule_count; ++i) {
    if (g_diag.schedule[i] == kDumpFightFlag) return true;
  }
  return false;
}

// Finished entries become kDumpDone and keep their place, so each fires at most once. Call entries
// go first because they need no session; frame and fight entries do.
void RunSchedule() {
  if (g_diag.schedule_count == 0) return;
  const char* tag = g_diag.schedule_tag;
  for (int i = 0; i < g_diag.schedule_count; ++i) {
    uint32_t& e = g_diag.schedule[i];
    if (e != kDumpDone && (e & kDumpFightFlag) == 0 && (e & kDumpCallFlag) && (e & kDumpValueMask) == g_diag.calls) {
      RequestTagged("%.*s_c%u", tag, g_diag.calls);
      e = kDumpDone;
    }
  }
  if (!SessionIsRunning()) return;
  const uint32_t f = g_session_frame;
  if (g_diag.fight_start == kDumpDone && SessionGuestInFight()) {
    g_diag.fight_start = f;
    // The snapshot was taken at the end of an earlier run, so when the fight begins at frame f it
    // can still hold f - 1. A snapshot of another frame is not used.
    if (HasFightMinusOne() && g_diag.prefight && g_diag.prefight_frame == f - 1) {
      char text[kDumpTagSize * 2];
      snprintf(text, sizeof(text), "%.*s_fm1", kShortTag, tag);
      char clean[kDumpTagSize];
      NetplaySanitiseTag(text, clean);
      NetplayWriteMemoryDump(g_diag.prefight, g_diag.prefight_frame, clean);
    }
    // These entries are finished even when no snapshot fitted, which also stops the copying below.
    for (int i = 0; i < g_diag.schedule_count; ++i) {
      if (g_diag.schedule[i] == kDumpFightFlag) g_diag.schedule[i] = kDumpDone;
    }
  }
  for (int i = 0; i < g_diag.schedule_count; ++i) {
    uint32_t& e = g_diag.schedule[i];
    if (e == kDumpDone || (e & kDumpCallFlag && !(e & kDumpFightFlag))) continue;
    bool due = false;
    if (e & kDumpFightFlag) {
      // Undoes the plus one of the parser: "f30" is stored as 31, so with a fight from frame 1000
      // it is due at 1000 + 31 - 1 = 1030.
      due = g_diag.fight_start != kDumpDone && f == g_diag.fight_start + (e & ~kDumpFightFlag) - 1;
    } else {
      due = f == e;
    }
    if (due) {
      RequestTagged("%.*s_%u", tag, f);
      e = kDumpDone;
    }
  }
  // The start of a fight cannot be foreseen, so memory is copied on each run until it comes:
  // 83,886,080 bytes a time, only while an "f-1" entry waits. A failed allocation is not tried
  // again before a reset.
  if (g_diag.fight_start == kDumpDone && HasFightMinusOne() && !g_diag.prefight_failed) {
    if (!g_diag.prefight) g_diag.prefight = static_cast<uint8_t*>(malloc(kSnapshotBytes));
    if (!g_diag.prefight) {
      g_diag.prefight_failed = true;
      return;
    }
    NetplaySnapshotGuestRam(g_diag.prefight);
    g_diag.prefight_frame = f;
  }
}

void TakeDumpRequest() {
  // Reading and clearing in one step makes one request give one dump. Requests raised before this
  // point share one tag, the last one set.
  if (g_diag.request.exchange(0) == 0) return;
  NetplayWriteMemoryDump(nullptr, SessionIsRunning() ? g_session_frame : kDumpDone, g_diag.request_tag);
}

// A step held for 2 is written on two calls; the third moves to the next step and writes that.
// Steps with a hold of 0 are skipped. After the last step the script unloads itself and pad 0 is
// no longer written.
void RunPadScript() {
  if (g_diag.step_count == 0) return;
  if (g_diag.remaining == 0) {
    do {
      ++g_diag.cursor;
    } while (g_diag.cursor < g_diag.step_count && g_diag.steps[g_diag.cursor].hold == 0);
    if (g_diag.cursor >= g_diag.step_count) {
      g_diag.step_count = 0;
      return;
    }
    g_diag.remaining = g_diag.steps[g_diag.cursor].hold;
  }
  SessionWriteGuestPad(0, &g_diag.steps[g_diag.cursor].pad, g_diag.calls + kScriptPacketBase);
  --g_diag.remaining;
}

// Pad 1 receives pad 0's input on side 1 or -1 and is neutral otherwise. On side 1 pad 0 is
// neutral as well, so the input moves across instead of being doubled. With p2neutral set, pad 0
// is not read and the copied input is neutral.
void RunMirror() {
  if (!g_diag.mirror) return;
  XboxPadState pad = {};
  const XboxPadState neutral = {};
  if (!g_netplay_diag.p2neutral) SessionReadGuestPad(0, &pad);
  const uint32_t packet = g_diag.calls + kMirrorPacketBase;
  const int side = SessionGuestMirrorSide();
  if (side == 1) {
    SessionWriteGuestPad(1, &pad, packet);
    SessionWriteGuestPad(0, &neutral, packet);
  } else if (side == -1) {
    SessionWriteGuestPad(1, &pad, packet);
  } else {
    SessionWriteGuestPad(1, &neutral, packet);
  }
}

void ReportRate() {
  if (!g_lobby.startup_diag || g_diag.calls % kReportEvery != 0) return;
  const uint32_t now = NetplayNowMs();
  // The first report only sets the starting point. After that, 600 calls in 10,000 ms print 60.0
  // calls/s; 0 ms prints 0.0 instead of dividing by zero.
  if (g_diag.reported) {
    const uint32_t ms = NetplayMsSince(now, g_diag.report_ms);
    const double rate = ms ? (g_diag.calls - g_diag.report_calls) * 1000.0 / ms : 0.0;
    fprintf(stderr, "[netplay] pad builder %.1f calls/s, game %.1f fps\n", rate, static_cast<double>(HostGetFps()));
  }
  g_diag.reported = true;
  g_diag.report_calls = g_diag.calls;
  g_diag.report_ms = now;
}

void CountDirtyPages() {
  if ((!g_diag.dirty_switch && !g_diag.dirty_file) || SessionHasDriver()) return;
  if (!g_diag.dirty_old) g_diag.dirty_old = static_cast<uint8_t*>(malloc(kSnapshotBytes));
  if (!g_diag.dirty_new) g_diag.dirty_new = static_cast<uint8_t*>(malloc(kSnapshotBytes));
  // A buffer that was allocated is kept. dirty_file is read from disk again at the next check, so
  // with that file present the allocation is retried.
  if (!g_diag.dirty_old || !g_diag.dirty_new) {
    g_diag.dirty_switch = false;
    g_diag.dirty_file = false;
    return;
  }
  // The first snapshot is taken on a call divisible by 120 and compared on the next counting call,
  // normally 121. Testing first_taken before taking a snapshot keeps the two on different calls.
  if (g_diag.first_taken) {
    NetplaySnapshotGuestRam(g_diag.dirty_new);
    uint32_t areas[kDirtyAreas];
    const uint32_t total = NetplayCountDirtyPages(g_diag.dirty_old, g_diag.dirty_new, kSnapshotBytes, 0,
                                                  kDirtyAreaBounds, kDirtyAreas, areas);
    snprintf(g_diag.dirty_text, sizeof(g_diag.dirty_text),
             "dirty pages in one frame: %u (image %u, runtime %u, stack %u, heap %u/%u/%u/%u)%s", total, areas[0],
             areas[1], areas[2], areas[3], areas[4], areas[5], areas[6], SessionGuestInFight() ? " in a fight" : "");
    fprintf(stderr, "[netplay] %s\n", g_diag.dirty_text);
    g_diag.first_taken = false;
  } else if (g_diag.calls % kDirtyEvery == 0) {
    NetplaySnapshotGuestRam(g_diag.dirty_old);
    g_diag.first_taken = true;
  }
}

void LogScreen() {
  if (!g_diag.screens) return;
  const uint32_t key = SessionGuestScreenKey();
  // Logs changes only. key_logged lets the first screen through even when its key equals the
  // initial last_key of 0.
  if (g_diag.key_logged && key == g_diag.last_key) return;
  g_diag.key_logged = true;
  g_diag.last_key = key;
  fprintf(stderr, "[netplay] screen %04X charsel=%d posed=%d tag=%d fight=%d (pad-builder call %u)\n", key,
          SessionGuestAtCharacterSelect(), SessionGuestPosed(), SessionGuestTagBattle(), SessionGuestInFight(),
          g_diag.calls);
}

}  // namespace

void NetplayDiagTick(void) {
  ++g_diag.calls;
  if (g_diag.calls % kCheckEvery == 0) CheckControlFiles();
  RunSchedule();
  TakeDumpRequest();
  RunPadScript();
  RunMirror();
  ReportRate();
  CountDirtyPages();
  if (g_lobby.startup_diag && g_diag.calls % kReportEvery == 0 && SessionIsRunning()) {
    xbox_ReportRandCallers(g_session_frame);
  }
  LogScreen();
}

uint32_t NetplayDiagCallCount(void) { return g_diag.calls; }
void NetplayResetDiagCalls(void) { g_diag.calls = 0; }

bool NetplayExeFolderFile(const char* name, char* out, int size) {
  const int n = snprintf(out, static_cast<size_t>(size), "%s%s", NetplayControlFolder(), name ? name : "");
  return n > 0 && n < size;
}
uint32_t NetplayDiagPadMask(void) { return g_diag.mirror ? 3u : 0u; }

// Null or an empty list unloads the running script. Steps past 512 are dropped, and the copy means
// the caller's array need not outlive the call.
void NetplaySetPadScript(const PadScriptStep* steps, int count) {
  g_diag.step_count = 0;
  if (!steps || count <= 0) return;
  if (count > kPadScriptSteps) count = kPadScriptSteps;
  memcpy(g_diag.steps, steps, sizeof(PadScriptStep) * static_cast<size_t>(count));
  g_diag.step_count = count;
  g_diag.cursor = 0;
  g_diag.remaining = steps[0].hold;
}

// Counts the current step, including after its last write, until the next call moves past it.
int NetplayPadScriptRemaining(void) { return g_diag.step_count ? g_diag.step_count - g_diag.cursor : 0; }


// Only leaves a request; the tick writes the dump. The tag is stored before the flag is raised, so
// whoever sees the flag finds the tag in place.
void NetplayRequestDump(const char* tag) {
  NetplaySanitiseTag(tag ? tag : "", g_diag.request_tag);
  g_diag.request.exchange(1);
}

void NetplayNoteDumpWritten(const char* path) {
  snprintf(g_diag.last_dump, sizeof(g_diag.last_dump), "%s", path ? path : "");
}
const char* NetplayGetLastDumpPath(void) { return g_diag.last_dump; }
int NetplayGetDirtyPagesEnabled(void) { return g_diag.dirty_switch ? 1 : 0; }
void NetplaySetDirtyPagesEnabled(int flag) { g_diag.dirty_switch = flag != 0; }
const char* NetplayGetDirtyPagesText(void) { return g_diag.dirty_text; }

void NetplayResetDiag(void) {
  free(g_diag.prefight);
  free(g_diag.dirty_old);
  free(g_diag.dirty_new);
  g_diag.prefight = nullptr;
  g_diag.dirty_old = nullptr;
  g_diag.dirty_new = nullptr;
  g_diag.calls = 0;
  g_diag.mirror = g_diag.dirty_file = g_diag.screens = false;
  g_diag.step_count = g_diag.cursor = 0;
  g_diag.remaining = 0;
  g_diag.schedule_count = 0;
  g_diag.fight_start = kDumpDone;
  g_diag.prefight_failed = false;
  g_diag.request.store(0);
  g_diag.last_dump[0] = 0;
  // first_taken must fall along with the freed buffers, or the next count would compare against
  // newly allocated, unfilled memory.
  g_diag.dirty_switch = g_diag.first_taken = false;
  g_diag.dirty_text[0] = 0;
  g_diag.reported = g_diag.key_logged = false;
}
