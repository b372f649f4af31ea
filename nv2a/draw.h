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
uint32_t xbox_ClipScreenTriangles(const ScreenVertex* in, uint32_t count, uint32_t host_type, ScreenVertex* out);
ClipVertex xbox_ScreenToClipVertex(const ScreenVertex& v);
ScreenVertex xbox_ClipToScreenVertex(const ClipVertex& c);
uint32_t xbox_ClipPolygonPlane(const ClipVertex* in, uint32_t count, uint32_t plane, float bound, ClipVertex* out);
void xbox_SubmitScreenVertices(HostDevice* device, uint32_t host_type, uint32_t primitive_count,
                               const void* vertices, uint32_t stride, uint32_t vertex_format);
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

// ---- Paths of the vertex-paths work (declining stand-ins until then) ----------------------------
void xbox_PgraphDrawIndexed(void);
uint32_t xbox_DrawInlinePoints(HostDevice* device, const uint32_t* words, uint32_t vertex_count, uint32_t stride,
                               uint32_t position_components, int32_t colour_offset);
uint32_t xbox_DrawInlineLines(HostDevice* device, const uint32_t* words, uint32_t vertex_count, uint32_t stride);
uint32_t xbox_DrawInlinePerPixel(HostDevice* device, const uint32_t* words, uint32_t vertex_count,
                                 uint32_t stride, uint32_t position_components);
