// The CPU vertex pipeline: attribute fetch from guest RAM, the per-draw vertex
// cache, the vertex-program interpreter, and the fixed-function transform and
// lighting into screen vertices. Pure logic over the shadow state (no windows.h).
#pragma once

#include <cstdint>

struct ScreenVertex;  // nv2a/draw.h

constexpr uint32_t VERTEX_ATTRIBUTES = 16;
constexpr uint32_t VERTEX_PROGRAM_TEMPORARIES = 16;
constexpr uint32_t VERTEX_PROGRAM_OUTPUTS = 13;
constexpr uint32_t VERTEX_PROGRAM_SLOTS = 136;
constexpr uint32_t VERTEX_PROGRAM_CONSTANTS = 192;
constexpr uint32_t VERTEX_CACHE_CAPACITY = 65536;
constexpr uint32_t VERTEX_STAGES = 4;

// Attribute numbers of the draw paths.
enum : uint32_t {
  VERTEX_ATTRIBUTE_POSITION = 0,
  VERTEX_ATTRIBUTE_WEIGHTS = 1,
  VERTEX_ATTRIBUTE_NORMAL = 2,
  VERTEX_ATTRIBUTE_DIFFUSE = 3,
  VERTEX_ATTRIBUTE_SPECULAR = 4,
  VERTEX_ATTRIBUTE_TEXCOORD0 = 9,  // stages 0-3: 9-12
};
// Attribute format types.
enum : uint32_t {
  VERTEX_TYPE_BGRA_BYTES = 0,  // D3D colour order, / 255
  VERTEX_TYPE_SNORM16 = 1,     // / 32767
  VERTEX_TYPE_FLOAT = 2,
  VERTEX_TYPE_RGBA_BYTES = 4,  // memory order, / 255
  VERTEX_TYPE_SHORT16 = 5,     // not normalised
};
// Output registers of a vertex program.
enum : uint32_t {
  VERTEX_OUTPUT_POSITION = 0,
  VERTEX_OUTPUT_DIFFUSE = 3,
  VERTEX_OUTPUT_SPECULAR = 4,
  VERTEX_OUTPUT_TEXCOORD0 = 9,  // stages 0-3: 9-12
};

// ---- Attribute fetch ------------------------------------------------------------------------
// Attribute `attribute` of vertex `vertex_index` as four floats; packed (when not null)
// gets its ARGB value: the bytes for types 0 and 4, xbox_PackColor of the components for
// the float-valued types. False when it cannot be read; out is (0, 0, 0, 1) whenever the
// format and address checks pass.
bool xbox_FetchVertexAttribute(uint32_t attribute, uint32_t vertex_index, float out[4], uint32_t* packed);
// Dwords per inline vertex as the attribute formats lay it out; offsets[a] the dword
// offset of attribute a, or -1 when it is disabled.
uint32_t xbox_InlineLayoutFromArrays(int32_t offsets[VERTEX_ATTRIBUTES]);

// ---- Vertex cache -----------------------------------------------------------------------------
// Entry k belongs to index (smallest + k); valid while its stamp equals the generation.
struct VertexCache {
  int32_t stamps[VERTEX_CACHE_CAPACITY];
  uint32_t slots[VERTEX_CACHE_CAPACITY];  // the output vertex number (GPU paths read the low 16 bits)
  int32_t generation;
};
extern VertexCache g_vertex_cache;

// Opens the cache for one draw: false for an empty list or an index span of 65,536 or more.
bool xbox_VertexCacheBegin(const uint32_t* indices, uint32_t count, uint32_t* smallest);
// Inside a draw the cache opened: the output number of index, when it was stored.
inline bool xbox_VertexCacheFind(uint32_t index, uint32_t smallest, uint32_t* slot) {
  const uint32_t k = index - smallest;
  if (k >= VERTEX_CACHE_CAPACITY || g_vertex_cache.stamps[k] != g_vertex_cache.generation) return false;
  *slot = g_vertex_cache.slots[k];
  return true;
}
inline void xbox_VertexCacheStore(uint32_t index, uint32_t smallest, uint32_t slot) {
  const uint32_t k = index - smallest;
  if (k >= VERTEX_CACHE_CAPACITY) return;
  g_vertex_cache.stamps[k] = g_vertex_cache.generation;
  g_vertex_cache.slots[k] = slot;
}

// ---- Vertex-program interpreter -------------------------------------------------------------
// The loaded program and its constants, as the interpreter reads them.
struct VertexProgramBlock {
  const uint32_t (*program)[4];  // VERTEX_PROGRAM_SLOTS slots of 4 dwords
  const float (*constants)[4];   // VERTEX_PROGRAM_CONSTANTS registers
  uint32_t start;
  uint32_t length;  // one past the highest slot written
  uint32_t loaded;
};
// The block of the shadow state's transform program.
VertexProgramBlock xbox_PgraphVertexProgram(void);
// Runs the program for one vertex; false when no program is loaded.
bool xbox_RunVertexProgram(const VertexProgramBlock* block, const float inputs[VERTEX_ATTRIBUTES][4],
                           float outputs[VERTEX_PROGRAM_OUTPUTS][4]);
// ARL's float to integer: floor(x), and -2^31 for NaN and for results outside the
// 32-bit range, as the console processor's conversion answers.
int32_t xbox_VertexAddressFromFloat(float x);

// ---- Transform and lighting -------------------------------------------------------------------
struct VertexPipelineContext {
  uint32_t composite_usable;
  uint32_t program_mode;
  uint32_t lighting;
  uint32_t constant_colour;
  uint32_t light_types[4];           // 0 off, 1 infinite, 2 local, 3 spot
  float infinite_directions[4][3];   // lights of type 1, normalised
  uint32_t any_local_light;
};
enum : uint32_t { VERTEX_LIGHT_OFF = 0, VERTEX_LIGHT_INFINITE = 1, VERTEX_LIGHT_LOCAL = 2, VERTEX_LIGHT_SPOT = 3 };

// Per-pixel outputs of the last vertex transformed while the per-pixel flag of the
// shadow state (per_pixel_transform) was set.
struct PerPixelOutputs {
  float s[VERTEX_STAGES], t[VERTEX_STAGES], r[VERTEX_STAGES], q[VERTEX_STAGES];
  uint32_t specular;  // ARGB
};
extern PerPixelOutputs g_per_pixel_outputs;

void xbox_BuildVertexPipelineContext(VertexPipelineContext* ctx);
bool xbox_CompositeMatrixUsable(void);
void xbox_TransformVertex(uint32_t vertex_index, ScreenVertex* out, const VertexPipelineContext* ctx);
// Sets x, y, z and rhw; with composite_flag 0 the position is already transformed.
void xbox_ProjectPosition(const float position[4], ScreenVertex* out, uint32_t composite_flag);
// Blends position (and normal, when not null) by the skin mode's model-view matrices.
void xbox_SkinVertex(uint32_t vertex_index, float position[4], float normal[3]);
uint32_t xbox_LightVertex(const float position[4], const float normal[3], const float eye[3][4],
                          const VertexPipelineContext* ctx);  // ARGB
// Each channel x 255 + 0.5 clamped to 0-255 and truncated (NaN gives 0); A << 24 | R << 16 | G << 8 | B.
uint32_t xbox_PackColor(float r, float g, float b, float a);
// QRVNE_FLIPW's first character is '1' (looked up once per process).
bool xbox_FlipWRequested(void);
void xbox_ForgetFlipW(void);  // the next use looks it up again (tests)
