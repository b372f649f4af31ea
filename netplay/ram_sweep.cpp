// The RAM sweep's engine: a rotating batch of block hashes a frame, the peer's batches
// compared with ours (or parked until ours exist), and a block's changes as events.
#include <cstdlib>
#include <cstring>

#include "netplay/diag.h"

namespace {

// The peer's hashes are compared with ours by value, so a change to the seed, a multiplier or the
// rotation makes equal memory look different to a program that lacks it.
constexpr uint64_t kSeed = 0x27D4EB2F165667C5ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr int kRotate = 31;
// Masking picks a slot only while kSweepRingSlots is a power of two.
constexpr uint32_t kRingMask = kSweepRingSlots - 1;

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t RotateLeft(uint64_t v, int bits) { return v << bits | v >> (64 - bits); }

// The batch follows from the frame number alone, so two programs with the same setup hash the same
// blocks without agreeing on a position. With 10 blocks and 4 a frame, frames 0 to 3 start at
// blocks 0, 4, 8 and 2, and frame 2 wraps to cover 8, 9, 0 and 1. The product is 64-bit so that a
// high frame number does not wrap before the modulo.
uint32_t FirstBlock(const RamSweep* s, uint32_t frame) {
  return static_cast<uint32_t>(static_cast<uint64_t>(frame) * s->per_frame % s->block_count);
}

uint32_t BlockIndex(const RamSweep* s, uint32_t first, uint32_t i) { return (first + i) % s->block_count; }

}  // namespace

uint32_t NetplaySweepHashBlock(const uint8_t* bytes, uint32_t size) {
  // A block without readable bytes hashes to 0, so it compares equal when the peer reports 0 as
  // well.
  if (!bytes) return 0;
  uint64_t h = size ^ kSeed;
  for (uint32_t at = 0; at + 8 <= size; at += 8) {
    h += Load64(bytes + at) * kPrime2;
    h = RotateLeft(h, kRotate);
    h *= kPrime1;
  }
  // The last steps fold the high bits down, so the 32 bits kept depend on the whole 64-bit state.
  const uint64_t d = (h ^ (h >> 33)) * kPrime2;
  const uint64_t e = d ^ (d >> 29);
  return static_cast<uint32_t>(e ^ (e >> 32));
}

// Clears the record before checking anything, so after a failure state is null and the other calls
// return 0. A sweep already in use must be freed first, because the clearing drops its pointers.
int NetplaySweepInit(RamSweep* s, uint32_t start, uint32_t end, uint32_t block_size, uint32_t per_frame,
                     SweepBlockAccessor accessor) {
  if (!s) return 0;
  memset(s, 0, sizeof(*s));
  if (block_size == 0 || start >= end || (end - start) % block_size != 0) return 0;
  if (per_frame < 1 || per_frame > static_cast<uint32_t>(kSweepMaxBatch)) return 0;
  const uint32_t count = (end - start) / block_size;
  // With fewer blocks than a batch holds, one batch would contain the same block twice.
  if (count < per_frame) return 0;
  s->state = static_cast<uint8_t*>(calloc(count, 1));
  s->change_frame = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
  if (!s->state || !s->change_frame) {
    NetplaySweepFree(s);
    return 0;
  }
  s->start = start;
  s->end = end;
  s->block_size = block_size;
  s->per_frame = per_frame;
  s->block_count = count;
  s->accessor = accessor;
  // Frame 0 is a real frame, so a zeroed slot would pass for its hashes; kSweepNone marks it
  // empty.
  for (int i = 0; i < kSweepRingSlots; ++i) {
    s->own[i].frame = kSweepNone;
    s->parked_slots[i].frame = kSweepNone;
  }
  s->last_hashed = kSweepNone;
  return 1;
}

void NetplaySweepFree(RamSweep* s) {
  if (!s) return;
  free(s->state);
  free(s->change_frame);
  s->state = nullptr;
  s->change_frame = nullptr;
}

// Keeps the hashes in the frame's ring slot, replacing those from kSweepRingSlots frames earlier,
// and returns the batch size. A parked peer batch for this frame can be compared only after this
// call.
int NetplaySweepHashFrame(RamSweep* s, uint32_t frame, uint32_t* out_first, uint32_t* out_hashes) {
  if (!s || !s->state) return 0;
  const uint32_t first = FirstBlock(s, frame);
  SweepOwnSlot& slot = s->own[frame & kRingMask];
  for (uint32_t i = 0; i < s->per_frame; ++i) {
    const uint32_t address = s->start + BlockIndex(s, first, i) * s->block_size;
    const uint8_t* bytes = s->accessor ? s->accessor(address) : nullptr;
    slot.hashes[i] = NetplaySweepHashBlock(bytes, s->block_size);
    if (out_hashes) out_hashes[i] = slot.hashes[i];
  }
  slot.frame = frame;
  s->last_hashed = frame;
  if (out_first) *out_first = first;
  return static_cast<int>(s->per_frame);
}

// Returns the number of events stored. It needs our own hashes of that frame still in the ring;
// otherwise it returns 0 and counts nothing.
int NetplaySweepCompare(RamSweep* s, uint32_t frame, uint32_t first, uint32_t count, const uint32_t* hashes,
                        SweepEvent* events, int max) {
  if (!s || !s->state || !hashes) return 0;
  const SweepOwnSlot& slot = s->own[frame & kRingMask];
  if (slot.frame != frame) return 0;
  // A peer with another range or batch size names different blocks, so its hashes cannot be
  // matched with ours.
  if (first != FirstBlock(s, frame) || count != s->per_frame) {
    ++s->other_batch;
    return 0;
  }
  ++s->compared;
  int produced = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t block = BlockIndex(s, first, j);
    const bool equal = slot.hashes[j] == hashes[j];
    const uint8_t state = s->state[block];
    if ((state == kSweepSame && equal) || (state == kSweepDiffers && !equal)) continue;
    // A first finding of equality is recorded without an event; a first difference does produce
    // one.
    if (state == kSweepUnknown && equal) {
      s->state[block] = kSweepSame;
      s->change_frame[block] = frame;
      continue;
    }
    // A late batch never undoes a newer finding.
    if (state != kSweepUnknown && s->change_frame[block] >= frame) continue;
    // When the array is full the event is dropped but the state still changes, so max must be at
    // least count for a caller to see every change.
    if (events && produced < max) {
      events[produced++] = {s->start + block * s->block_size, frame, equal ? 0u : 1u};
    }
    s->state[block] = equal ? kSweepSame : kSweepDiffers;
    s->change_frame[block] = frame;
  }
  return produced;
}

int NetplaySweepOffer(RamSweep* s, uint32_t frame, uint32_t first, uint32_t count, const uint32_t* hashes,
                      SweepEvent* events, int max) {
  if (!s || !s->state || !hashes) return 0;
  if (s->own[frame & kRingMask].frame == frame) return NetplaySweepCompare(s, frame, first, count, hashes, events, max);
  const bool known = s->last_hashed != kSweepNone;
  const uint32_t last = known ? s->last_hashed : 0;
  // The first test rules out a last above frame, so the subtraction cannot wrap. Staying within
  // one ring length of the last hashed frame gives each waiting frame its own slot, and the count
  // limit keeps the copy inside the slot's array.
  if ((known && last >= frame) || count > static_cast<uint32_t>(kSweepMaxBatch) ||
      frame - last >= static_cast<uint32_t>(kSweepRingSlots)) {
    ++s->too_late;
    return 0;
  }
  SweepParkedSlot& p = s->parked_slots[frame & kRingMask];
  p.frame = frame;
  p.first_block = first;
  p.count = count;
  memcpy(p.hashes, hashes, count * sizeof(uint32_t));
  ++s->parked;
  return 0;
}

int NetplaySweepComparePending(RamSweep* s, uint32_t frame, SweepEvent* events, int max) {
  if (!s || !s->state) return 0;
  SweepParkedSlot& p = s->parked_slots[frame & kRingMask];
  if (p.frame != frame || s->own[frame & kRingMask].frame != frame) return 0;
  SweepParkedSlot copy = p;
  // Emptied before the comparison, so a parked batch is used once.
  p.frame = kSweepNone;
  return NetplaySweepCompare(s, frame, copy.first_block, copy.count, copy.hashes, events, max);
}
