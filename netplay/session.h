// The lockstep session's records, private to online play: the state regions and frame
// digests, the guest game adapter, the start block and the replay file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/input.h"
#include "netplay/netplay.h"

// ---- State regions and frame digests.
struct StateRegion {
  uint32_t address;
  uint32_t size;
  const char* name;
};

struct StateRegionTable {
  const StateRegion* main;
  int main_count;
  const StateRegion* extra;
  int extra_count;
  uint32_t profile_size;
  uint32_t layout_size;
  uint32_t low;
  uint32_t high;
};

constexpr int kSessionMainRegions = 56;
constexpr int kSessionExtraRegions = 4;
constexpr int kSessionHashSlots = 96;
constexpr int kSessionUsedHashes = kSessionMainRegions + kSessionExtraRegions + 2;  // 62
constexpr int kSessionSeedClockSlot = 60;
constexpr int kSessionCountersSlot = 61;
constexpr uint32_t kSessionProfileSize = 74056;
constexpr uint32_t kSessionLayoutSize = 16;
constexpr uint32_t kSessionMainRegionBytes = 84273;
constexpr uint32_t kSessionExtraRegionBytes = 340;
constexpr uint32_t kSessionLargestRegion = 32000;

const StateRegionTable* SessionGetRegionTable(void);
int SessionCheckStateRegions(void);
int SessionValidateRegions(const StateRegion* regions, int count, uint32_t low, uint32_t high, char* message,
                           int message_size);
uint32_t SessionRegionBytes(const StateRegion* regions, int count);
const char* SessionHashName(int index);
const char* SessionRegionName(int index);
void SessionReadMainRegions(uint8_t* buffer);
void SessionWriteMainRegions(const uint8_t* buffer);
int SessionCopyMainRegions(uint8_t** out, uint32_t* out_size);
int SessionApplyMainRegions(const uint8_t* buffer, uint32_t size);
int SessionHashMainRegions(uint32_t* out, int max);
uint32_t SessionHashRegion(const StateRegion* region);
uint32_t SessionHashProfile(void);
uint64_t SessionFoldDigest(const uint32_t* values, int count);
// The region check's text when it failed ("" before the first check or after success).
const char* SessionRegionCheckText(void);
// The buffers the check allocates; null before a successful check.
uint8_t* SessionProfileBackup(void);

// What a frame's two synthetic slots fold in.
struct FrameCounters {
  uint32_t seed_word;  // 0 when its address is not known
  uint32_t tick_count;
  uint32_t system_time_low;
  uint32_t game_rand_calls;
  uint32_t kernel_calls;
  uint64_t audio_frames;
};
// Slots 0..61 of a frame: the main regions only in a fight (else 0), the extra regions
// always, then "seedclock" and "counters".
void SessionHashFrame(bool in_fight, const FrameCounters* counters, uint32_t* hashes);

// ---- The session's records.
struct StartParams {
  uint32_t seed;
  uint32_t tick_base;
  uint64_t counter_base;
  uint64_t filetime_base;
  uint64_t audio_clock_base;
  uint32_t profile_length;
  uint8_t* profile;
  uint8_t layout[kSessionLayoutSize];
  uint8_t layout_byte;
  uint32_t region_bytes;
  uint8_t* regions;
};

struct FrameRecord {
  uint32_t frame;
  uint64_t digest;
  uint32_t hash[kSessionHashSlots];
  XboxPadState pads[2];
  uint32_t screen_key;
  uint32_t kernel_calls;
  uint32_t boost;
  uint16_t game_rand_calls;
  uint16_t worker_rand_calls;
  uint32_t audio_frames;
};

int SessionCopyStartParams(StartParams* out, const StartParams* in);
void SessionFreeStartParams(StartParams* params);

// ---- Start block and replay file.
constexpr uint32_t kReplayMaxFrames = 216000;
constexpr uint32_t kReplayVersion = 1;
constexpr uint32_t kReplayHeaderSize = 28;  // through the start-block size
constexpr uint32_t kReplayPadBytes = 18;

struct ReplayFile {
  uint32_t build_id;
  uint32_t role;
  uint32_t battle;
  StartParams start;
  uint32_t hashes_per_frame;
  uint32_t frame_count;
  XboxPadState* pads;  // two a frame, port 0 first
  uint64_t* digests;
  uint32_t* hashes;  // hashes_per_frame a frame
};

// The 18 bytes of a pad, field by field little-endian, as the guest and replays hold it.
void SessionEncodePad(const XboxPadState* pad, uint8_t* out);
void SessionDecodePad(const uint8_t* bytes, XboxPadState* out);
uint32_t ReplayStartBlockSize(uint32_t profile_length, uint32_t region_bytes);
uint32_t ReplayWriteStartBlock(const StartParams* params, uint8_t* buffer, uint32_t size);
int ReplayReadStartBlock(StartParams* out, const uint8_t* block, uint32_t size, uint32_t expected_profile,
                         uint32_t expected_regions);
int ReplayWriteU32(FILE* file, uint32_t value);
int ReplayWritePad(FILE* file, const XboxPadState* pad);
int ReplayWriteFile(FILE* file, const ReplayFile* replay);
const char* ReplayReadFile(FILE* file, ReplayFile* out, uint32_t expected_profile, uint32_t expected_regions,
                           uint32_t expected_hashes);
void ReplayFree(ReplayFile* replay);

// ---- Guest memory, as plain byte copies through the guest address translation.
void SessionReadGuest(uint32_t guest, void* out, uint32_t length);
void SessionWriteGuest(uint32_t guest, const void* data, uint32_t length);

// The one scratch buffer of start blocks and region copies: grows to at least `size`,
// never shrinks, and its used size becomes `size`; 0 when memory runs out.
int SessionReserveScratch(uint32_t size);
uint8_t* SessionScratch(void);
uint32_t SessionScratchUsed(void);

// ---- The session core's state the hooks and the adapter read.
extern int g_session_state;
extern int g_boot_session;
extern uint32_t g_session_frame;
extern uint32_t g_seed_word_address;  // 0: not found
extern uint32_t g_game_rand_calls;
extern uint32_t g_worker_rand_calls;
extern uint32_t g_mxcsr_corrections;

int SessionIsRunning(void);
int SessionIsRunningOrBoot(void);
uint32_t SessionSeedWordAddress(void);
void SessionCountRandCall(void);
// 3 while Running, or while armed with a driver or the mirror on; else 0.
int SessionPadMask(void);
uint32_t SessionGetMxcsrCorrections(void);

// ---- Determinism hooks.
constexpr int kRandCallSiteCapacity = 48;
constexpr int kFiberRandStates = 64;
constexpr uint32_t kMxcsrSession = 0x1F80;

struct RandCallSite {
  uint32_t return_address;
  int32_t fiber_slot;
  uint32_t calls;
};
extern RandCallSite g_rand_call_sites[kRandCallSiteCapacity];
extern int g_rand_call_site_count;
extern uint32_t g_fiber_rand_states[kFiberRandStates];

void xbox_SeedFiberRandStates(uint32_t seed);
uint32_t xbox_GuestRandSeedAddress(void);
void xbox_RewriteGamePortTable(uint32_t mask);
uint32_t NetplayGamePortMask(void);  // the mask last written to the port table
void SessionEnforceMxcsr(const char* label);
void xbox_ReportRandCallers(uint32_t frame);
uint32_t NetplayDiagPadMask(void);

// ---- Guest game adapter.
constexpr uint32_t kGuestPadRecord = 0xA94838;
constexpr uint32_t kGuestPadStride = 128;
constexpr uint32_t kGuestPadPacket = 0xA94851;
constexpr uint32_t kGuestPadState = 0xA94855;
constexpr uint32_t kGuestPadArea = 0xA94A70;
constexpr uint32_t kGuestPadAreaSize = 336;
constexpr uint32_t kGuestProfile = 0x7EF8E0;
constexpr int kReadyCalls = 10;
constexpr uint32_t kLeftVersusUndecidedCalls = 1800;

int SessionGuestAtCharacterSelect(void);
int SessionGuestPosed(void);
int SessionGuestInFight(void);
int SessionGuestTagBattle(void);
int SessionGuestLeftVersus(void);
void SessionResetLeftVersusCounter(void);
int SessionGuestMirrorSide(void);
uint32_t SessionGuestScreenKey(void);
int SessionReadyAtCharacterSelect(void);
void SessionResetReadiness(void);
void SessionReadGuestPad(int port, XboxPadState* out);
void SessionWriteGuestPad(int port, const XboxPadState* pad, uint32_t packet_number);
void SessionClearGuestPad(int port);
void SessionResetGuestPadArea(void);
void SessionMarkPadsConnected(uint32_t mask);
void SessionGetButtonLayout(int port, uint8_t* out, uint8_t* out_byte);
void SessionCopyProfileOut(uint8_t* out);
void SessionCopyProfileIn(const uint8_t* profile);
void SessionWriteProfile(const uint8_t* profile, const uint8_t* layout, uint8_t layout_byte);
void SessionUnlockProfile(uint8_t* copy);
uint32_t SessionFindSeedWord(void);
void SessionReseedFiberRand(uint32_t seed);

// ---- The match driver's table (online play installs one; tests install fakes).
struct SessionDriver {
  int (*start)(int ready, int tag);
  int (*exchange)(const XboxPadState* local, XboxPadState* out_pads);
  uint32_t (*report)(uint32_t frame, uint64_t digest);
  void (*end)(int still_armed);
  int (*transition)(uint32_t number);  // may be null
};
extern int g_session_armed;
extern int g_session_mirror;
extern const SessionDriver* g_session_driver;

// ---- The session core.
constexpr uint32_t kSessionRingRecords = 256;
constexpr uint32_t kSessionPacketBase = 4096;

// Once per pad-builder call, after the diagnostics and the lobby pump.
void SessionRunFrame(void);
void SessionSetDriver(const SessionDriver* driver);
int SessionHasDriver(void);
int SessionStartBoot(uint32_t seed, const char* replay_path);
// Armed until the driver's start succeeds; frame 0 then runs from the driver's start record.
int SessionStartOnlineBoot(int role, int tag);
// The online boot session's wait: below 0 gives up, anything else waits on.
void SessionSetBootWait(int (*callback)(void));
int SessionCaptureMatchStart(uint8_t** out_block, uint32_t* out_size, const uint8_t* layout, uint8_t layout_byte);
int SessionApplyMatchStart(const uint8_t* block, uint32_t size);
void SessionGetLocalLayout(uint8_t* out, uint8_t* out_byte);
uint32_t SessionGetFrame(void);
int SessionGetFrameHashes(uint32_t frame, uint32_t* out, int max);
const FrameRecord* SessionFindFrameRecord(uint32_t frame);
void SessionRecordFrame(const XboxPadState* pads);
void SessionSetEndReason(const char* text);
// Why the current or last session ended, "" while none was given.
const char* SessionEndReason(void);
uint64_t SessionTakeFrameTime(void);
// Back to the state of a fresh process, storage freed (tests).
void SessionResetCore(void);

// What the session files need of the core (session_files.cpp).
struct SessionFileView {
  int role;
  int tag;
  uint32_t kept_frames;
  const StartParams* start;
  const char* replay_path;  // null unless this session replayed a file
  uint32_t divergence_frame;
  int diverged_index;
  uint32_t recorded_value;
  uint32_t current_value;
  const char* end_reason;
};
// Both answer the path written, "" when none could be written.
const char* SessionWriteDigestFile(const SessionFileView* view);
const char* ReplayWriteSession(const SessionFileView* view);
