// The start block ("QRVNPRM1") and the replay file ("QRVNREP1"), byte for byte,
// little-endian; readers refuse any other profile length or region total.
#include <cstdlib>
#include <cstring>

#include "netplay/protocol.h"
#include "netplay/session.h"

namespace {

constexpr char kStartMagic[8] = {'Q', 'R', 'V', 'N', 'P', 'R', 'M', '1'};
constexpr char kReplayMagic[8] = {'Q', 'R', 'V', 'N', 'R', 'E', 'P', '1'};
// Magic 8, seed 4, tick base 4, three 64-bit clocks 24, profile length 4, layout 16, layout byte 1
// and region total 4 make 65.
constexpr uint32_t kStartFixedBytes = 65;  // the block without profile and regions
// Two pads of 18 bytes and a digest of 8; the frame's region hashes come after them.
constexpr uint32_t kFrameFixedBytes = 44;  // two pads and the digest

void Put32(uint8_t* p, uint32_t v) { StoreLe32(p, v); }
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return LoadLe32(p); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

bool ReadExact(FILE* file, void* out, size_t size) { return fread(out, 1, size, file) == size; }

bool ReadU32(FILE* file, uint32_t* out) {
  uint8_t b[4];
  if (!ReadExact(file, b, 4)) return false;
  *out = Get32(b);
  return true;
}

}  // namespace

// Bytes 0 and 1 hold the buttons, 2 to 9 the analog values and 10 to 17 the four sticks. Writing
// field by field keeps struct padding and the host's byte order out of the format.
void SessionEncodePad(const XboxPadState* pad, uint8_t* p) {
  p[0] = static_cast<uint8_t>(pad->buttons);
  p[1] = static_cast<uint8_t>(pad->buttons >> 8);
  memcpy(p + 2, pad->analog, 8);
  const int16_t sticks[4] = {pad->lx, pad->ly, pad->rx, pad->ry};
  for (int i = 0; i < 4; ++i) {
    p[10 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(sticks[i]));
    p[11 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(sticks[i]) >> 8);
  }
}

void SessionDecodePad(const uint8_t* p, XboxPadState* pad) {
  pad->buttons = static_cast<uint16_t>(p[0] | p[1] << 8);
  memcpy(pad->analog, p + 2, 8);
  int16_t sticks[4];
  // The two bytes are joined as an unsigned 16-bit value and only then made signed, so FF FF reads
  // back as -1.
  for (int i = 0; i < 4; ++i) sticks[i] = static_cast<int16_t>(static_cast<uint16_t>(p[10 + 2 * i] | p[11 + 2 * i] << 8));
  pad->lx = sticks[0];
  pad->ly = sticks[1];
  pad->rx = sticks[2];
  pad->ry = sticks[3];
}

// Makes deep copies of both buffers before it touches out, so running out of memory returns 0 with
// out unchanged. The old buffers of out are freed, so out must be zeroed or hold buffers from
// malloc.
int SessionCopyStartParams(StartParams* out, const StartParams* in) {
  // At least one byte is requested, because malloc may answer null for size 0 and that would look
  // like a failure.
  uint8_t* profile = static_cast<uint8_t*>(malloc(in->profile_length ? in->profile_length : 1));
  uint8_t* regions = static_cast<uint8_t*>(malloc(in->region_bytes ? in->region_bytes : 1));
  if (!profile || !regions) {
    free(profile);
    free(regions);
    return 0;
  }
  if (in->profile_length) memcpy(profile, in->profile, in->profile_length);
  if (in->region_bytes) memcpy(regions, in->regions, in->region_bytes);
  SessionFreeStartParams(out);
  *out = *in;
  // The struct copy brought over the pointers of in; replacing them leaves each record the owner
  // of its own buffers.
  out->profile = profile;
  out->regions = regions;
  return 1;
}

// Clears pointers and lengths after freeing, so a second call does no harm; the scalar fields keep
// their values.
void SessionFreeStartParams(StartParams* params) {
  free(params->profile);
  free(params->regions);
  params->profile = nullptr;
  params->regions = nullptr;
  params->profile_length = 0;
  params->region_bytes = 0;
}

uint32_t ReplayStartBlockSize(uint32_t profile_length, uint32_t region_bytes) {
  return kStartFixedBytes + profile_length + region_bytes;
}

// Returns the bytes written, or 0 when the buffer is missing or too small. Everything after the
// profile moves by its length: with 74056 profile bytes the layout starts at 74100, the layout
// byte is at 74116, the region total at 74117 and the regions at 74121.
uint32_t ReplayWriteStartBlock(const StartParams* s, uint8_t* buffer, uint32_t size) {
  const uint32_t total = ReplayStartBlockSize(s->profile_length, s->region_bytes);
  if (!buffer || size < total) return 0;
  const uint32_t l = s->profile_length;
  memcpy(buffer, kStartMagic, 8);
  Put32(buffer + 8, s->seed);
  Put32(buffer + 12, s->tick_base);
  Put64(buffer + 16, s->counter_base);
  Put64(buffer + 24, s->filetime_base);
  Put64(buffer + 32, s->audio_clock_base);
  Put32(buffer + 40, l);
  if (l) memcpy(buffer + 44, s->profile, l);
  memcpy(buffer + 44 + l, s->layout, kSessionLayoutSize);
  buffer[60 + l] = s->layout_byte;
  Put32(buffer + 61 + l, s->region_bytes);
  if (s->region_bytes) memcpy(buffer + 65 + l, s->regions, s->region_bytes);
  return total;
}

int ReplayReadStartBlock(StartParams* out, const uint8_t* block, uint32_t size, uint32_t expected_profile,
                         uint32_t expected_regions) {
  // The size is compared first, because the later tests read at offsets that exist only in a block
  // of the expected length.
  if (!block || size != ReplayStartBlockSize(expected_profile, expected_regions) || memcmp(block, kStartMagic, 8) ||
      Get32(block + 40) != expected_profile || Get32(block + 61 + expected_profile) != expected_regions) {
    return 0;
  }
  const uint32_t l = expected_profile;
  StartParams parsed = {};
  parsed.seed = Get32(block + 8);
  parsed.tick_base = Get32(block + 12);
  parsed.counter_base = Get64(block + 16);
  parsed.filetime_base = Get64(block + 24);
  parsed.audio_clock_base = Get64(block + 32);
  parsed.profile_length = l;
  // The parsed record only borrows its buffers from the block, so it must not be freed.
  // SessionCopyStartParams reads through these pointers and gives out its own copies, and the
  // caller may then release the block.
  parsed.profile = const_cast<uint8_t*>(block + 44);
  memcpy(parsed.layout, block + 44 + l, kSessionLayoutSize);
  parsed.layout_byte = block[60 + l];
  parsed.region_bytes = expected_regions;
  parsed.regions = const_cast<uint8_t*>(block + 65 + l);
  return SessionCopyStartParams(out, &parsed);
}

int ReplayWriteU32(FILE* file, uint32_t value) {
  uint8_t b[4];
  Put32(b, value);
  return fwrite(b, 1, 4, file) == 4;
}

int ReplayWritePad(FILE* file, const XboxPadState* pad) {
  uint8_t b[kReplayPadBytes];
  SessionEncodePad(pad, b);
  return fwrite(b, 1, sizeof(b), file) == sizeof(b);
}

// Writes header, start block, hash and frame counts, then one entry per frame. The first failed
// write stops the rest and returns 0, which can leave a partial file behind.
int ReplayWriteFile(FILE* file, const ReplayFile* r) {
  if (!file || !r) return 0;
  const uint32_t block_size = ReplayStartBlockSize(r->start.profile_length, r->start.region_bytes);
  uint8_t* block = static_cast<uint8_t*>(malloc(block_size));
  if (!block) return 0;
  ReplayWriteStartBlock(&r->start, block, block_size);
  bool ok = fwrite(kReplayMagic, 1, 8, file) == 8 && ReplayWriteU32(file, kReplayVersion) &&
            ReplayWriteU32(file, r->build_id) && ReplayWriteU32(file, r->role) && ReplayWriteU32(file, r->battle) &&
            ReplayWriteU32(file, block_size) && fwrite(block, 1, block_size, file) == block_size &&
            ReplayWriteU32(file, r->hashes_per_frame) && ReplayWriteU32(file, r->frame_count);
  free(block);
  for (uint32_t f = 0; ok && f < r->frame_count; ++f) {
    uint8_t digest[8];
    Put64(digest, r->digests[f]);
    // Pads lie two to a frame with port 0 first, so frame 3 takes entries 6 and 7.
    ok = ReplayWritePad(file, &r->pads[2 * f]) && ReplayWritePad(file, &r->pads[2 * f + 1]) &&
         fwrite(digest, 1, 8, file) == 8;
    for (uint32_t h = 0; ok && h < r->hashes_per_frame; ++h) {
      // Hashes form one flat array; with 62 a frame, hash 5 of frame 3 is entry 191.
      ok = ReplayWriteU32(file, r->hashes[static_cast<size_t>(f) * r->hashes_per_frame + h]);
    }
  }
  return ok;
}

void ReplayFree(ReplayFile* replay) {
  SessionFreeStartParams(&replay->start);
  free(replay->pads);
  free(replay->digests);
  free(replay->hashes);
  *replay = {};
}

// Returns null on success, else a fixed text that the caller must not free. The old contents of
// out are freed at the start, so out must be zeroed or hold a loaded replay, and after a failure
// it is empty.
const char* ReplayReadFile(FILE* file, ReplayFile* out, uint32_t expected_profile, uint32_t expected_regions,
                           uint32_t expected_hashes) {
  ReplayFree(out);
  if (!file) return "cannot open the replay file";
  // Magic, version, build id, role and battle, 24 bytes in all; the block size is read separately
  // and completes the 28-byte header.
  uint8_t header[24];
  if (!ReadExact(file, header, sizeof(header))) return "replay file is truncated";
  if (memcmp(header, kReplayMagic, 8)) return "not a QRVNE replay file";
  if (Get32(header + 8) != kReplayVersion) return "unsupported replay version";
  uint32_t block_size = 0;
  if (!ReadU32(file, &block_size)) return "replay file is truncated";
  // Checked before the allocation, so the file's own number never decides how much memory is
  // requested.
  if (block_size != ReplayStartBlockSize(expected_profile, expected_regions)) {
    return "replay was recorded with different state regions";
  }
  uint8_t* block = static_cast<uint8_t*>(malloc(block_size));
  if (!block) return "out of memory";
  if (!ReadExact(file, block, block_size)) {
    free(block);
    return "replay file is truncated";
  }
  ReplayFile r = {};
  const int parsed = ReplayReadStartBlock(&r.start, block, block_size, expected_profile, expected_regions);
  free(block);
  if (!parsed) return "replay start parameters are damaged";
  // From here r owns memory, so a failure is noted instead of returned, the later steps are
  // skipped and one place at the end frees everything.
  const char* failure = nullptr;
  uint32_t hashes = 0, frames = 0;
  if (!ReadU32(file, &hashes) || !ReadU32(file, &frames)) {
    failure = "replay file is truncated";
  } else if (hashes != expected_hashes) {
    failure = "replay was recorded with different state regions";
  } else if (frames == 0 || frames > kReplayMaxFrames) {
    failure = "replay has no frames";
  }
  if (!failure) {
    r.pads = static_cast<XboxPadState*>(malloc(sizeof(XboxPadState) * 2 * frames));
    r.digests = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * frames));
    // The extra element keeps the request above zero bytes when no hashes are expected.
    r.hashes = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (static_cast<size_t>(frames) * hashes + 1)));
    if (!r.pads || !r.digests || !r.hashes) failure = "out of memory";
  }
  // With 62 hashes an entry is 44 + 248 = 292 bytes, read in one piece and then decoded.
  const size_t entry_size = kFrameFixedBytes + 4u * hashes;
  uint8_t* entry = failure ? nullptr : static_cast<uint8_t*>(malloc(entry_size));
  if (!failure && !entry) failure = "out of memory";
  for (uint32_t f = 0; !failure && f < frames; ++f) {
    if (!ReadExact(file, entry, entry_size)) {
      failure = "replay file is truncated";
      break;
    }
    SessionDecodePad(entry, &r.pads[2 * f]);
    SessionDecodePad(entry + kReplayPadBytes, &r.pads[2 * f + 1]);
    r.digests[f] = Get64(entry + 2 * kReplayPadBytes);
    for (uint32_t h = 0; h < hashes; ++h) r.hashes[static_cast<size_t>(f) * hashes + h] = Get32(entry + 44 + 4 * h);
  }
  free(entry);
  if (failure) {
    // Frees whichever arrays were allocated; the others are still null, which free ignores.
    ReplayFree(&r);
    return failure;
  }
  // Build id, role and battle are handed on unchecked, so comparing them with the running program
  // is left to the caller.
  r.build_id = Get32(header + 12);
  r.role = Get32(header + 16);
  r.battle = Get32(header + 20);
  r.hashes_per_frame = hashes;
  r.frame_count = frames;
  *out = r;
  return nullptr;
}
