// Colour conversion of decoded pictures: through the game's own colour tables when it
// has valid ones in memory, else BT.601.
#include <cstring>

#include "movie/movie_player.h"
#include "movie/mpeg1.h"
#include "translated/conventions.h"

namespace {

// The game's colour set-up in guest memory.
constexpr uint32_t kModeWordAddress = 0x105663C;
constexpr uint32_t kSelectorAddress = 0x105666C;
constexpr uint32_t kTableAddress = 0x1056674;
// Modes that convert through the tables; mode 17 only with selector 1.
constexpr uint32_t kTableModes[] = {33, 49, 65, 4097};
constexpr uint32_t kSelectedMode = 17;
constexpr uint32_t kSelectorTables = 1;
// The tables must end at or below guest 64 MiB.
constexpr uint32_t kTableLowest = 0x10000;
constexpr uint32_t kTableHighest = 0x3FFE800;
// Three tables of 256 entries, four signed 16-bit values an entry: Y, Cb, Cr.
constexpr int kTableEntries = 256;
constexpr int kEntryValues = 4;
constexpr uint32_t kTableBytes = kTableEntries * kEntryValues * sizeof(int16_t);
// The fourth value of the first Y entry and of the first Cb entry mark valid tables.
constexpr int16_t kYSentinel = 0x3FC0;
constexpr int16_t kCbSentinel = 0;
constexpr int kTableShift = 6;

const uint8_t* GuestBytes(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(g_guest_base + address));
}

uint32_t GuestWord(uint32_t address) {
  uint32_t v;
  memcpy(&v, GuestBytes(address), sizeof v);
  return v;
}

struct GameTables {
  int16_t y[kTableEntries][kEntryValues];
  int16_t cb[kTableEntries][kEntryValues];
  int16_t cr[kTableEntries][kEntryValues];
};

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void ConvertWithTables(const GameTables& t, const Mpeg1Frame* f, uint8_t* out, int pitch) {
  for (int i = 0; i < f->height; ++i) {
    const uint8_t* y_row = f->y.data + i * f->y.width;
    const uint8_t* cb_row = f->cb.data + (i / 2) * f->cb.width;
    const uint8_t* cr_row = f->cr.data + (i / 2) * f->cr.width;
    uint8_t* o = out + static_cast<int64_t>(i) * pitch;
    for (int j = 0; j < f->width; ++j, o += 4) {
      const int16_t* y = t.y[y_row[j]];
      const int16_t* cb = t.cb[cb_row[j / 2]];
      const int16_t* cr = t.cr[cr_row[j / 2]];
      for (int k = 0; k < 3; ++k) o[k] = Clamp255((y[k] + cb[k] + cr[k]) >> kTableShift);
      o[3] = 255;
    }
  }
}

// The guest address of the game's tables when they are to be used, else 0. The
// address is read once: the game may change it while a picture converts.
uint32_t UsableTables(void) {
  if (!g_guest_base) return 0;
  const uint32_t mode = GuestWord(kModeWordAddress);
  bool mode_ok = mode == kSelectedMode && GuestWord(kSelectorAddress) == kSelectorTables;
  for (uint32_t m : kTableModes) mode_ok = mode_ok || mode == m;
  if (!mode_ok) return 0;
  const uint32_t t = GuestWord(kTableAddress);
  if (t < kTableLowest || t > kTableHighest) return 0;
  int16_t y3, cb3;
  memcpy(&y3, GuestBytes(t + 3 * sizeof(int16_t)), sizeof y3);
  memcpy(&cb3, GuestBytes(t + kTableBytes + 3 * sizeof(int16_t)), sizeof cb3);
  return y3 == kYSentinel && cb3 == kCbSentinel ? t : 0;
}

}  // namespace

bool MovieGameTablesUsable(void) { return UsableTables() != 0; }

void MovieConvertFrame(const Mpeg1Frame* frame, uint8_t* out, int pitch) {
  const uint32_t t = UsableTables();
  if (!t) {
    Mpeg1FrameToBgra(frame, out, pitch);
    return;
  }
  // A copy per picture, so one picture sees one set of tables.
  static thread_local GameTables tables;
  memcpy(&tables, GuestBytes(t), sizeof tables);
  ConvertWithTables(tables, frame, out, pitch);
}
