// The primitive flush: render target first, index lists to the indexed draw, the
// game's movie quads kept off the screen, the inline layout, then the first inline
// draw path that takes the primitive (the screen-space path takes the rest).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "movie/movie.h"
#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kMovieTextureCapacity = 4;
constexpr uint32_t kMinStride = 2;
constexpr uint32_t kMaxStride = 16;
// Method byte addresses are divided by 4 to index the shadowed method values.
constexpr uint32_t kShaderStageProgram = 0x1E70 / 4;
constexpr uint32_t kCombinerColourOcw = 0x1E40 / 4;
constexpr uint32_t kOcwOutputMapping = 0x38000;
constexpr uint32_t kStageEnableBit = 1u << 30;
constexpr float kMaxDepth = 0.9999f;
constexpr float kMaxRhw = 1000000.0f;
constexpr uint32_t kNvQuads = 8;
constexpr uint32_t kAttributePosition = 0;
constexpr uint32_t kAttributeColour = 3;
constexpr uint32_t kAttributeTexcoord = 9;

// Stage-0 textures drawn while a movie played. seen marks that a movie was active at the last
// primitive, and stamp holds the heartbeat at which a listed texture was last accounted for.
struct MovieTextureList {
  uint32_t seen;
  int32_t count;
  uint32_t offsets[kMovieTextureCapacity];
  uint32_t stamp;
};
MovieTextureList g_movie_textures;

// Words past the end of the inline buffer read as 0, so a bad stride or offset cannot read outside
// the array.
uint32_t Word(uint32_t i) { return i < PGRAPH_INLINE_CAPACITY ? g_pgraph.inline_words[i] : 0; }
float WordFloat(uint32_t i) {
  const uint32_t w = Word(i);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

bool InMovieList(uint32_t offset) {
  for (int32_t i = 0; i < g_movie_textures.count; ++i) {
    if (g_movie_textures.offsets[i] == offset) return true;
  }
  return false;
}

bool Stage0Sampled(uint32_t* offset) {
  const PgraphTextureStage& t = g_pgraph.texture_stages[0];
  *offset = t.offset;
  return (t.control0 & kStageEnableBit) != 0;
}

// True when the primitive is kept off the screen for the host movie.
bool SuppressForMovie() {
  PgraphState& s = g_pgraph;
  MovieTextureList& m = g_movie_textures;
  uint32_t offset;
  const bool sampled = Stage0Sampled(&offset);
  if (MovieIsActive()) {
    // The first primitive of a new movie discards the list left by the previous one.
    if (!m.seen) {
      m.seen = 1;
      m.count = 0;
    }
    // Once four textures are listed, further ones are still kept off the screen during the movie
    // but are not remembered after it.
    if (sampled && offset != 0 && !InMovieList(offset) && m.count < static_cast<int32_t>(kMovieTextureCapacity)) {
      m.offsets[m.count++] = offset;
    }
    s.inline_count = 0;
    return true;
  }
  const uint32_t now = static_cast<uint32_t>(g_frame_heartbeat);
  // The first primitive after the movie starts the grace period from the current heartbeat.
  if (m.seen) {
    m.stamp = now;
    m.seen = 0;
  }
  if (m.count != 0) {
    // The signed difference survives a wrap of the counter: from 0xFFFFFFFF to 0 is 1, still
    // within the limit. At 2 the list is dropped.
    if (static_cast<int32_t>(now - m.stamp) > 1) {
      m.count = 0;  // the movie's quads have stopped coming
    } else if (sampled && InMovieList(offset)) {
      // Each match renews the stamp, so the list lives on while its quads keep coming at most one
      // heartbeat apart.
      m.stamp = now;
      s.inline_count = 0;
      return true;
    }
  }
  return false;
}

// Dwords one attribute takes in an inline vertex. Types 1 and 5 pack two components to a dword,
// rounded up, so three components take 2.
uint32_t AttributeDwords(uint32_t format) {
  const uint32_t type = format & 0xF, size = (format >> 4) & 0xF;
  switch (type) {
    case 0: case 4: case 6: return 1;
    case 1: case 5: return (size + 1) / 2;
    default: return size;
  }
}

bool PerPixelWanted() {
  const PgraphState& s = g_pgraph;
  bool target = false;
  uint32_t used = 0;
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    const PgraphTextureStage& st = s.texture_stages[k];
    // Each stage has a 5-bit program in the shared method value; 0 means the stage is unused.
    if (((s.method_values[kShaderStageProgram] >> (5 * k)) & 0x1F) == 0 || !st.enabled) continue;
    const uint32_t t = st.offset;
    if (xbox_PgraphIsFramebufferTexture(t)) {
      // One stage that samples a main buffer other than the current one rules out the per-pixel
      // path for the whole primitive.
      if ((t & NV2A_ADDRESS_MASK) != xbox_PgraphCurrentMainBuffer()) return false;
      target = true;
    }
    ++used;
    if (HostIsRenderTargetTexture(t)) target = true;
  }
  const uint32_t c = s.combiner_control & 0xFF;
  bool mapped = false;
  for (uint32_t i = 0; i < (c < PGRAPH_COMBINER_STAGES ? c : PGRAPH_COMBINER_STAGES); ++i) {
    if (s.method_values[kCombinerColourOcw + i] & kOcwOutputMapping) mapped = true;
  }
  // A render target must be sampled, and the draw must also need more than one texture, more than
  // one combiner stage or an output mapping. Otherwise the screen-space path takes it.
  return target && (used > 1 || c > 1 || mapped);
}

// Attributes missing from the layout get neutral values: depth 0, rhw 1, white, and texture
// coordinates of 0.
ScreenVertex InlineVertex(const InlineLayout& l, uint32_t i) {
  const uint32_t base = i * l.stride;
  ScreenVertex v;
  v.x = WordFloat(base);
  v.y = WordFloat(base + 1);
  v.z = 0.0f;
  if (l.position_components >= 3) {
    const float z = WordFloat(base + 2);
    // NaN needs its own test, as both comparisons are false for it and it would pass through
    // unclamped.
    v.z = (std::isnan(z) || z < 0.0f) ? 0.0f : (z > kMaxDepth ? kMaxDepth : z);
  }
  v.rhw = 1.0f;
  if (l.position_components >= 4) {
    const float w = WordFloat(base + 3);
    // A zero, negative, NaN or huge value leaves rhw at 1.
    if (w > 0.0f && w < kMaxRhw) v.rhw = w;
  }
  v.diffuse = l.colour_offset >= 0 ? Word(base + static_cast<uint32_t>(l.colour_offset)) : 0xFFFFFFFFu;
  v.u = v.v = 0.0f;
  if (l.texcoord_offset >= 0) {
    v.u = WordFloat(base + static_cast<uint32_t>(l.texcoord_offset));
    v.v = WordFloat(base + static_cast<uint32_t>(l.texcoord_offset) + 1);
  }
  return v;
}

}  // namespace

void xbox_PgraphForgetMovieTextures(void) { g_movie_textures = MovieTextureList{}; }

// Two corrections to the tracked stride. A vertex count from the side channel changes the shared
// state, so it lasts for later primitives; a layout rebuilt from the array formats changes only
// the returned copy.
InlineLayout xbox_PgraphInlineLayout(void) {
  PgraphState& s = g_pgraph;
  const uint32_t n = s.inline_count;
  const uint32_t R = s.side_vertex_count, H = s.side_stride_hint;
  s.side_vertex_count = 0;  // used once
  // The count is believed only if it divides the words evenly: 24 words for 4 vertices give a
  // stride of 6. The stride hint then serves as the texture coordinate offset if none is known and
  // it lies inside the vertex.
  if (R != 0 && n % R == 0) {
    const uint32_t w = n / R;
    if (w >= kMinStride && w <= kMaxStride && w != s.inline_stride) {
      if (s.texcoord_offset < 0 && H != 0 && H < w) s.texcoord_offset = static_cast<int32_t>(H);
      s.inline_stride = w;
    }
  }
  InlineLayout l{s.inline_stride, s.position_components, s.texcoord_offset, s.colour_offset};
  // Reached only without a usable count and when the tracked stride leaves words over.
  if ((R == 0 || n % R != 0) && l.stride != 0 && n % l.stride != 0) {
    uint32_t offset = 0, position = 2;
    int32_t colour = PGRAPH_NO_OFFSET, texcoord = PGRAPH_NO_OFFSET;
    for (uint32_t a = 0; a < PGRAPH_VERTEX_ARRAYS; ++a) {
      const uint32_t f = s.vertex_formats[a];
      if (((f >> 4) & 0xF) == 0) continue;
      const uint32_t dwords = AttributeDwords(f);
      if (a == kAttributePosition) position = dwords;
      if (a == kAttributeColour) colour = static_cast<int32_t>(offset);
      if (a == kAttributeTexcoord) texcoord = static_cast<int32_t>(offset);
      // Attributes are packed in array order. Three position floats, a one-dword colour and two
      // texture floats put the colour at 3, the coordinates at 4 and the stride at 6.
      offset += dwords;
    }
    const uint32_t D = offset;
    if (D >= kMinStride && D <= kMaxStride && n % D == 0) {
      l.stride = D;
      // When the hint agrees with the summed stride, the tracked offsets are kept and only the
      // stride changes.
      if (D != H) {
        l.position_components = position;
        l.colour_offset = colour;
        l.texcoord_offset = texcoord;
      }
    } else if (H >= kMinStride && H <= kMaxStride && n % H == 0) {
      l.stride = H;
    }
  }
  return l;
}

uint32_t xbox_MinimumVertices(uint32_t nv_type) {
  switch (nv_type) {
    case 1: return 1;
    case 2: case 3: case 4: return 2;
    case 8: case 9: return 4;
    default: return 3;
  }
}

// The strip and fan cases test the count first, because the unsigned subtraction would wrap for
// too few vertices. Six vertices make 2 triangles as a list and 4 as a strip.
uint32_t xbox_PrimitiveCount(uint32_t host_type, uint32_t v) {
  switch (host_type) {
    case D3DPT_POINTLIST: return v;
    case D3DPT_LINELIST: return v / 2;
    case D3DPT_LINESTRIP: return v >= 1 ? v - 1 : 0;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return v >= 2 ? v - 2 : 0;
    default: return v / 3;
  }
}

uint32_t xbox_BuildInlineScreenVertices(const InlineLayout& l, uint32_t vertex_count, ScreenVertex* out,
                                        uint32_t* primitive_count) {
  // Each quad becomes two triangles that share the diagonal from corner 0 to corner 2 and keep its
  // winding. Left-over vertices are dropped: 10 vertices make 2 quads and 12 output vertices,
  // which out must have room for.
  if (g_pgraph.primitive_type == kNvQuads) {
    const uint32_t q = vertex_count / 4;
    static const uint32_t kOrder[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < q; ++i) {
      for (uint32_t j = 0; j < 6; ++j) out[i * 6 + j] = InlineVertex(l, i * 4 + kOrder[j]);
    }
    *primitive_count = 2 * q;
    return 6 * q;
  }
  for (uint32_t i = 0; i < vertex_count; ++i) out[i] = InlineVertex(l, i);
  *primitive_count = xbox_PrimitiveCount(g_pgraph.host_primitive_type, vertex_count);
  return vertex_count;
}

// Stretches the texture over the bounding box of the vertices: with x from 100 to 300, x 150 gets
// u 0.25. A single nonzero coordinate means the game sent its own, and nothing is changed.
void xbox_GenerateTexcoords(ScreenVertex* v, uint32_t count) {
  if (count <= 2) return;
  float min_x = v[0].x, max_x = v[0].x, min_y = v[0].y, max_y = v[0].y;
  for (uint32_t i = 0; i < count; ++i) {
    if (v[i].u != 0.0f || v[i].v != 0.0f) return;
    min_x = std::fmin(min_x, v[i].x), max_x = std::fmax(max_x, v[i].x);
    min_y = std::fmin(min_y, v[i].y), max_y = std::fmax(max_y, v[i].y);
  }
  // A box without width or height would divide by zero.
  if (!(max_x > min_x) || !(min_y < max_y)) return;
  for (uint32_t i = 0; i < count; ++i) {
    v[i].u = (v[i].x - min_x) / (max_x - min_x);
    v[i].v = (v[i].y - min_y) / (max_y - min_y);
  }
}

// The draw paths are tried in a fixed order and the first that returns true ends the flush. Points
// and lines come before the per-pixel and screen-space paths, which assemble triangles.
void xbox_PgraphFlushPrimitive(void) {
  PgraphState& s = g_pgraph;
  xbox_PgraphSelectRenderTarget();
  if (s.index_count >= 3) {
    xbox_PgraphDrawIndexed();
    return;
  }
  s.index_count = 0;  // one or two indices draw nothing
  if (s.inline_count == 0 || s.inline_stride == 0) return;
  if (SuppressForMovie()) return;
  const InlineLayout l = xbox_PgraphInlineLayout();
  if (l.stride == 0) return;
  const uint32_t V = s.inline_count / l.stride;
  if (V < xbox_MinimumVertices(s.primitive_type)) return;
  HostDevice* dev = HostGetDevice();
  if (dev) {
    if (xbox_DrawInlinePoints(dev, s.inline_words, V, l.stride, l.position_components, l.colour_offset)) return;
    if (xbox_DrawInlineLines(dev, s.inline_words, V, l.stride)) return;
  }
  if (PerPixelWanted() && dev && xbox_DrawInlinePerPixel(dev, s.inline_words, V, l.stride, l.position_components)) {
    return;
  }

  const bool quads = s.primitive_type == kNvQuads;
  // Must match the number of vertices the builder writes, six for each whole quad.
  const uint32_t capacity = quads ? (V / 4) * 6 : V;
  auto* vertices = static_cast<ScreenVertex*>(std::malloc(static_cast<size_t>(capacity) * sizeof(ScreenVertex)));
  if (!vertices) return;
  uint32_t primitives = 0;
  const uint32_t count = xbox_BuildInlineScreenVertices(l, V, vertices, &primitives);
  const uint32_t host_type = quads ? static_cast<uint32_t>(D3DPT_TRIANGLELIST) : s.host_primitive_type;
  if (primitives != 0) {
    if (l.texcoord_offset >= 0) xbox_GenerateTexcoords(vertices, count);
    dev = HostGetDevice();
    if (dev) {
      // The flag is up only across the preparation, where it makes the state translation ignore
      // the side words. It is lowered at once, and the two side flags are cleared, so that the
      // next draw does not inherit them.
      s.screen_space_fallback = 1;
      xbox_PrepareScreenVertices(dev, vertices, count);
      s.side_a3_set = 0;
      s.side_a6_set = 0;
      s.screen_space_fallback = 0;
      // Scaling comes after the preparation, which still sees guest surface pixels, and before the
      // submission, which needs host pixels.
      xbox_ScaleScreenVertices(vertices, count, 1);
      xbox_SubmitScreenVertices(dev, host_type, primitives, vertices, sizeof(ScreenVertex), SCREEN_VERTEX_FORMAT);
    }
  }
  // The submission must be finished with the vertices when it returns, because the buffer is
  // released here.
  std::free(vertices);
}
