// Render-target selection: the main guest target or the slot of the current colour
// offset, with sizes from a small table of surfaces seen before.
#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"

namespace {

// Decides whether drawing goes to the main target or to an off-screen slot, and how large that
// slot is. The selection reads pitch, colour offset and clip from the shared `g_pgraph` state and
// compares the offset with the remembered surface addresses. Sizes come from a small table filled
// from surface clips and from the linear textures bound to the stages. The same table answers
// target size queries, and the main buffers noted during selection let a texture be recognised as
// a framebuffer.
constexpr uint32_t kSizeEntries = 32;
constexpr uint32_t kMainBufferCapacity = 4;
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 2048;
constexpr uint32_t kFullScreenWidth = 512;
constexpr uint32_t kZetaOffsetWord = 0x0214 / 4;

struct SizeEntry {
  uint32_t address;
  uint32_t size;  // width << 16 | height
};

// All zero means nothing seen yet. `ring_index` is the entry the next new address overwrites,
// while `mains` only fills up and holds masked addresses.
struct TargetBook {
  SizeEntry sizes[kSizeEntries];
  uint32_t ring_index;
  uint32_t mains[kMainBufferCapacity];
  uint32_t main_count;
  uint32_t current_main;
  uint32_t last_main_depth;
};
TargetBook g_targets;

bool InSideRange(uint32_t v) { return v >= kMinSide && v <= kMaxSide; }

void Clip(uint32_t* x, uint32_t* width, uint32_t* y, uint32_t* height) {
  *x = g_pgraph.surface_clip_horizontal & 0xFFFF;
  *width = g_pgraph.surface_clip_horizontal >> 16;
  *y = g_pgraph.surface_clip_vertical & 0xFFFF;
  *height = g_pgraph.surface_clip_vertical >> 16;
}

bool InSurfaceSet(uint32_t address) {
  const SurfaceAddressSet* set = xbox_GetSurfaceAddressSet();
  // The count is capped so that a larger one cannot lead the loop past the end of the array.
  const uint32_t n = set->count < SURFACE_ADDRESS_CAPACITY ? set->count : SURFACE_ADDRESS_CAPACITY;
  for (uint32_t i = 0; i < n; ++i) {
    if (set->addresses[i] == address) return true;
  }
  return false;
}

}  // namespace

bool xbox_IsLinearColourFormat(uint32_t f) {
  switch (f) {
    case 0x10: case 0x11: case 0x12: case 0x1D: case 0x1E: case 0x2A: case 0x2B: case 0x2C: case 0x2D:
    case 0x65: case 0x66:
      return true;
    default:
      return false;
  }
}

// Keeps one entry per address: a known address is updated in place, a new one takes the next ring
// position, so the 33rd distinct address replaces the first. Updating does not renew an entry's
// place in the ring.
void xbox_PgraphRecordSurfaceSize(uint32_t address, uint32_t width, uint32_t height) {
  const uint32_t size = (width << 16) | (height & 0xFFFF);
  for (SizeEntry& e : g_targets.sizes) {
    if (e.address == address) {
      e.size = size;
      return;
    }
  }
  g_targets.sizes[g_targets.ring_index] = SizeEntry{address, size};
  g_targets.ring_index = (g_targets.ring_index + 1) % kSizeEntries;
}

// A clip that starts at the origin is taken as the full surface and recorded, so this query also
// changes the table. A clip that starts elsewhere covers only part of a surface: x 64, width 256,
// y 32, height 128 needs at least 320 by 160, and a recorded size that large is preferred over
// that far edge.
void xbox_PgraphTargetSize(uint32_t* width, uint32_t* height) {
  const uint32_t c = g_pgraph.surface_colour_offset;
  uint32_t x, cw, y, ch;
  Clip(&x, &cw, &y, &ch);
  if (x != 0 || y != 0) {
    if (!xbox_PgraphFindSurfaceSize(c, x + cw, y + ch, width, height)) {
      *width = x + cw;
      *height = y + ch;
    }
    return;
  }
  // An empty clip is not recorded, as it would overwrite a useful size with zero.
  if (cw != 0 && ch != 0) xbox_PgraphRecordSurfaceSize(c, cw, ch);
  *width = cw;
  *height = ch;
}

// Returns false and leaves both outputs untouched when the address is unknown or its recorded size
// is below the minimum.
bool xbox_PgraphFindSurfaceSize(uint32_t address, uint32_t min_width, uint32_t min_height, uint32_t* width,
                                uint32_t* height) {
  for (const SizeEntry& e : g_targets.sizes) {
    if (e.address == address && (e.size >> 16) >= min_width && (e.size & 0xFFFF) >= min_height) {
      *width = e.size >> 16;
      *height = e.size & 0xFFFF;
      return true;
    }
  }
  return false;
}

// Learns sizes from textures, since a surface sampled now may be drawn to under a partial clip. An
// `image_rect` of 0x028001E0 records 640 by 480.
void xbox_PgraphRecordStageSizes(void) {
  for (const PgraphTextureStage& t : g_pgraph.texture_stages) {
    if (!t.enabled || t.offset == 0 || t.image_rect == 0) continue;
    if (!xbox_IsLinearColourFormat((t.format >> 8) & 0x7F)) continue;
    const uint32_t w = t.image_rect >> 16;
    const uint32_t h = t.image_rect & 0xFFFF;
    if (InSideRange(w) && InSideRange(h)) xbox_PgraphRecordSurfaceSize(t.offset, w, h);
  }
}

// Expects an address already masked with `NV2A_ADDRESS_MASK`, the form in which the list stores
// them.
bool xbox_PgraphIsMainBuffer(uint32_t address) {
  for (uint32_t i = 0; i < g_targets.main_count; ++i) {
    if (g_targets.mains[i] == address) return true;
  }
  return false;
}

bool xbox_PgraphIsFramebufferTexture(uint32_t texture_address) {
  const uint32_t a = texture_address & NV2A_ADDRESS_MASK;
  if (a == 0) return false;
  const uint32_t c = g_pgraph.surface_colour_offset & NV2A_ADDRESS_MASK;
  return (c != 0 && a == c) || xbox_PgraphIsMainBuffer(a);
}

uint32_t xbox_PgraphCurrentMainBuffer(void) { return g_targets.current_main; }
uint32_t xbox_PgraphMainBufferCount(void) { return g_targets.main_count; }
void xbox_PgraphForgetTargets(void) { g_targets = TargetBook{}; }

void xbox_PgraphSelectRenderTarget(void) {
  const PgraphState& s = g_pgraph;
  // The pitch is in bytes; at four bytes a pixel this is the width in pixels.
  const uint32_t p = s.surface_pitch >> 2;
  if ((p & 0x3FF0) == 0) return;         // below 64 bytes
  if ((p & 0x3FFF) > kMaxSide) return;  // wider than any surface
  const uint32_t pw = p & 0x3FFF;
  const uint32_t c = s.surface_colour_offset;
  const bool remembered = xbox_GetSurfaceAddressSet()->count != 0;
  if (remembered && InSurfaceSet(c)) {
    // Has to come before the size query, which may look up an entry recorded here.
    xbox_PgraphRecordStageSizes();
    uint32_t w, h;
    xbox_PgraphTargetSize(&w, &h);
    // An unusable clip falls back to the pitch width, and an unusable height to the width, giving
    // a square slot.
    if (!InSideRange(w)) w = pw;
    if (!InSideRange(h)) h = w;
    const uint32_t tw = HostGetGuestTargetWidth();
    const uint32_t th = HostGetGuestTargetHeight();
    if (w >= kFullScreenWidth) {
      w = tw;  // a full-screen off-screen surface draws at the internal resolution
      h = th;
    }
    const uint32_t zeta = s.method_values[kZetaOffsetWord];
    // The slot shares the main depth only when it uses the depth offset last seen with a main
    // target and has exactly that target's size.
    HostSetSlotsUseMainDepth(g_targets.last_main_depth != 0 && g_targets.last_main_depth == zeta && w == tw &&
                             h == th);
    HostBindRenderTargetSlot(c, w, h);
    return;
  }
  if (remembered) {
    g_targets.last_main_depth = s.method_values[kZetaOffsetWord];
    const uint32_t a = c & NV2A_ADDRESS_MASK;
    // With four main buffers already listed a further one is not added, though it still becomes
    // the current one.
    if (!xbox_PgraphIsMainBuffer(a) && g_targets.main_count < kMainBufferCapacity) {
      g_targets.mains[g_targets.main_count++] = a;
    }
    g_targets.current_main = a;
    if (HostIsRenderingToSlot()) HostRestoreMainTarget();
    return;
  }
  // With no remembered surfaces the pitch alone decides, and 2048 bytes make 512 pixels.
  if ((p & 0x3E00) != 0) {  // 2048 bytes or more: the presented surface
    if (HostIsRenderingToSlot()) HostRestoreMainTarget();
    return;
  }
  const uint32_t clip_height = s.surface_clip_vertical >> 16;
  // A 1024-byte pitch gives a slot 256 wide, and 256 high as well if the clip height is outside 16
  // to 2048.
  HostBindRenderTargetSlot(c, pw, InSideRange(clip_height) ? clip_height : pw);
}
