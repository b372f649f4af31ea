// What online play knows of the game: the screens, the battle type, the pad records,
// the button layouts and the profile, all through plain guest byte copies.
#include <cstring>

#include "netplay/protocol.h"
#include "netplay/session.h"
#include "runtime/runtime.h"

namespace {

// Reads fixed guest addresses to tell which screen the game is on, and copies pads, button layouts
// and the profile in and out through SessionReadGuest and SessionWriteGuest. The mode and
// sub-screen bytes drive the tests for character select, fight and having left versus, and
// SessionGuestScreenKey packs the same facts into one word. SessionReadyAtCharacterSelect and
// SessionGuestLeftVersus keep counts between calls, so their answers depend on how often they are
// polled, and each has a reset function.
constexpr uint32_t kMode = 0x878392;
constexpr uint32_t kSubScreen = 0x878391;
constexpr uint32_t kMirrorByte = 0x878390;
constexpr uint32_t kSelectA = 0x852F9F;
constexpr uint32_t kSelectB = 0x85300F;
constexpr uint32_t kFightMarker = 0x852F45;
constexpr uint32_t kRound = 0x8783C8;
constexpr uint32_t kLeavingFlag = 0x806458;
constexpr uint32_t kTagFlag = 0x87D49D;
constexpr uint32_t kPauseByte = 0x80B55F;
constexpr uint32_t kPosedA = 0x875C5C;
constexpr uint32_t kPosedB = 0x87645C;
constexpr uint8_t kModeVersus = 5;
constexpr uint8_t kSubFight = 0;
constexpr uint8_t kSubLeaving = 1;
constexpr uint8_t kSubSelect = 2;
constexpr uint8_t kSubKeeps = 3;
constexpr uint32_t kLayoutBase = 0x7FEAFE;
constexpr uint32_t kLayoutByteBase = 0x7FEB0E;
constexpr uint32_t kLayoutStride = 20;
constexpr uint32_t kKeptBytesOffset = 61978;  // two bytes the running game keeps its own
// Offsets from the profile's start. From the base 0x7EF8E0 that SessionHashProfile reads, 62002
// lands on 0x7FEB12, which is kLayoutBase plus one stride, so both routes reach the layout of port
// 1.
constexpr uint32_t kPort1LayoutOffset = 62002;
constexpr uint32_t kPort1LayoutByteOffset = 62018;
constexpr uint32_t kHiddenFlagsOffset = 73938;
constexpr uint32_t kCostumesOffset = 73944;
constexpr int kCharacters = 15;
constexpr uint32_t kCharacterIds = 0x6959DC;
constexpr uint32_t kCostumeRanks = 0x6E0F08;
constexpr uint8_t kLastCharacterId = 24;
constexpr uint8_t kMaxRank = 64;

uint32_t g_ready_count;
// The file call total at the last poll that was not ready; a different total means files were read
// since.
uint32_t g_kept_file_calls;
uint32_t g_undecided_calls;

uint8_t Byte(uint32_t guest) {
  uint8_t v;
  SessionReadGuest(guest, &v, 1);
  return v;
}
uint32_t Word(uint32_t guest) {
  uint8_t b[4];
  SessionReadGuest(guest, b, 4);
  return LoadLe32(b);
}

}  // namespace

int SessionGuestAtCharacterSelect(void) {
  return Byte(kMode) == kModeVersus && Byte(kSubScreen) == kSubSelect && Byte(kSelectA) == 1 && Byte(kSelectB) == 1;
}

int SessionGuestPosed(void) { return Word(kPosedA) != 0 && Word(kPosedB) != 0; }

// Sub-screen 0 alone does not prove a fight: the marker byte must be 0xFF or the round byte
// nonzero as well.
int SessionGuestInFight(void) {
  return Byte(kMode) == kModeVersus && Byte(kSubScreen) == kSubFight && !SessionGuestAtCharacterSelect() &&
         (Byte(kFightMarker) == 0xFF || Byte(kRound) != 0);
}

int SessionGuestTagBattle(void) { return Byte(kTagFlag) != 0; }

// Returns 1 once versus is over. Clear cases are answered at once, and a sub-screen that fits none
// of them is only counted, so a brief transition is not mistaken for leaving.
int SessionGuestLeftVersus(void) {
  if (Byte(kMode) != kModeVersus) return 1;
  if (SessionGuestInFight() || SessionGuestAtCharacterSelect()) {
    g_undecided_calls = 0;
    return 0;
  }
  const uint8_t sub = Byte(kSubScreen);
  if (sub == kSubLeaving) return 1;
  // Character select with both select bytes at 1 was answered above, so the flag matters only
  // while that screen is not fully up.
  if (sub == kSubSelect && Byte(kLeavingFlag) != 0) return 1;
  if (sub == kSubKeeps) {
    g_undecided_calls = 0;
    return 0;
  }
  // Incremented before the comparison: with a limit of 3, the fourth undecided call in a row would
  // be the first to return 1.
  return ++g_undecided_calls > kLeftVersusUndecidedCalls;
}

void SessionResetLeftVersusCounter(void) { g_undecided_calls = 0; }

// Gives -1 while the pause byte is zero, otherwise the low bit of the mirror byte as side 0 or 1.
int SessionGuestMirrorSide(void) {
  if (Byte(kPauseByte) == 0) return -1;
  return Byte(kMirrorByte) & 1;
}

uint32_t SessionGuestScreenKey(void) {
  const int fight = SessionGuestInFight();
  // Mode sits in bits 24 to 31 and the sub-screen in bits 16 to 23, with flags below. Character
  // select with the leaving flag clear gives 0x05020002, a fight gives 0x05000001.
  uint32_t key = static_cast<uint32_t>(Byte(kMode)) << 24 | static_cast<uint32_t>(Byte(kSubScreen)) << 16;
  // Left out during a fight, so a change of this byte there does not alter the key.
  if (!fight && Byte(kLeavingFlag) != 0) key |= 1u << 8;
  if (SessionGuestAtCharacterSelect()) key |= 1u << 1;
  if (fight) key |= 1u;
  return key;
}

// Ten calls in a row at the posed character select with no file call in between: the
// game has finished streaming the characters.
int SessionReadyAtCharacterSelect(void) {
  const uint32_t calls = xbox_FileCallCount();
  if (SessionGuestAtCharacterSelect() && SessionGuestPosed() && calls == g_kept_file_calls) {
    // Capped at the limit, so a long wait at the screen stays ready and the count cannot wrap.
    if (g_ready_count < kReadyCalls) ++g_ready_count;
    return g_ready_count >= kReadyCalls;
  }
  // The current total becomes the new reference. Without this, a single file call would keep every
  // later poll from matching.
  g_kept_file_calls = calls;
  g_ready_count = 0;
  return 0;
}

// Only the run is cleared. The file call total is kept, so with no new file call the next poll at
// the posed screen counts as 1.
void SessionResetReadiness(void) { g_ready_count = 0; }

void SessionReadGuestPad(int port, XboxPadState* out) {
  uint8_t b[kReplayPadBytes];
  SessionReadGuest(kGuestPadState + kGuestPadStride * port, b, sizeof(b));
  SessionDecodePad(b, out);
}

void SessionWriteGuestPad(int port, const XboxPadState* pad, uint32_t packet_number) {
  uint8_t packet[4];
  StoreLe32(packet, packet_number);
  SessionWriteGuest(kGuestPadPacket + kGuestPadStride * port, packet, 4);
  uint8_t b[kReplayPadBytes];
  SessionEncodePad(pad, b);
  SessionWriteGuest(kGuestPadState + kGuestPadStride * port, b, sizeof(b));
}

// Zeroes the pad state only; the packet number that SessionWriteGuestPad stores apart from it
// stays as it was.
void SessionClearGuestPad(int port) {
  const uint8_t zeros[kReplayPadBytes] = {};
  SessionWriteGuest(kGuestPadState + kGuestPadStride * port, zeros, sizeof(zeros));
}

void SessionResetGuestPadArea(void) {
  const uint8_t zeros[kGuestPadAreaSize] = {};
  SessionWriteGuest(kGuestPadArea, zeros, sizeof(zeros));
}

void SessionMarkPadsConnected(uint32_t mask) { xbox_RewriteGamePortTable(mask); }

// Each port has a 20-byte record with the layout at its start and the single byte at offset 16, so
// port 1 is read from 0x7FEB12 and 0x7FEB22.
void SessionGetButtonLayout(int port, uint8_t* out, uint8_t* out_byte) {
  SessionReadGuest(kLayoutBase + kLayoutStride * port, out, kSessionLayoutSize);
  SessionReadGuest(kLayoutByteBase + kLayoutStride * port, out_byte, 1);
}

void SessionCopyProfileOut(uint8_t* out) { SessionReadGuest(kGuestProfile, out, kSessionProfileSize); }
void SessionCopyProfileIn(const uint8_t* profile) { SessionWriteGuest(kGuestProfile, profile, kSessionProfileSize); }

// The whole profile goes in first and the small writes after it, or the copy would overwrite them.
// The two kept bytes must be read before that copy, while the game's own values are still there.
// Port 1 ends up with the layout passed in, not the one inside the profile.
void SessionWriteProfile(const uint8_t* profile, const uint8_t* layout, uint8_t layout_byte) {
  uint8_t kept[2];
  SessionReadGuest(kGuestProfile + kKeptBytesOffset, kept, 2);
  SessionWriteGuest(kGuestProfile, profile, kSessionProfileSize);
  SessionWriteGuest(kGuestProfile + kKeptBytesOffset, kept, 2);
  SessionWriteGuest(kGuestProfile + kPort1LayoutOffset, layout, kSessionLayoutSize);
  SessionWriteGuest(kGuestProfile + kPort1LayoutByteOffset, &layout_byte, 1);
}

// Changes the caller's copy, not guest memory; the guest is read only for the character ids and
// costume ranks.
void SessionUnlockProfile(uint8_t* copy) {
  memset(copy + kHiddenFlagsOffset, 1, 3);
  for (int i = 0; i < kCharacters; ++i) {
    const uint8_t c = Byte(kCharacterIds + i);
    // The id indexes the rank table below, so a value above 24 is skipped instead of reading past
    // the known characters.
    if (c > kLastCharacterId) continue;
    const uint8_t r = Byte(kCostumeRanks + c);
    // The rank is looked up by character id but stored by position i. It only ever raises an
    // entry: rank 4 turns a stored 2 into 4 and leaves a 6 alone, while ranks of 0 or above 64 are
    // ignored.
    if (r >= 1 && r <= kMaxRank && copy[kCostumesOffset + i] < r) copy[kCostumesOffset + i] = r;
  }
}

uint32_t SessionFindSeedWord(void) { return xbox_GuestRandSeedAddress(); }
void SessionReseedFiberRand(uint32_t seed) { xbox_SeedFiberRandStates(seed); }
