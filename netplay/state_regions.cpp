// The state regions the two games compare, their one-time check, the per-region and
// per-frame hashes, and the copies that travel at transitions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/identity.h"
#include "netplay/session.h"

namespace {

// Lists the guest memory ranges two games compare, checks the tables once, and turns them into
// hashes or one packed byte image. SessionHashFrame fills one 32-bit slot per region plus two for
// the seed, clock and counters, and SessionFoldDigest reduces a list of such words to 64 bits.
// SessionCopyMainRegions and SessionApplyMainRegions move the main ranges in table order with no
// header, so both sides need identical tables. The work buffers are static and reused, so these
// calls must not run on several threads at once.
constexpr StateRegion kMainRegions[kSessionMainRegions] = {
    {0x8783C8, 1, "round"},         {0x855C10, 32000, "fightA"},   {0x6E3104, 4, "frames_a"},
    {0x87D56C, 4, "frames_b"},      {0x8509A0, 4, "uitick0"},      {0x850A5C, 8, "idle0"},
    {0x850A04, 52, "idle0_slot"},   {0x850A4C, 12, "idle0_slotb"}, {0x850AE0, 52, "idle1_slot"},
    {0x850B28, 12, "idle1_slotb"},  {0x850A7C, 4, "uitick0b"},     {0x850B38, 8, "idle1"},
    {0x852FB0, 4, "uitick1"},       {0x853020, 4, "uitick2"},      {0x853090, 4, "uitick3"},
    {0x8A7F24, 4, "uitick4"},       {0x8A7F8C, 4, "uitick5"},      {0x850730, 4, "tickfine2"},
    {0x7CA864, 4, "timerw0"},       {0x7CA9AC, 4, "timerw1"},      {0x7CA9FC, 4, "timerw2"},
    {0x87D5B4, 16, "timer_a"},      {0x87D630, 20, "timer_b"},     {0x87F2B0, 752, "uislots"},
    {0x881B94, 12, "misc_a"},       {0x8847E4, 4, "misc_b"},       {0x88B0B0, 4, "misc_c"},
    {0x3572E4, 4, "swapcnt_a"},     {0x357978, 4, "swapcnt_b"},    {0x83D37C, 16532, "boottab"},
    {0x85052C, 4, "bootf_a"},       {0x852F2C, 4, "bootf_b"},      {0x850698, 96, "bootf_c"},
    {0x850878, 4, "cnt_a"},         {0x88F85C, 4, "flag_a"},       {0x87A900, 1144, "camlag"},
    {0x8A5768, 2504, "mt19937"},    {0x85FE90, 15360, "fightB"},   {0x87AD78, 140, "fightC0"},
    {0x87AE14, 76, "fightC1"},      {0x87AF20, 4224, "fightC2"},   {0x877EF0, 1040, "fightD"},
    {0x8793F0, 992, "fightE"},      {0x84D340, 2032, "fightF"},    {0x849EC0, 512, "fightG"},
    {0x84A3A0, 624, "fightH"},      {0x84A760, 960, "fightI"},     {0x875C20, 4096, "banks"},
    {0x8076E0, 8, "picks1"},        {0x807778, 4, "picks2"},       {0x8083C0, 8, "picks3"},
    {0x80AD20, 736, "selidx"},      {0x7BFDDC, 4, "tick1s"},       {0x801A18, 4, "playtick"},
    {0x3DC9FC, 4, "bootword"},      {0xE0CBA0, 144, "shuffles"},
};

// Hashed on every frame, in a fight or not, but not part of the copied image. The two "screen"
// bytes are the sub-screen and mode that the guest screen tests read.
constexpr StateRegion kExtraRegions[kSessionExtraRegions] = {
    {0xA94A70, 336, "pads"},
    {0x878391, 2, "screen"},
    {0x87D49D, 1, "tag"},
    {0x80B55F, 1, "pause"},
};

// The low bound is included and the high bound is not: a region may end exactly at 0x5000000.
constexpr uint32_t kValidLow = 0x10000;
constexpr uint32_t kValidHigh = 0x5000000;
constexpr uint32_t kGuestProfileAddress = 0x7EF8E0;

constexpr StateRegionTable kTable = {kMainRegions, kSessionMainRegions, kExtraRegions, kSessionExtraRegions,
                                     kSessionProfileSize, kSessionLayoutSize, kValidLow, kValidHigh};

int g_check_result = -1;  // -1: not checked yet
char g_check_text[kSessionStatusTextSize];
// Sized for the largest region of either table, so one buffer serves them all in turn.
uint8_t* g_hash_scratch;
uint8_t* g_profile_backup;
uint8_t* g_profile_hash_buffer;
uint8_t* g_scratch;
uint32_t g_scratch_capacity;
// Size of the last successful reservation, which may be smaller than the capacity: after requests
// for 100 and then 40 bytes, capacity is 100 and this is 40.
uint32_t g_scratch_used;

uint32_t LargestRegion(const StateRegion* regions, int count) {
  uint32_t largest = 0;
  for (int i = 0; i < count; ++i) largest = regions[i].size > largest ? regions[i].size : largest;
  return largest;
}

}  // namespace

const StateRegionTable* SessionGetRegionTable(void) { return &kTable; }
const char* SessionRegionCheckText(void) { return g_check_text; }
uint8_t* SessionProfileBackup(void) { return g_profile_backup; }

uint32_t SessionRegionBytes(const StateRegion* regions, int count) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += regions[i].size;
  return total;
}

// Returns 1 if every region is named, non-empty, inside the bounds and clear of the ones before
// it. It stops at the first problem and describes it in message, which may be null.
int SessionValidateRegions(const StateRegion* regions, int count, uint32_t low, uint32_t high, char* message,
                           int message_size) {
  for (int i = 0; i < count; ++i) {
    const StateRegion& r = regions[i];
    // Comparing the size with the room left avoids a 32-bit wrap in address + size, and the
    // address test before it keeps the subtraction from going below zero. At 0x4FFFFF0 there is
    // room for 0x10 bytes, so a size of 0x11 is rejected.
    if (!r.name || r.size == 0 || r.address < low || r.address >= high || r.size > high - r.address) {
      if (message && message_size > 0) {
        snprintf(message, message_size, "region %d (%s) is empty or outside %08X..%08X", i, r.name ? r.name : "?",
                 low, high);
      }
      return 0;
    }
    for (int j = 0; j < i; ++j) {
      const StateRegion& e = regions[j];
      // Ranges are half-open: one ending at 0x1010 and one starting there do not overlap. Both
      // have passed the bounds test by now, so these sums cannot wrap.
      if (r.address < e.address + e.size && e.address < r.address + r.size) {
        if (message && message_size > 0) snprintf(message, message_size, "regions %s and %s overlap", e.name, r.name);
        return 0;
      }
    }
  }
  return 1;
}

int SessionCheckStateRegions(void) {
  // The first outcome, failure included, is kept for the life of the process, so later calls
  // neither check nor allocate again.
  if (g_check_result >= 0) return g_check_result;
  // Set to failed up front so that each early return below leaves 0 as the remembered result.
  g_check_result = 0;
  // The 2 stands for the seedclock and counters slots, which follow the regions in the hash list.
  const int total = kTable.main_count + kTable.extra_count + 2;
  if (total > kSessionHashSlots) {
    snprintf(g_check_text, sizeof(g_check_text), "Too many state regions (%d, at most %d)", total, kSessionHashSlots);
    return 0;
  }
  if (kTable.layout_size > kSessionLayoutSize) {
    snprintf(g_check_text, sizeof(g_check_text), "Button layout is %u bytes, at most %u", kTable.layout_size,
             kSessionLayoutSize);
    return 0;
  }
  char message[160];
  // The || stops at the first table that fails, so message describes that one.
  if (!SessionValidateRegions(kTable.main, kTable.main_count, kTable.low, kTable.high, message, sizeof(message)) ||
      !SessionValidateRegions(kTable.extra, kTable.extra_count, kTable.low, kTable.high, message, sizeof(message))) {
    snprintf(g_check_text, sizeof(g_check_text), "State regions rejected: %s", message);
    return 0;
  }
  const uint32_t main_largest = LargestRegion(kTable.main, kTable.main_count);
  const uint32_t extra_largest = LargestRegion(kTable.extra, kTable.extra_count);
  g_hash_scratch = static_cast<uint8_t*>(malloc(main_largest > extra_largest ? main_largest : extra_largest));
  g_profile_backup = static_cast<uint8_t*>(malloc(kTable.profile_size));
  g_check_result = g_hash_scratch && g_profile_backup ? 1 : 0;
  g_check_text[0] = 0;
  return g_check_result;
}

// Follows the slot order of SessionHashFrame: main regions, extra regions, then the two computed
// slots. Index kSessionMainRegions is therefore "pads". A negative index gives "?", and whatever
// matches no earlier case is named "counters".
const char* SessionHashName(int index) {
  if (index < 0) return "?";
  if (index < kSessionMainRegions) return kMainRegions[index].name;
  if (index < kSessionMainRegions + kSessionExtraRegions) return kExtraRegions[index - kSessionMainRegions].name;
  if (index == kSessionSeedClockSlot) return "seedclock";
  return "counters";
}
const char* SessionRegionName(int index) { return SessionHashName(index); }

// Copied out first: the guest bytes may sit behind the address translation's window.
uint32_t SessionHashRegion(const StateRegion* region) {
  // The first use runs the check, which allocates the buffer. A region passed in must be no larger
  // than the largest table entry, since that is all the buffer holds.
  if (!g_hash_scratch && !SessionCheckStateRegions()) return 0;
  SessionReadGuest(region->address, g_hash_scratch, region->size);
  return NetplayFnv1a32(kFnv32Basis, g_hash_scratch, region->size);
}

// The buffer must hold SessionRegionBytes of the main table. Regions are packed without gaps:
// "round" is at offset 0, "fightA" at 1 and "frames_a" at 32001.
void SessionReadMainRegions(uint8_t* buffer) {
  for (int i = 0; i < kSessionMainRegions; ++i) {
    SessionReadGuest(kMainRegions[i].address, buffer, kMainRegions[i].size);
    buffer += kMainRegions[i].size;
  }
}

void SessionWriteMainRegions(const uint8_t* buffer) {
  for (int i = 0; i < kSessionMainRegions; ++i) {
    SessionWriteGuest(kMainRegions[i].address, buffer, kMainRegions[i].size);
    buffer += kMainRegions[i].size;
  }
}

// The buffer only grows. Growing may move it, so pointers obtained earlier from SessionScratch or
// SessionCopyMainRegions must not be used afterwards.
int SessionReserveScratch(uint32_t size) {
  if (size > g_scratch_capacity) {
    uint8_t* grown = static_cast<uint8_t*>(realloc(g_scratch, size));
    // A failed realloc leaves the old block valid, so the pointer and capacity are changed only
    // after success.
    if (!grown) return 0;
    g_scratch = grown;
    g_scratch_capacity = size;
  }
  g_scratch_used = size;
  return 1;
}
uint8_t* SessionScratch(void) { return g_scratch; }
uint32_t SessionScratchUsed(void) { return g_scratch_used; }

int SessionCopyMainRegions(uint8_t** out, uint32_t* out_size) {
  const uint32_t total = SessionRegionBytes(kMainRegions, kSessionMainRegions);
  if (!SessionReserveScratch(total ? total : 1)) return 0;
  SessionReadMainRegions(g_scratch);
  // The image stays owned here and lasts until the scratch buffer is next filled or grown; the
  // caller must not free it.
  if (out) *out = g_scratch;
  if (out_size) *out_size = total;
  return 1;
}

int SessionApplyMainRegions(const uint8_t* buffer, uint32_t size) {
  // The image carries no region lengths, so an exact total is the only sign that it fits this
  // table. Nothing is written on a mismatch.
  if (!buffer || size != SessionRegionBytes(kMainRegions, kSessionMainRegions)) return 0;
  SessionWriteMainRegions(buffer);
  return 1;
}

int SessionHashMainRegions(uint32_t* out, int max) {
  const int count = max < kSessionMainRegions ? max : kSessionMainRegions;
  for (int i = 0; i < count; ++i) out[i] = SessionHashRegion(&kMainRegions[i]);
  // The number of hashes written; a negative max skips the loop and gives 0.
  return count > 0 ? count : 0;
}

uint32_t SessionHashProfile(void) {
  // Allocated on first use and then kept. If that fails the function returns 0, and the next call
  // tries again.
  if (!g_profile_hash_buffer) g_profile_hash_buffer = static_cast<uint8_t*>(malloc(kTable.profile_size));
  if (!g_profile_hash_buffer) return 0;
  SessionReadGuest(kGuestProfileAddress, g_profile_hash_buffer, kTable.profile_size);
  return NetplayFnv1a32(kFnv32Basis, g_profile_hash_buffer, kTable.profile_size);
}

// Mixes in whole 32-bit words, not bytes, so the result differs from a bytewise FNV-1a of the same
// data. The order of the values matters, and a count of 0 returns the basis.
uint64_t SessionFoldDigest(const uint32_t* values, int count) {
  uint64_t x = kNetplayDigestBasis;
  for (int i = 0; i < count; ++i) x = (x ^ values[i]) * kFnv64Prime;
  return x;
}

void SessionHashFrame(bool in_fight, const FrameCounters* c, uint32_t* hashes) {
  // Outside a fight the main slots are 0, so differences in those ranges do not show. Two frames
  // compare meaningfully only if both were hashed with the same in_fight.
  for (int i = 0; i < kSessionMainRegions; ++i) hashes[i] = in_fight ? SessionHashRegion(&kMainRegions[i]) : 0;
  for (int j = 0; j < kSessionExtraRegions; ++j) hashes[kSessionMainRegions + j] = SessionHashRegion(&kExtraRegions[j]);
  uint8_t seedclock[12];
  const uint32_t seed_fields[3] = {c->seed_word, c->tick_count, c->system_time_low};
  for (int i = 0; i < 3; ++i) {
    // Bytes are placed lowest first by shifting, so the hash does not depend on the host's byte
    // order: 0x12345678 becomes 78 56 34 12.
    for (int b = 0; b < 4; ++b) seedclock[i * 4 + b] = static_cast<uint8_t>(seed_fields[i] >> (8 * b));
  }
  hashes[kSessionSeedClockSlot] = NetplayFnv1a32(kFnv32Basis, seedclock, sizeof(seedclock));
  uint8_t counters[16];
  for (int b = 0; b < 4; ++b) {
    counters[b] = static_cast<uint8_t>(c->game_rand_calls >> (8 * b));
    counters[4 + b] = static_cast<uint8_t>(c->kernel_calls >> (8 * b));
  }
  // The audio count fills the last 8 of the 16 bytes, after 4 for the game's rand calls and 4 for
  // the kernel calls. Changing this layout changes the hash, so both games must use the same one.
  for (int b = 0; b < 8; ++b) counters[8 + b] = static_cast<uint8_t>(c->audio_frames >> (8 * b));
  hashes[kSessionCountersSlot] = NetplayFnv1a32(kFnv32Basis, counters, sizeof(counters));
}
