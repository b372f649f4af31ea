// The profile's unlock bytes, read and written in guest memory between game frames.
#include "ui/unlockables.h"

#include "translated/conventions.h"

namespace {

// The game's words: the record pointer, its loaded flag and the costume requirements.
constexpr uint32_t PROFILE_POINTER_ADDRESS = 0x87CFA8;
// Only one byte is read at this address, and only the value 1 counts as loaded.
constexpr uint32_t PROFILE_LOADED_ADDRESS = 0x801A1C;
constexpr uint32_t PROFILE_POINTER_MAX = 0x3FFFFFF;
constexpr uint32_t REQUIREMENT_INDEX_TABLE = 0x6959DC;
constexpr uint32_t REQUIREMENT_TABLE = 0x6E0F08;
constexpr uint32_t REQUIREMENT_INDEX_MAX = 24;
constexpr uint32_t REQUIREMENT_MAX = 64;

// Offsets in the record.
constexpr uint32_t HIDDEN_OFFSET = 11986;
constexpr int HIDDEN_COUNT = 3;
// The costume bytes run from 11992 to 12006, one per character, and the voice bytes follow
// directly at 12007.
constexpr uint32_t COSTUME_OFFSET = 11992;
constexpr int CHARACTER_COUNT = 15;
constexpr uint32_t VOICE_OFFSET = 12007;
constexpr int VOICE_COUNT = 5;
constexpr uint32_t CHARACTER_FLAG_OFFSET = 12024;
// A wipe writes this value, not zero, to every costume byte.
constexpr uint8_t FRESH_COSTUME = 2;

// Set by edits that altered a byte and cleared by OverlayTakeProfileDirty. It is a plain bool
// without a lock, so edits and the take must not overlap.
bool g_profile_dirty = false;

uint8_t* GuestByte(uint32_t guest) { return xbox_GuestPtr(guest); }

// The record's address, or 0 when the game has no profile loaded.
uint32_t ProfileRecord() {
  // Without a guest base there is no memory to read, so this test has to precede the first load.
  if (!g_guest_base) return 0;
  const uint32_t record = xbox_Load32(PROFILE_POINTER_ADDRESS);
  if (record < 1 || record > PROFILE_POINTER_MAX) return 0;
  return *GuestByte(PROFILE_LOADED_ADDRESS) == 1 ? record : 0;
}

// The costume requirement of character i, or 0 when it has none.
uint8_t CostumeRequirement(int i) {
  // The lookup takes two steps: the character picks an index, and the index picks the requirement.
  // For character 3 the index is read at 0x6959DF; an index of 7 then leads to 0x6E0F0F.
  const uint8_t index = *GuestByte(REQUIREMENT_INDEX_TABLE + static_cast<uint32_t>(i));
  if (index > REQUIREMENT_INDEX_MAX) return 0;
  const uint8_t requirement = *GuestByte(REQUIREMENT_TABLE + index);
  // Values outside 1 to 64 also become 0, so callers need just one test for "no requirement".
  return requirement >= 1 && requirement <= REQUIREMENT_MAX ? requirement : 0;
}

// Counts only the bytes that differed, so repeating an unlock returns 0 and leaves the dirty flag
// alone.
int SetBytes(uint32_t at, int count, uint8_t value) {
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t* byte = GuestByte(at + static_cast<uint32_t>(i));
    if (*byte != value) {
      *byte = value;
      ++changed;
    }
  }
  return changed;
}

int MarkChanged(int changed) {
  if (changed > 0) g_profile_dirty = true;
  return changed;
}

}  // namespace

int OverlayGetUnlockStatus(UnlockStatus* out) {
  if (!out) return 0;
  *out = UnlockStatus{};
  const uint32_t record = ProfileRecord();
  if (!record) return 0;
  out->profile_loaded = 1;
  for (int i = 0; i < HIDDEN_COUNT; ++i) out->hidden_unlocked += *GuestByte(record + HIDDEN_OFFSET + i) == 1;
  for (int i = 0; i < VOICE_COUNT; ++i) out->voices_unlocked += *GuestByte(record + VOICE_OFFSET + i) == 1;
  for (int i = 0; i < CHARACTER_COUNT; ++i) {
    const uint8_t requirement = CostumeRequirement(i);
    if (!requirement) continue;
    ++out->costume_characters;
    // A byte above the requirement counts too: with a requirement of 4, both 4 and 5 are complete.
    out->costumes_complete += *GuestByte(record + COSTUME_OFFSET + i) >= requirement;
  }
  return 1;
}

// Returns -1 without a loaded profile, 0 when nothing needed changing, otherwise the number of
// bytes changed. The other edits follow the same convention.
int OverlayUnlockCharacters(void) {
  const uint32_t record = ProfileRecord();
  if (!record) return -1;
  return MarkChanged(SetBytes(record + HIDDEN_OFFSET, HIDDEN_COUNT, 1));
}

int OverlayUnlockCostumes(void) {
  const uint32_t record = ProfileRecord();
  if (!record) return -1;
  int changed = 0;
  for (int i = 0; i < CHARACTER_COUNT; ++i) {
    const uint8_t requirement = CostumeRequirement(i);
    uint8_t* costume = GuestByte(record + COSTUME_OFFSET + i);
    // Costume bytes are only ever raised here; one already past its requirement keeps its value.
    if (requirement && *costume < requirement) {
      *costume = requirement;
      ++changed;
    }
  }
  return MarkChanged(changed);
}

int OverlayUnlockSystemVoices(void) {
  const uint32_t record = ProfileRecord();
  if (!record) return -1;
  // The result adds both ranges, so it can reach 20, while the status counts just the 5 voice
  // bytes.
  return MarkChanged(SetBytes(record + CHARACTER_FLAG_OFFSET, CHARACTER_COUNT, 1) +
                     SetBytes(record + VOICE_OFFSET, VOICE_COUNT, 1));
}

int OverlayWipeUnlockables(void) {
  const uint32_t record = ProfileRecord();
  if (!record) return -1;
  // Characters whose requirement is 1 or 2 still count as complete after a wipe, because their
  // byte becomes 2.
  return MarkChanged(SetBytes(record + HIDDEN_OFFSET, HIDDEN_COUNT, 0) +
                     SetBytes(record + COSTUME_OFFSET, CHARACTER_COUNT, FRESH_COSTUME) +
                     SetBytes(record + CHARACTER_FLAG_OFFSET, CHARACTER_COUNT, 0) +
                     SetBytes(record + VOICE_OFFSET, VOICE_COUNT, 0));
}

bool OverlayTakeProfileDirty(void) {
  const bool dirty = g_profile_dirty;
  g_profile_dirty = false;
  return dirty;
}
