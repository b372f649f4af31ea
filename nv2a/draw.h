// The draw side of the graphics emulation: state translation, render-target
// selection, the texture cache lookup, screen-space vertices and the draw paths.
// Pure logic over the shadow state; host calls go through renderer/renderer.h.
#pragma once

#include <cstdint>

struct HostDevice;
struct HostTexture;

// The pre-transformed vertex of the screen-space paths (host vertex format 0x144).
struct ScreenVertex {
  float x, y;  // guest surface pixels until scaled to host target pixels
  float z;
  float rhw;
  uint32_t diffuse;  // ARGB
  float u, v;
};
static_assert(sizeof(ScreenVertex) == 28, "28 bytes a screen vertex");

struct ClipVertex {
  float x, y, z, w;
  float r, g, b, a;  // 0-255
  float u, v;
};

struct VertexSummary {
  uint32_t colourless;  // every diffuse is 0
  float max_u;
  float max_v;
};
struct VertexAdjustment {
  uint32_t use_constant_colour;
  uint32_t constant_colour;  // ARGB
  float u_divisor;           // 0: leave the coordinates alone
  float v_divisor;
};

// Direct3D 8 numbers the draw side hands to the host device.
enum : uint32_t {
  D3DRS_ZENABLE = 7, D3DRS_ZWRITEENABLE = 14, D3DRS_ALPHATESTENABLE = 15, D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20, D3DRS_CULLMODE = 22, D3DRS_ZFUNC = 23, D3DRS_ALPHAREF = 24, D3DRS_ALPHAFUNC = 25,
  D3DRS_ALPHABLENDENABLE = 27, D3DRS_STENCILENABLE = 52, D3DRS_STENCILFAIL = 53, D3DRS_STENCILZFAIL = 54,
  D3DRS_STENCILPASS = 55, D3DRS_STENCILFUNC = 56, D3DRS_STENCILREF = 57, D3DRS_STENCILMASK = 58,
  D3DRS_STENCILWRITEMASK = 59, D3DRS_TEXTUREFACTOR = 60, D3DRS_LIGHTING = 137, D3DRS_COLORWRITEENABLE = 168,
};
enum : uint32_t {
  D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3, D3DTSS_ALPHAOP = 4, D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6, D3DTSS_ADDRESSU = 13, D3DTSS_ADDRESSV = 14, D3DTSS_MAGFILTER = 16,
  D3DTSS_MINFILTER = 17, D3DTSS_MIPFILTER = 18, D3DTSS_MIPMAPLODBIAS = 19, D3DTSS_MAXMIPLEVEL = 20,
};
enum : uint32_t {
  D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3, D3DTOP_MODULATE = 4,
  D3DTOP_MODULATEALPHA_ADDCOLOR = 18,
};
enum : uint32_t { D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_TFACTOR = 3 };
enum : uint32_t {
  D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3, D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6,
};
constexpr uint32_t SCREEN_VERTEX_FORMAT = 0x144;
constexpr uint32_t NV2A_ADDRESS_MASK = 0x7FFFFFF;
constexpr uint32_t NV2A_GUEST_LIMIT = 0x8000000;  // 128 MiB

// ---- Draw state translation -------------------------------------------------------------------
void xbox_PgraphApplyDrawState(HostDevice* device, const VertexSummary* summary, VertexAdjustment* adjust);
void xbox_PgraphApplyTextureFactorStage(HostDevice* device);
void xbox_PgraphApplySampler(HostDevice* device, uint32_t stage);
bool xbox_PgraphApplyScissor(void);
uint32_t xbox_MapBlendFactor(uint32_t nv_factor);
uint32_t xbox_MapStencilOp(uint32_t nv_op);
uint32_t xbox_MapCompare(uint32_t nv_function, uint32_t fallback);
// The kept blend factors back to their start values (tests).
void xbox_PgraphForgetBlend(void);

// ---- Render target selection ------------------------------------------------------------------
void xbox_PgraphRecordSurfaceSize(uint32_t address, uint32_t width, uint32_t height);
void xbox_PgraphTargetSize(uint32_t* width, uint32_t* height);
// The first recorded size of address at least min_width x min_height.
bool xbox_PgraphFindSurfaceSize(uint32_t address, uint32_t min_width, uint32_t min_height, uint32_t* width,
                                uint32_t* height);
void xbox_PgraphRecordStageSizes(void);
bool xbox_PgraphIsFramebufferTexture(uint32_t texture_address);
bool xbox_IsLinearColourFormat(uint32_t colour_format);
uint32_t xbox_PgraphCurrentMainBuffer(void);
bool xbox_PgraphIsMainBuffer(uint32_t address);
uint32_t xbox_PgraphMainBufferCount(void);
void xbox_PgraphForgetTargets(void);  // tests

// ---- Texture cache ----------------------------------------------------------------------------
HostTexture* xbox_TextureCacheLookup(HostDevice* device);
uint32_t xbox_TextureCacheAllocEntry(uint32_t charge);
void xbox_TextureCacheRemove(uint32_t entry);
int32_t xbox_TextureCacheFind(uint32_t host_format, uint32_t width, uint32_t height, uint32_t palette,
                              uint32_t address);  // entry index, or -1

// ---- Screen-space vertices and submission -----------------------------------------------------
ScreenVertex* xbox_ScratchVertices(uint32_t buffer, uint32_t count);
uint32_t xbox_ScratchCapacity(uint32_t buffer);
void xbox_PrepareScreenVertices(HostDevice* device, ScreenVertex* v, uint32_t count);
void xbox_PreparePointSpriteVertices(HostDevice* device, ScreenVertex* v, uint32_t count);
void xbox_ScaleScreenVertices(ScreenVertex* v, uint32_t count, uint32_t use_display_size);
// Guest surface pixels to host target pixels: false when nothing changes.
bool xbox_ScreenScaleFactors(uint32_t use_display_size, float* fx, float* fy);
uint32_t xbox_ClipScreenTriangles(const ScreenVertex* in, uint32_t count, uint32_t host_type, ScreenVertex* out);
ClipVertex xbox_ScreenToClipVertex(const ScreenVertex& v);
ScreenVertex xbox_ClipToScreenVertex(const ClipVertex& c);
uint32_t xbox_ClipPolygonPlane(const ClipVertex* in, uint32_t count, uint32_t plane, float bound, ClipVertex* out);
void xbox_SubmitScreenVertices(HostDevice* device, uint32_t host_type, uint32_t primitive_count,
                               const void* vertices, uint32_t stride, uint32_t vertex_format);
// Whole triangles of `stride`-byte vertices one host draw takes (the vertex ring's size).
uint32_t xbox_TrianglesPerSubmission(uint32_t stride);
uint32_t xbox_PointSpriteOperation(uint32_t console_op);

// ---- Inline layout and the screen-space vertices of the flush ----------------------------------
struct InlineLayout {
  uint32_t stride;  // dwords
  uint32_t position_components;
  int32_t texcoord_offset;
  int32_t colour_offset;
};
InlineLayout xbox_PgraphInlineLayout(void);
uint32_t xbox_MinimumVertices(uint32_t nv_type);
uint32_t xbox_PrimitiveCount(uint32_t host_type, uint32_t vertex_count);
// Builds the screen vertices of the inline array into out (6 per quad for quads);
// returns the output count and sets the primitive count.
uint32_t xbox_BuildInlineScreenVertices(const InlineLayout& layout, uint32_t vertex_count, ScreenVertex* out,
                                        uint32_t* primitive_count);
void xbox_GenerateTexcoords(ScreenVertex* v, uint32_t count);
// Movie suppression: its list forgotten (tests).
void xbox_PgraphForgetMovieTextures(void);

// ---- Indexed draws, inline points and lines, point sprites --------------------------------------
void xbox_PgraphDrawIndexed(void);
bool xbox_DrawInlinePoints(HostDevice* device, const uint32_t* words, uint32_t vertex_count, uint32_t stride,
                           uint32_t position_components, int32_t colour_offset);
bool xbox_DrawInlineLines(HostDevice* device, const uint32_t* words, uint32_t vertex_count, uint32_t stride);
// Six vertices of a screen-aligned square around point; raw: the untransformed position or null.
bool xbox_ExpandPointSprite(const ScreenVertex* point, const float raw_position[4], ScreenVertex out[6]);
// The set flags of side words 0xA3, 0xA4, 0xAB and 0xA6 to 0.
void xbox_ClearSideChannelFlags(void);
// Triangle t of a list, strip or fan: the three vertex positions it takes.
void xbox_TriangleCorners(uint32_t host_type, uint32_t t, uint32_t corners[3]);
uint32_t xbox_TriangleCount(uint32_t host_type, uint32_t vertex_count);

// ---- GPU fixed-function and texture-shader draws ------------------------------------------------
struct VertexPipelineContext;

struct NvFFConstants {  // the constant block NvFF of vs_nv2aff
  float clip[4][4];
  float mv[3][4];
  float light_direction[4][4];
  float light_ambient[4][4];
  float light_diffuse[4][4];
  float light_attenuation[4][4];
  float ambient_emission[4];
  float fold[4];
  uint32_t flags;
  uint32_t pad[3];
};
static_assert(sizeof(NvFFConstants) == 416, "416 bytes the fixed-function block");

struct NvTsConstants {
  NvFFConstants ff;
  float texgen[4][4][4];          // per stage: planes S, T, R, Q
  float texture_matrix[4][4][4];  // per stage
  float texel_scale[4][4];        // per stage: u, v, 0, 0
  uint32_t texgen_bits[4];
};
static_assert(sizeof(NvTsConstants) == 1008, "1,008 bytes the texture-shader block");

enum : uint32_t {
  NVFF_FLAG_LIGHTING = 1u << 0,
  NVFF_FLAG_CONSTANT_COLOUR = 1u << 1,
  NVFF_FLAG_VERTEX_COLOURS = 1u << 2,
  NVFF_FLAG_FOLD = 1u << 3,
  NVFF_FLAG_NORMALS = 1u << 4,
};
enum : uint32_t {
  NVTS_EYE_LINEAR = 1u << 0,  // then bits 1-4: S, T, R, Q eye linear
  NVTS_REFLECTION_S = 1u << 5,
  NVTS_TEXTURE_MATRIX = 1u << 6,
};

bool xbox_DrawGpuFixedFunction(HostDevice* device, const VertexPipelineContext* ctx, uint32_t host_type,
                               uint32_t quads);
bool xbox_DrawGpuTextureShader(HostDevice* device, const VertexPipelineContext* ctx, uint32_t host_type,
                               uint32_t quads, uint32_t stage_programs, const float u_scale[4],
                               const float v_scale[4]);
void xbox_BuildNvFFConstants(NvFFConstants* c, const VertexPipelineContext* ctx, uint32_t lighting,
                             uint32_t vertex_colours, uint32_t blending);
void xbox_BuildNvTsStages(NvTsConstants* c, const float u_scale[4], const float v_scale[4]);
// The 16-bit index list of remapped indices; returns its length (0: nothing to draw).
uint32_t xbox_RewriteIndices(const uint16_t* remapped, uint32_t count, uint32_t host_type, uint32_t quads,
                             uint16_t* out);
uint32_t xbox_RewrittenIndexCount(uint32_t count, uint32_t host_type, uint32_t quads);
// Tests' seam: both GPU variants decline while it is set, so the CPU paths draw.
extern bool g_nv2a_gpu_draws_off;

// ---- Per-pixel combiner draws -----------------------------------------------------------------
struct PerPixelVertex {  // the host vertex format 0x84C4
  float x, y, z, rhw;
  uint32_t diffuse;   // ARGB
  uint32_t specular;  // ARGB
  float st[4][2];
  float q[4];
  float r[4];
};
static_assert(sizeof(PerPixelVertex) == 88, "88 bytes a per-pixel vertex");

struct PerPixelClipVertex {
  float x, y, z, w;
  float diffuse[4];   // blue, green, red, alpha: 0-255
  float specular[4];  // blue, green, red, alpha
  float st[4][2];
  float q[4];
  float r[4];
};
static_assert(sizeof(PerPixelClipVertex) == 28 * 4, "28 values a per-pixel clip vertex");

constexpr uint32_t PER_PIXEL_VERTEX_FORMAT = 0x84C4;

bool xbox_NeedsPerPixelPath(void);
bool xbox_DrawIndexedPerPixel(HostDevice* device, const VertexPipelineContext* ctx, uint32_t host_type,
                              uint32_t quads);
bool xbox_DrawInlinePerPixel(HostDevice* device, const uint32_t* words, uint32_t vertex_count, uint32_t stride,
                             uint32_t position_components);
bool xbox_DrawPerPixel(HostDevice* device, ScreenVertex* v, uint32_t count, uint32_t hint);
void xbox_SubmitPerPixelVertices(HostDevice* device, uint32_t stage_programs, PerPixelVertex* v, uint32_t count,
                                 uint32_t hint);
void xbox_BindShaderStageTextures(uint32_t stage_programs, uint32_t hint);
// Texel-to-normalised factors of the indexed per-pixel draw, per stage.
void xbox_PerPixelTexelScales(float u_scale[4], float v_scale[4]);
PerPixelClipVertex xbox_PerPixelToClipVertex(const PerPixelVertex& v);
PerPixelVertex xbox_ClipToPerPixelVertex(const PerPixelClipVertex& c);
uint32_t xbox_ClipPerPixelPolygonPlane(const PerPixelClipVertex* in, uint32_t count, uint32_t plane, float bound,
                                       PerPixelClipVertex* out);
// Triangles of a list, strip or fan, copied or clipped at the near plane into out (9 per triangle).
uint32_t xbox_ClipPerPixelTriangles(const PerPixelVertex* in, uint32_t count, uint32_t host_type,
                                    PerPixelVertex* out);
