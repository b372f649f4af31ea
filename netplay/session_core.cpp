// The lockstep session core: once per pad-builder call it starts, runs or ends a
// deterministic session of Versus, taking the inputs from a replay, the match driver
// or the local pads, recording every frame's digest and writing the pads into the guest.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "kernel/kernel.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"
#include "runtime/runtime.h"

namespace {

// Mixed into the start seed for the fiber generator, so that it and the guest's seed word do not
// start from the same number although both come from one seed.
constexpr uint32_t kFiberSeedSalt = 0x5A5A5A5A;
// Both steps are odd, so multiplying by the transition number modulo 2^32 gives a different value
// for each 32-bit number, and no two transitions of a session reseed alike.
constexpr uint32_t kTransitionSeedStep = 0x9E3779B1u;
constexpr uint32_t kTransitionFiberStep = 0x85EBCA6Bu;
// A live boot session uses these fixed clock starts instead of the host's clocks, so two runs with
// the same seed also begin from the same times.
constexpr uint32_t kBootTickBase = 1000;
constexpr uint64_t kBootCounterBase = 0x100000000ull;
constexpr uint64_t kBootFiletimeBase = 134116992000000000ull;  // 2026-01-01 00:00 UTC
constexpr uint32_t kFirstRecordCapacity = 256;
constexpr uint32_t kBoostUnit = 733333;

struct Core {
  // The role chosen while arming. It becomes `role` when a live session starts, while a replay
  // takes its role from the recording.
  int armed_role;
  int role;
  int tag;
  // Screen key changes seen since the session started. The number feeds the reseeding, so both
  // sides must count the same changes.
  uint32_t transitions;
  uint32_t screen_key;
  StartParams start;
  ReplayFile replay;
  // Says that `replay` holds a recording, possibly still waiting for its character select;
  // `replaying` says that the session takes its pads from it.
  int replay_loaded;
  int replaying;
  char replay_path[kSessionPathSize];
  int record;
  int keep_every_frame;
  FrameRecord* records;
  uint32_t record_capacity;
  // One past the last frame kept, not the number of records in storage: with the ring, after frame
  // 999 this is 1000 while 256 records remain.
  uint32_t kept;
  bool ring;  // the storage is the 256-record ring
  FrameRecord scratch_record;
  uint64_t last_digest;
  uint32_t divergence_frame;
  int diverged_index;
  uint32_t recorded_value;
  uint32_t current_value;
  int boot_frame0_done;
  int online_boot;  // an online boot session, pending or running
  int boot_tag;
  int (*boot_wait)(void);
  uint32_t profile_hash;
  int transition_failed;
  // Set while the backup buffer holds the player's own profile, so SessionFinish copies it back
  // only when SessionBegin has filled it.
  int profile_saved;
  uint32_t sessions_completed;
  char status_text[kSessionStatusTextSize];
  char end_reason[kSessionStatusTextSize];
  char digest_path[kSessionPathSize];
  char replay_written[kSessionPathSize];
  uint32_t mirror_packet;
};

// The values follow the order of the fields, so a new field needs its value at the same position.
// The defaults that are not zero have to be repeated in SessionResetCore.
Core g_core = {0, 0, 0, 0, 0, {}, {}, 0, 0, {}, 0, 0, nullptr, 0, 0, false, {}, 0, kSessionNoDivergence, -1, 0, 0,
               0, 0, 0, nullptr, 0, 0, 0, 0, {}, {}, {}, {}, kSessionPacketBase};
// Raised by ReplayRequestLoad and taken by SessionRunFrame, so the file is read between frames and
// not in the middle of a session.
std::atomic<int> g_replay_load_request;
std::atomic<uint64_t> g_frame_time_total;

void SetStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_core.status_text, sizeof(g_core.status_text), format, args);
  va_end(args);
}

const char* BattleName(int tag) { return tag ? "Tag" : "Single"; }
const char* RoleName(int role) { return role == 1 ? "joiner" : "host"; }

void SetSeedWord(uint32_t value) {
  // Address 0 means the seed word was not found; the write is then skipped and the session goes on
  // without it.
  if (!g_seed_word_address) return;
  uint8_t b[4];
  StoreLe32(b, value);
  SessionWriteGuest(g_seed_word_address, b, 4);
}

// Starts the virtual clocks and the audio clock from the start record rather than the host, so
// both players, or a recording and its replay, see the same times on the same frame.
void BeginClocks() {
  const ClockSnapshot snapshot = {g_core.start.tick_base, g_core.start.counter_base, g_core.start.filetime_base};
  xbox_VirtualClockBegin(&snapshot);
  g_frame_time_total.store(0);
  xbox_ResetWorkerLaps();
  xbox_ApuLockstepBegin(g_core.start.audio_clock_base);
}

void NoDivergence() {
  g_core.divergence_frame = kSessionNoDivergence;
  g_core.diverged_index = -1;
}

void SetKeepEveryFrame(int flag) {
  g_core.keep_every_frame = flag;
  // Setting the count to zero is what empties the records; the storage is normally reused by the
  // next session.
  g_core.kept = 0;
  const bool ring = !flag;
  // The ring and the growing array use different sizes and indexes, so storage made for one must
  // not serve the other. A change of mode frees it and RecordFor allocates again.
  if (ring != g_core.ring && g_core.records) {
    free(g_core.records);
    g_core.records = nullptr;
    g_core.record_capacity = 0;
  }
  g_core.ring = ring;
}

// The record of `frame`: its array element or ring slot, or the scratch record when it
// cannot be kept. `kept` says which.
FrameRecord* RecordFor(uint32_t frame, bool* kept) {
  *kept = false;
  if (g_core.ring) {
    if (!g_core.records) {
      g_core.records = static_cast<FrameRecord*>(calloc(kSessionRingRecords, sizeof(FrameRecord)));
      g_core.record_capacity = g_core.records ? kSessionRingRecords : 0;
    }
    // Without storage the frame is still hashed, in the scratch record, so the digest stays
    // available though the frame cannot be looked up later.
    if (!g_core.records) return &g_core.scratch_record;
    *kept = true;
    // Each slot is reused 256 frames later: frame 300 goes to slot 44 and replaces frame 44.
    return &g_core.records[frame % kSessionRingRecords];
  }
  if (frame >= kReplayMaxFrames) return &g_core.scratch_record;
  if (frame >= g_core.record_capacity) {
    // Doubling keeps reallocations rare: the array starts at 256, and frame 256 makes it 512.
    uint32_t capacity = g_core.record_capacity ? g_core.record_capacity : kFirstRecordCapacity;
    while (capacity <= frame) capacity *= 2;
    // The limit check above ensures that `frame` is below the maximum, so the clamped capacity
    // still has room for it.
    if (capacity > kReplayMaxFrames) capacity = kReplayMaxFrames;
    FrameRecord* grown = static_cast<FrameRecord*>(realloc(g_core.records, sizeof(FrameRecord) * capacity));
    // A failed realloc leaves the old block valid, so the earlier records stay in place and only
    // this frame goes to the scratch record.
    if (!grown) return &g_core.scratch_record;
    g_core.records = grown;
    g_core.record_capacity = capacity;
  }
  *kept = true;
  return &g_core.records[frame];
}

// Fills a local record and replaces g_core.start only after both buffers are allocated, so running
// out of memory leaves the previous start record as it was. `layout` must be valid when
// `have_layout` is true.
int CaptureStartParams(const uint8_t* layout, uint8_t layout_byte, bool have_layout) {
  StartParams s = {};
  s.profile = static_cast<uint8_t*>(malloc(kSessionProfileSize));
  s.regions = static_cast<uint8_t*>(malloc(kSessionMainRegionBytes));
  if (!s.profile || !s.regions) {
    free(s.profile);
    free(s.regions);
    return 0;
  }
  const uint64_t counter = NetplayPerfCounter();
  // Both halves of the performance counter and the millisecond clock are mixed, so that the seed
  // varies between sessions. It need not be reproducible, because it travels in the start record.
  s.seed = static_cast<uint32_t>(counter >> 32) ^ NetplayNowMs() ^ static_cast<uint32_t>(counter);
  ClockSnapshot snapshot = {};
  xbox_ClockSnapshot(&snapshot);
  s.tick_base = snapshot.tick_count;
  s.counter_base = snapshot.performance_counter;
  s.filetime_base = snapshot.system_time;
  s.audio_clock_base = xbox_ApuSampleClock();
  s.profile_length = kSessionProfileSize;
  SessionCopyProfileOut(s.profile);
  // Works on the copy just taken; the guest's own profile is not written here.
  SessionUnlockProfile(s.profile);
  if (have_layout) {
    memcpy(s.layout, layout, kSessionLayoutSize);
    s.layout_byte = layout_byte;
  } else {
    SessionGetButtonLayout(1, s.layout, &s.layout_byte);
  }
  s.region_bytes = kSessionMainRegionBytes;
  SessionReadMainRegions(s.regions);
  // The old buffers are freed before the structure is overwritten. The assignment then hands the
  // new ones to g_core.start, so `s` must not free them.
  SessionFreeStartParams(&g_core.start);
  g_core.start = s;
  return 1;
}

// A session that began from part of a start record would write holes into the guest.
bool StartRecordWhole() {
  const StartParams& s = g_core.start;
  return s.profile && s.regions && s.profile_length == kSessionProfileSize && s.region_bytes == kSessionMainRegionBytes;
}

// Puts the guest into the state of the start record for a session that starts at character select.
// Boot sessions do the corresponding work in BootFrameZero. Callers run FrameStep straight
// afterwards, so frame 0 belongs to the same call.
void SessionBegin() {
  NoDivergence();
  if (g_core.replay_loaded) {
    g_core.role = static_cast<int>(g_core.replay.role);
    g_core.replaying = 1;
    SessionCopyStartParams(&g_core.start, &g_core.replay.start);
    SetStatus("Replaying %s", g_core.replay_path);
  } else {
    g_core.role = g_core.armed_role;
    g_core.replaying = 0;
    if (g_session_driver) SetStatus("Online session started (%s)", RoleName(g_core.role));
  }
  // Recording, replaying and diagnostics need the full history for their files; other sessions
  // keep only the latest 256 frames.
  SetKeepEveryFrame(g_core.record || g_core.replaying || SettingsGetDiag());
  // The backup has to be taken before the session profile is written below, or SessionFinish would
  // give the player the session's profile back.
  SessionCopyProfileOut(SessionProfileBackup());
  g_core.profile_saved = 1;
  xbox_SetTitleDataRedirect(1);
  SessionWriteProfile(g_core.start.profile, g_core.start.layout, g_core.start.layout_byte);
  SessionWriteMainRegions(g_core.start.regions);
  // The seed word is looked up and set only after the regions are restored, so the restore cannot
  // overwrite the new seed.
  g_seed_word_address = SessionFindSeedWord();
  SetSeedWord(g_core.start.seed);
  SessionReseedFiberRand(g_core.start.seed ^ kFiberSeedSalt);
  SessionMarkPadsConnected(3);
  g_session_frame = 0;
  g_core.tag = SessionGuestTagBattle() != 0;
  // Read after the restore as the starting point for FrameStep, so the restore itself is not
  // counted as a screen transition.
  g_core.screen_key = SessionGuestScreenKey();
  g_core.transitions = 0;
  SessionResetLeftVersusCounter();
  BeginClocks();
  g_session_state = SESSION_RUNNING;
  if (SettingsGetDiag()) {
    NetplayLogEvent("session started (%s, %s path%s)", BattleName(g_core.tag), RoleName(g_core.role),
                    g_core.replaying ? ", replay" : "");
  }
}

XboxPadState Neutral() { return XboxPadState{}; }

// Records the closing state under the current frame number without advancing it. It runs just
// before SessionFinish, so the files written there include the state in which the session stopped.
void RecordNeutralFrame() {
  const XboxPadState pads[2] = {Neutral(), Neutral()};
  SessionRecordFrame(pads);
}

// The view borrows pointers into g_core, so it has to be used before those fields are cleared or
// freed.
SessionFileView FileView() {
  SessionFileView v;
  v.role = g_core.role;
  v.tag = g_core.tag;
  v.kept_frames = g_core.kept;
  v.start = &g_core.start;
  v.replay_path = g_core.replaying ? g_core.replay_path : nullptr;
  v.divergence_frame = g_core.divergence_frame;
  v.diverged_index = g_core.diverged_index;
  v.recorded_value = g_core.recorded_value;
  v.current_value = g_core.current_value;
  v.end_reason = g_core.end_reason[0] ? g_core.end_reason : nullptr;
  return v;
}

// Ends a session: stops the virtual clocks, restores the player's profile, writes the files, then
// clears the flags. The order matters, since the files need the replay, the end reason and the
// online boot flag that later steps clear.
void SessionFinish(const char* reason) {
  const int diag = SettingsGetDiag();
  const bool online_diagnostics = g_core.online_boot && g_core.keep_every_frame && diag;
  if (diag) {
    NetplayLogEvent("session ended at frame %u (%s), screen key %08X", g_session_frame, reason,
                    SessionGuestScreenKey());
  }
  xbox_ApuLockstepEnd();
  xbox_VirtualClockEnd();
  if (g_core.profile_saved) {
    SessionCopyProfileIn(SessionProfileBackup());
    xbox_SetTitleDataRedirect(0);
    g_core.profile_saved = 0;
  }
  // The digest file needs a full history, so a session on the ring does not get one, whatever the
  // other conditions say.
  if (g_core.keep_every_frame &&
      (g_core.record || g_core.replaying || online_diagnostics || (g_core.end_reason[0] && diag))) {
    const SessionFileView view = FileView();
    snprintf(g_core.digest_path, sizeof(g_core.digest_path), "%s", SessionWriteDigestFile(&view));
  }
  // Cleared once the digest file has used it, so that the reason does not carry over to the next
  // session.
  g_core.end_reason[0] = 0;
  if (g_core.replaying) {
    if (g_core.divergence_frame == kSessionNoDivergence) {
      SetStatus("Replay matched the recording for all %u frames", g_core.kept);
    } else {
      SetStatus("Replay DIVERGED at frame %u (%s: recorded %08X, now %08X)", g_core.divergence_frame,
                SessionRegionName(g_core.diverged_index), g_core.recorded_value, g_core.current_value);
    }
    g_core.replaying = 0;
    // A replay plays once: it is disarmed and freed here, while a live character select session
    // stays armed for the next match.
    g_session_armed = 0;
    g_core.replay_loaded = 0;
    ReplayFree(&g_core.replay);
  } else if ((g_core.record || online_diagnostics) && g_core.keep_every_frame) {
    const SessionFileView view = FileView();
    snprintf(g_core.replay_written, sizeof(g_core.replay_written), "%s", ReplayWriteSession(&view));
    SetStatus("Recorded %s", g_core.replay_written[0] ? g_core.replay_written : "(write failed)");
  }
  ++g_core.sessions_completed;
  // The records stay readable until the next session starts (each start empties them):
  // the other side's account of the desync that ended this match may come after its end.
  if (g_core.online_boot) g_session_armed = 0;
  g_boot_session = 0;
  g_core.boot_frame0_done = 0;
  g_core.online_boot = 0;
  // Still armed means the next match may start without another call to SessionArm.
  g_session_state = g_session_armed ? SESSION_ARMED : SESSION_OFF;
  if (g_session_driver) g_session_driver->end(g_session_armed);
}

// Prepares the guest on the first frame of a boot session. This waits for the first FrameStep
// because the start functions only set up host state and do not touch the guest's memory.
void BootFrameZero() {
  g_core.boot_frame0_done = 1;
  // Random calls made before frame 0 must not count, since the number of game calls goes into that
  // frame's hashes.
  g_game_rand_calls = g_worker_rand_calls = 0;
  // A replay or online boot imposes the regions of its start record. A live boot does the reverse
  // and captures them, so that its recording holds the memory frame 0 really started from.
  if (g_core.replaying || g_core.online_boot) {
    SessionWriteMainRegions(g_core.start.regions);
  } else {
    SessionReadMainRegions(g_core.start.regions);
  }
  SessionResetGuestPadArea();
  g_seed_word_address = SessionFindSeedWord();
  SetSeedWord(g_core.start.seed);
  SessionReseedFiberRand(g_core.start.seed ^ kFiberSeedSalt);
  BeginClocks();
  g_core.screen_key = SessionGuestScreenKey();
  // The reference for BootProfileCheck, which from frame 1 on looks for changes to the profile.
  g_core.profile_hash = SessionHashProfile();
  if (SettingsGetDiag()) {
    NetplayLogEvent("boot session frame 0 (screen %08X, seed word %s)", g_core.screen_key,
                    g_seed_word_address ? "set" : "not found");
  }
}

// Watches for the game changing its profile during a boot session, and then writes back an
// unlocked copy with the session's button layout. An unchanged hash means nothing to do.
void BootProfileCheck() {
  if (SessionHashProfile() == g_core.profile_hash) return;
  uint8_t* copy = static_cast<uint8_t*>(malloc(kSessionProfileSize));
  if (copy) {
    SessionCopyProfileOut(copy);
    SessionUnlockProfile(copy);
    // The joiner's own buttons travel in the start record of an online boot session.
    uint8_t layout[kSessionLayoutSize];
    uint8_t layout_byte = 0;
    if (g_core.online_boot) {
      memcpy(layout, g_core.start.layout, kSessionLayoutSize);
      layout_byte = g_core.start.layout_byte;
    } else {
      SessionGetButtonLayout(1, layout, &layout_byte);
    }
    SessionWriteProfile(copy, layout, layout_byte);
    free(copy);
    if (SettingsGetDiag()) {
      NetplayLogEvent("session profile applied at frame %u (unlocked%s)", g_session_frame,
                      g_core.online_boot ? ", joiner layout on port 1" : "");
    }
  }
  // Hashed again after the write, so that the session's own change is not taken for a new one on
  // the next frame.
  g_core.profile_hash = SessionHashProfile();
}

// Runs one frame: boot or transition work, inputs, record, comparison, pads, clocks. The record is
// taken before this frame's pads are written and the clocks step, so a digest describes the state
// in which the frame began.
void FrameStep() {
  const uint64_t frame_start = NetplayPerfCounter();
  uint64_t wait = 0;
  // MXCSR holds the SSE rounding and denormal modes. A difference there could change
  // floating-point results between two machines, so it is enforced here and again after the driver
  // has run.
  SessionEnforceMxcsr("at the frame start");
  if (g_boot_session && g_session_frame == 0 && !g_core.boot_frame0_done) {
    BootFrameZero();
  } else if (g_boot_session) {
    BootProfileCheck();
  }
  const uint32_t key = SessionGuestScreenKey();
  if (key != g_core.screen_key) {
    g_core.screen_key = key;
    const uint32_t n = ++g_core.transitions;
    // The transition callback is optional and is not used in a replay. When it answers 0, the
    // session ends below before any input is exchanged for this frame.
    if (g_session_driver && g_session_driver->transition && !g_core.replaying && !g_session_driver->transition(n)) {
      g_core.transition_failed = 1;
    }
    // Reseeding from the transition number brings both sides back to the same random state even if
    // loading used different numbers of calls. For the second transition the product wraps to
    // 3C6EF362, which is XORed with the start seed.
    SetSeedWord(g_core.start.seed ^ (n * kTransitionSeedStep));
    SessionReseedFiberRand(g_core.start.seed ^ (n * kTransitionFiberStep) ^ kFiberSeedSalt);
  }
  if (g_core.transition_failed) {
    g_core.transition_failed = 0;
    RecordNeutralFrame();
    SessionFinish("transition data did not arrive");
    return;
  }
  XboxPadState pads[2];
  // g_session_frame itself advances only at the end, because SessionRecordFrame reads it to number
  // the record.
  const uint32_t frame = g_session_frame;
  if (g_core.replaying) {
    // The pads lie in pairs, so frame 3 uses entries 6 and 7. SessionRunFrame ends the replay once
    // the frame number reaches frame_count.
    pads[0] = g_core.replay.pads[2 * frame];
    pads[1] = g_core.replay.pads[2 * frame + 1];
  } else if (g_session_driver) {
    XboxPadState local;
    // The local player is read from port 0 in either role; the exchange fills both entries of
    // `pads`.
    SessionReadGuestPad(0, &local);
    const uint64_t wait_start = NetplayPerfCounter();
    if (!g_session_driver->exchange(&local, pads)) {
      RecordNeutralFrame();
      SessionFinish("input exchange ended");
      return;
    }
    // Time spent waiting for the other player is measured apart, so the total below counts only
    // this side's own work.
    wait = NetplayPerfCounter() - wait_start;
  } else {
    SessionReadGuestPad(0, &pads[0]);
    if (!g_session_mirror) {
      SessionReadGuestPad(1, &pads[1]);
    } else {
      const int side = SessionGuestMirrorSide();
      if (side == 0) {
        pads[1] = Neutral();
      } else if (side == 1) {
        // The single local pad moves to port 1. It has to be copied before port 0 is made neutral.
        pads[1] = pads[0];
        pads[0] = Neutral();
      } else {
        pads[1] = pads[0];
      }
    }
  }
  SessionRecordFrame(pads);
  if (g_session_driver && !g_core.replaying) g_session_driver->report(frame, g_core.last_digest);
  // Only the first divergence is kept, since later frames usually differ as a consequence of it.
  if (g_core.replaying && g_core.divergence_frame == kSessionNoDivergence &&
      g_core.replay.digests[frame] != g_core.last_digest) {
    g_core.divergence_frame = frame;
    if (const FrameRecord* r = SessionFindFrameRecord(frame)) {
      // The hashes are one flat array with hashes_per_frame values a frame. The cast makes the
      // multiplication size_t wide, so a long recording does not wrap at 32 bits.
      const uint32_t* recorded = g_core.replay.hashes + static_cast<size_t>(frame) * g_core.replay.hashes_per_frame;
      // Stops at the smaller of the two hash counts. If no compared hash differs although the
      // digests do, diverged_index stays at -1.
      for (int i = 0; i < kSessionUsedHashes && i < static_cast<int>(g_core.replay.hashes_per_frame); ++i) {
        if (recorded[i] != r->hash[i]) {
          g_core.diverged_index = i;
          g_core.recorded_value = recorded[i];
          g_core.current_value = r->hash[i];
          break;
        }
      }
    }
  }
  // The packet number comes from the frame number and not from the local controller, so it is the
  // same on both machines.
  SessionWriteGuestPad(0, &pads[0], frame + kSessionPacketBase);
  SessionWriteGuestPad(1, &pads[1], frame + kSessionPacketBase);
  const XboxPadState neutral = Neutral();
  SessionWriteGuestPad(2, &neutral, 0);
  SessionWriteGuestPad(3, &neutral, 0);
  // The clocks advance by one step per frame, however long the host took over it.
  xbox_VirtualClockStep();
  xbox_ApuLockstepFrame();
  SessionEnforceMxcsr("after the input exchange");
  g_session_frame = frame + 1;
  g_frame_time_total.fetch_add(NetplayPerfCounter() - frame_start - wait);
}

// Mirrors the pad while the mirror waits for a session, by the same side rules as FrameStep. Port
// 0 is read first because one case overwrites it.
void MirrorStep() {
  XboxPadState port0;
  SessionReadGuestPad(0, &port0);
  const XboxPadState neutral = Neutral();
  const int side = SessionGuestMirrorSide();
  if (side == 0) {
    SessionWriteGuestPad(1, &neutral, ++g_core.mirror_packet);
  } else if (side == 1) {
    SessionWriteGuestPad(1, &port0, ++g_core.mirror_packet);
    SessionWriteGuestPad(0, &neutral, ++g_core.mirror_packet);
  } else {
    SessionWriteGuestPad(1, &port0, ++g_core.mirror_packet);
  }
}

// Takes back an online boot before its first frame. SessionFinish does not fit here, since there
// is no running clock to stop and no frame to write.
void AbandonOnlineBoot(const char* status) {
  g_core.online_boot = 0;
  g_boot_session = 0;
  g_session_armed = 0;
  g_session_state = SESSION_OFF;
  SetStatus("%s", status);
  if (SettingsGetDiag()) NetplayLogEvent("online boot session abandoned before frame 0");
}

// Blocks the game until the other player's game is back: the callback pumps the
// network, presents and sleeps, and gives up by answering below 0.
void RunOnlineBootWait() {
  for (;;) {
    // A missing callback counts as giving up; otherwise this loop would spin without pumping the
    // network or sleeping.
    if (!g_core.boot_wait || g_core.boot_wait() < 0) break;
    if (!g_session_driver) continue;
    // Below 0 is failure, 0 is not ready yet, and a positive result means the start record should
    // be in place, which is checked next.
    const int result = g_session_driver->start(1, g_core.boot_tag);
    if (result < 0) break;
    if (result == 0) continue;
    if (!StartRecordWhole()) {
      AbandonOnlineBoot("The session could not start: its start record is incomplete");
      return;
    }
    g_core.role = g_core.armed_role;
    // SessionBegin is not called: SessionStartOnlineBoot has already reset the frame number and
    // flags, and the FrameStep below reaches BootFrameZero.
    g_session_state = SESSION_RUNNING;
    FrameStep();
    return;
  }
  AbandonOnlineBoot("The online session could not start; playing offline");
}

void TakeReplayLoadRequest() {
  // During a running session the request stays pending and is taken after the session has ended.
  if (!g_replay_load_request.load() || g_session_state == SESSION_RUNNING) return;
  if (!SessionCheckStateRegions()) {
    g_replay_load_request.exchange(0);
    return;
  }
  FILE* file = fopen(g_core.replay_path, "rb");
  const char* reason = ReplayReadFile(file, &g_core.replay, kSessionProfileSize, kSessionMainRegionBytes,
                                      kSessionUsedHashes);
  if (file) fclose(file);
  g_replay_load_request.exchange(0);
  if (reason) {
    g_core.replay_loaded = 0;
    SetStatus("Replay not loaded: %s", reason);
    return;
  }
  g_core.replay_loaded = 1;
  SetStatus("Replay ready (%s Battle, %u frames%s) - go to that Versus character select",
            BattleName(g_core.replay.battle == 1), g_core.replay.frame_count,
            g_core.replay.build_id != NetplayGetBuildId() ? ", recorded on a DIFFERENT build" : "");
  // This only arms. The session starts once the matching character select is ready.
  SessionArm(1, g_core.armed_role);
}

}  // namespace

// Hashes the guest state with the virtual counters and folds the hashes into one digest. This
// happens even when the record is not kept, because the driver's report and the replay comparison
// need last_digest.
void SessionRecordFrame(const XboxPadState* pads) {
  const uint32_t frame = g_session_frame;
  bool kept = false;
  FrameRecord* r = RecordFor(frame, &kept);
  r->frame = frame;
  uint32_t seed_word = 0;
  if (g_seed_word_address) {
    uint8_t b[4];
    SessionReadGuest(g_seed_word_address, b, 4);
    seed_word = LoadLe32(b);
  }
  const uint64_t audio_frames = xbox_ApuLockstepFrameCount();
  const FrameCounters counters = {seed_word,          xbox_VirtualTickCount(),  static_cast<uint32_t>(xbox_VirtualSystemTime()),
                                  g_game_rand_calls,  xbox_VirtualKernelCalls(), audio_frames};
  SessionHashFrame(SessionGuestInFight() != 0, &counters, r->hash);
  r->audio_frames = static_cast<uint32_t>(audio_frames);
  r->digest = SessionFoldDigest(r->hash, kSessionUsedHashes);
  r->pads[0] = pads[0];
  r->pads[1] = pads[1];
  r->screen_key = SessionGuestScreenKey();
  r->kernel_calls = xbox_VirtualKernelCalls();
  r->boost = static_cast<uint32_t>(xbox_PrimaryPerfOffset() / kBoostUnit);
  // The record keeps the low 16 bits of both counts. The worker count is stored for information
  // and is not among the counters passed to SessionHashFrame.
  r->game_rand_calls = static_cast<uint16_t>(g_game_rand_calls);
  r->worker_rand_calls = static_cast<uint16_t>(g_worker_rand_calls);
  g_core.last_digest = r->digest;
  // The counts are per frame, so they restart once the record has taken them.
  g_game_rand_calls = g_worker_rand_calls = 0;
  if (kept) g_core.kept = frame + 1;
}

// Returns null for a frame that was not kept or has been replaced. The pointer leads into the
// shared storage, so it must not be held across later frames.
const FrameRecord* SessionFindFrameRecord(uint32_t frame) {
  if (!g_core.records || frame >= g_core.kept) return nullptr;
  const FrameRecord* r;
  if (g_core.ring) {
    // With 300 frames kept, frame 44 is the oldest available (300 - 44 = 256); frame 43 has lost
    // its slot to frame 299.
    if (g_core.kept - frame > kSessionRingRecords) return nullptr;
    r = &g_core.records[frame % kSessionRingRecords];
  } else {
    if (frame >= g_core.record_capacity) return nullptr;
    r = &g_core.records[frame];
  }
  // The stored number is checked too, so a slot holding another frame is not returned.
  return r->frame == frame ? r : nullptr;
}

int SessionGetFrameHashes(uint32_t frame, uint32_t* out, int max) {
  const FrameRecord* r = SessionFindFrameRecord(frame);
  if (!r || !out || max <= 0) return 0;
  const int count = max < kSessionUsedHashes ? max : kSessionUsedHashes;
  memcpy(out, r->hash, sizeof(uint32_t) * count);
  return count;
}

// The state machine, run once per call: OFF becomes ARMED when armed, ARMED starts a session when
// its conditions hold, and RUNNING plays a frame or ends. OFF falls through to ARMED in the same
// call.
void SessionRunFrame(void) {
  TakeReplayLoadRequest();
  if (g_session_state == SESSION_OFF) {
    if (!g_session_armed) return;
    g_session_state = SESSION_ARMED;
  }
  if (g_session_state == SESSION_ARMED) {
    // Disarmed before a session started, so a loaded replay and a pending online boot are dropped
    // as well.
    if (!g_session_armed) {
      g_session_state = SESSION_OFF;
      ReplayFree(&g_core.replay);
      g_core.replay_loaded = 0;
      g_core.online_boot = 0;
      g_boot_session = 0;
      return;
    }
    if (g_core.online_boot) {
      RunOnlineBootWait();
      return;
    }
    if (g_session_mirror && !g_session_driver) MirrorStep();
    // A loaded replay takes precedence: the driver is not asked to start until the replay is gone.
    if (g_session_driver && !g_core.replay_loaded) {
      const int ready = SessionReadyAtCharacterSelect();
      if (ready) {
        // Both players wait here for the start, so the pads are cleared to keep local input from
        // moving the game on.
        for (int port = 0; port < 4; ++port) SessionClearGuestPad(port);
      }
      // Called on each waiting frame, ready or not, so the driver can make progress before this
      // side is ready. 0 means keep waiting; below 0 disarms.
      const int result = g_session_driver->start(ready, SessionGuestTagBattle() != 0);
      if (result < 0) {
        g_session_armed = 0;
        g_session_state = SESSION_OFF;
        return;
      }
      if (result == 0) return;
      SessionResetReadiness();
      if (!StartRecordWhole()) {
        SetStatus("The session could not start: its start record is incomplete");
        g_session_driver->end(g_session_armed);
        return;
      }
      SessionBegin();
      FrameStep();
      return;
    }
    if (!SessionReadyAtCharacterSelect()) return;
    SessionResetReadiness();
    // On the wrong kind of battle the replay stays loaded and armed, so the player can go back and
    // choose the other one.
    if (g_core.replay_loaded && (g_core.replay.battle == 1) != (SessionGuestTagBattle() != 0)) {
      const char* name = BattleName(g_core.replay.battle == 1);
      SetStatus("This replay is a %s Battle recording - pick %s Battle", name, name);
      return;
    }
    // A Versus session needs a whole start record: without one it does not start.
    if (!g_core.replay_loaded && !g_session_driver && !CaptureStartParams(nullptr, 0, false)) {
      SetStatus("Could not capture the session start (out of memory)");
      return;
    }
    SessionBegin();
    FrameStep();
    return;
  }
  const char* reason = nullptr;
  if (!g_session_armed) {
    reason = "disarmed";
  } else if (!g_boot_session && SessionGuestLeftVersus()) {
    reason = "left Versus";
  } else if (g_core.replaying && g_session_frame >= g_core.replay.frame_count) {
    reason = "replay finished";
  }
  if (reason) {
    RecordNeutralFrame();
    SessionFinish(reason);
    return;
  }
  FrameStep();
}

// Disarming a running session only clears the flag; the next SessionRunFrame ends it as
// "disarmed". Arming fails, with the reason in the status text, when the region check does not
// pass.
int SessionArm(int armed, int role) {
  if (armed && !SessionCheckStateRegions()) {
    g_session_armed = 0;
    snprintf(g_core.status_text, sizeof(g_core.status_text), "%s", SessionRegionCheckText());
    return 0;
  }
  g_session_armed = armed != 0;
  // A role given while a session runs is ignored, so it has to be set again afterwards.
  if (g_session_state != SESSION_RUNNING) g_core.armed_role = role;
  return g_session_armed;
}

int SessionIsArmed(void) { return g_session_armed; }
void SessionSetDriver(const SessionDriver* driver) {
  // FrameStep calls through this pointer, so it cannot change while a session runs.
  if (g_session_state != SESSION_RUNNING) g_session_driver = driver;
}
int SessionHasDriver(void) { return g_session_driver != nullptr; }
void SessionSetMirror(int flag) { g_session_mirror = flag != 0; }
int SessionGetMirror(void) { return g_session_mirror; }
// Read when a session starts, to choose the storage. Switched on during a session that uses the
// ring, it yields no recording, because the older frames are gone.
void SessionSetRecordReplays(int flag) { g_core.record = flag != 0; }
int SessionGetRecordReplays(void) { return g_core.record; }

// Starts a session from boot, live from `seed` or from a replay when a path is given. It enters
// RUNNING at once, and the next SessionRunFrame carries out frame 0.
int SessionStartBoot(uint32_t seed, const char* replay_path) {
  if (!SessionCheckStateRegions()) return 0;
  SessionFreeStartParams(&g_core.start);
  g_core.start = {};
  if (replay_path) {
    FILE* file = fopen(replay_path, "rb");
    const char* reason = ReplayReadFile(file, &g_core.replay, kSessionProfileSize, kSessionMainRegionBytes,
                                        kSessionUsedHashes);
    if (file) fclose(file);
    if (reason) {
      SetStatus("Boot replay not loaded: %s", reason);
      return 0;
    }
    snprintf(g_core.replay_path, sizeof(g_core.replay_path), "%s", replay_path);
    g_core.role = static_cast<int>(g_core.replay.role);
    g_core.replay_loaded = g_core.replaying = 1;
    if (!SessionCopyStartParams(&g_core.start, &g_core.replay.start)) return 0;
  } else {
    g_core.start.seed = seed;
    g_core.start.tick_base = kBootTickBase;
    g_core.start.counter_base = kBootCounterBase;
    g_core.start.filetime_base = kBootFiletimeBase;
    g_core.start.audio_clock_base = 0;
    g_core.start.profile = static_cast<uint8_t*>(calloc(1, kSessionProfileSize));
    // Only the size matters here: BootFrameZero fills this buffer from the guest at frame 0.
    g_core.start.regions = static_cast<uint8_t*>(calloc(1, kSessionMainRegionBytes));
    if (!g_core.start.profile || !g_core.start.regions) {
      SessionFreeStartParams(&g_core.start);
      return 0;
    }
    g_core.start.profile_length = kSessionProfileSize;
    g_core.start.region_bytes = kSessionMainRegionBytes;
    g_core.role = g_core.armed_role;
    g_core.replaying = 0;
  }
  g_boot_session = 1;
  g_session_armed = 1;
  NoDivergence();
  SetKeepEveryFrame(g_core.record || g_core.replaying || SettingsGetDiag());
  g_session_frame = 0;
  g_core.tag = 0;
  g_core.transitions = 0;
  g_seed_word_address = 0;
  g_core.boot_frame0_done = 0;
  xbox_SetTitleDataRedirect(1);
  SessionResetLeftVersusCounter();
  g_session_state = SESSION_RUNNING;
  SetStatus("%s from boot", g_core.replaying ? "Replaying" : "Lockstep session");
  if (SettingsGetDiag()) {
    NetplayLogEvent("boot session started (%s, seed %08X)", g_core.replaying ? "replay" : "live", g_core.start.seed);
  }
  return 1;
}

// Requests a boot session against another player and returns without waiting; the blocking wait
// happens in the next SessionRunFrame. Unlike SessionStartBoot it stops at ARMED, because the
// start record still has to come through the driver.
int SessionStartOnlineBoot(int role, int tag) {
  if (!SessionCheckStateRegions()) return 0;
  SessionFreeStartParams(&g_core.start);
  // An empty start record makes StartRecordWhole fail until a new one is captured or applied, so
  // leftovers of an earlier match cannot start this one.
  g_core.start = {};
  g_boot_session = 1;
  g_core.online_boot = 1;
  g_core.boot_frame0_done = 0;
  g_core.replaying = 0;
  g_core.replay_loaded = 0;
  g_core.boot_tag = tag != 0;
  NoDivergence();
  g_core.armed_role = role;
  g_session_armed = 1;
  SetKeepEveryFrame(g_core.record || SettingsGetDiag());
  g_session_frame = 0;
  g_core.tag = 0;
  g_core.transitions = 0;
  g_seed_word_address = 0;
  xbox_SetTitleDataRedirect(1);
  SessionResetLeftVersusCounter();
  g_session_state = SESSION_ARMED;
  SetStatus("Waiting for the other player's game");
  if (SettingsGetDiag()) {
    NetplayLogEvent("online boot session requested (%s, %s)", RoleName(role), BattleName(g_core.boot_tag));
  }
  return 1;
}

// Needed before an online boot begins to wait, since that wait gives up at once without a
// callback.
void SessionSetBootWait(int (*callback)(void)) { g_core.boot_wait = callback; }

// Captures this side's start record and serializes it for the other side, which takes it with
// SessionApplyMatchStart. The record also stays in g_core.start, so both begin from the same data.
// The returned block is the shared scratch buffer: the caller must not free it and should use it
// before the scratch is needed again.
int SessionCaptureMatchStart(uint8_t** out_block, uint32_t* out_size, const uint8_t* layout, uint8_t layout_byte) {
  if (g_session_state == SESSION_RUNNING || !SessionCheckStateRegions()) return 0;
  if (!CaptureStartParams(layout, layout_byte, layout != nullptr)) return 0;
  const uint32_t size = ReplayStartBlockSize(g_core.start.profile_length, g_core.start.region_bytes);
  if (!SessionReserveScratch(size) || ReplayWriteStartBlock(&g_core.start, SessionScratch(), size) != size) return 0;
  if (out_block) *out_block = SessionScratch();
  if (out_size) *out_size = size;
  return 1;
}

int SessionApplyMatchStart(const uint8_t* block, uint32_t size) {
  if (g_session_state == SESSION_RUNNING || !SessionCheckStateRegions()) return 0;
  return ReplayReadStartBlock(&g_core.start, block, size, kSessionProfileSize, kSessionMainRegionBytes);
}

void SessionGetLocalLayout(uint8_t* out, uint8_t* out_byte) { SessionGetButtonLayout(0, out, out_byte); }
uint32_t SessionGetFrame(void) { return g_session_frame; }

// Null clears the text. It has to be set before the session finishes, because SessionFinish writes
// it to the digest file and then empties it.
void SessionSetEndReason(const char* text) {
  snprintf(g_core.end_reason, sizeof(g_core.end_reason), "%s", text ? text : "");
}
const char* SessionEndReason(void) { return g_core.end_reason; }

// Reads and clears in one atomic step, so time added by a frame in between is not lost.
uint64_t SessionTakeFrameTime(void) { return g_frame_time_total.exchange(0); }

void SessionGetStatus(SessionStatus* s) {
  if (!s) return;
  memset(s, 0, sizeof(*s));
  s->state = g_session_state;
  s->role = g_session_state == SESSION_RUNNING ? g_core.role : g_core.armed_role;
  s->tag = g_core.tag;
  s->frame = g_session_frame;
  s->last_digest = g_core.last_digest;
  s->sessions_completed = g_core.sessions_completed;
  snprintf(s->digest_path, sizeof(s->digest_path), "%s", g_core.digest_path);
  // Also true for a replay that is loaded but still waiting for its character select.
  s->replaying = g_core.replaying || g_core.replay_loaded;
  s->replay_frames = g_core.replay_loaded ? g_core.replay.frame_count : 0;
  s->divergence_frame = g_core.divergence_frame;
  snprintf(s->status_text, sizeof(s->status_text), "%s", g_core.status_text);
}

void ReplayRequestLoad(const char* path) {
  // Refused while a session runs, because that session's files and status text may still use
  // replay_path. The path is stored before the flag is raised, so whoever sees the flag finds it
  // complete.
  if (!path || g_session_state == SESSION_RUNNING) return;
  snprintf(g_core.replay_path, sizeof(g_core.replay_path), "%s", path);
  g_replay_load_request.store(1);
}

void SessionResetCore(void) {
  SessionResetReadiness();
  SessionResetLeftVersusCounter();
  ReplayFree(&g_core.replay);
  SessionFreeStartParams(&g_core.start);
  // The buffers must be freed before g_core is cleared below, which would lose the pointers to
  // them.
  free(g_core.records);
  // This also clears the recording flag and the boot wait callback, so the caller has to set them
  // again.
  g_core = {};
  g_core.divergence_frame = kSessionNoDivergence;
  g_core.diverged_index = -1;
  g_core.mirror_packet = kSessionPacketBase;
  g_replay_load_request.store(0);
  g_frame_time_total.store(0);
  g_session_state = SESSION_OFF;
  g_boot_session = 0;
  g_session_frame = 0;
  g_seed_word_address = 0;
  g_game_rand_calls = g_worker_rand_calls = 0;
  g_session_armed = 0;
  g_session_mirror = 0;
  g_session_driver = nullptr;
}
