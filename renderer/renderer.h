// The host device's public interface: what other rooms may call.
//
// One static device shaped like a Direct3D 8 device (Xbox format codes, PC Direct3D 8
// render-state, texture-stage-state and primitive numbers plus the console's quad list
// 8), implemented on Direct3D 11. Main thread only. Results are HRESULTs held in a long.
#pragma once

#include <cstdint>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11ShaderResourceView;
struct ID3D11Texture2D;

struct HostPresentParameters {
  uint32_t back_buffer_width;
  uint32_t back_buffer_height;
  uint32_t back_buffer_format;  // Xbox format code
  uint32_t back_buffer_count;
  uint32_t multisample_type;
  uint32_t swap_effect;
  void* device_window;  // HWND
  uint32_t windowed;
  uint32_t auto_depth_stencil;
  uint32_t depth_stencil_format;  // Xbox format code
  uint32_t flags;
  uint32_t refresh_rate;
  uint32_t presentation_interval;
};

struct HostDevice;
struct HostDirect3D;
struct HostTexture;
struct HostVertexBuffer;
struct HostIndexBuffer;

struct HostDirect3DMethods {
  long (*QueryInterface)(HostDirect3D* self, const void* iid, void** out);
  long (*AddRef)(HostDirect3D* self);
  long (*Release)(HostDirect3D* self);
  long (*CreateDevice)(HostDirect3D* self, uint32_t adapter, uint32_t device_type, void* focus_window,
                       uint32_t behaviour_flags, HostPresentParameters* parameters, HostDevice** out_device);
};

struct HostDirect3D {
  const HostDirect3DMethods* methods;
  long ref_count;
};

// Direct3D 8 records the device stores (the layouts of D3DVIEWPORT8, D3DMATERIAL8, D3DLIGHT8).
struct HostViewport {
  uint32_t x, y, width, height;
  float min_z, max_z;
};

struct HostMaterial {
  float diffuse[4], ambient[4], specular[4], emissive[4];  // r, g, b, a
  float power;
};

struct HostLight {
  uint32_t type;
  float diffuse[4], specular[4], ambient[4];
  float position[3], direction[3];
  float range, falloff, attenuation0, attenuation1, attenuation2, theta, phi;
};

struct HostLockedRect {
  int32_t pitch;
  void* bits;
};

struct HostLevelDesc {
  uint32_t format;  // Xbox format code
  uint32_t type, usage, pool, size, multisample_type;
  uint32_t width, height;
};

// The device's operation table, slot by slot (the numbers are the slots).
struct HostDeviceMethods {
  long (*QueryInterface)(HostDevice* self, const void* iid, void** out);  // 0
  long (*AddRef)(HostDevice* self);                                       // 1
  long (*Release)(HostDevice* self);                                      // 2
  long (*Unimplemented3)(HostDevice* self);
  long (*Zero4)(HostDevice* self);
  long (*Zero5)(HostDevice* self);
  long (*Zero6)(HostDevice* self);
  long (*Zero7)(HostDevice* self);
  long (*Present)(HostDevice* self, const void* source, const void* dest, void* window, const void* dirty);  // 8
  long (*Unimplemented9)(HostDevice* self);
  long (*BeginScene)(HostDevice* self);  // 10
  long (*EndScene)(HostDevice* self);    // 11
  long (*Clear)(HostDevice* self, uint32_t rect_count, const void* rects, uint32_t flags, uint32_t colour, float z,
                uint32_t stencil);                                                      // 12
  long (*SetTransform)(HostDevice* self, uint32_t state, const float* matrix);         // 13
  long (*GetTransform)(HostDevice* self, uint32_t state, float* matrix);               // 14
  long (*SetRenderState)(HostDevice* self, uint32_t state, uint32_t value);            // 15
  long (*GetRenderState)(HostDevice* self, uint32_t state, uint32_t* value);           // 16
  long (*SetTextureStageState)(HostDevice* self, uint32_t stage, uint32_t state, uint32_t value);   // 17
  long (*GetTextureStageState)(HostDevice* self, uint32_t stage, uint32_t state, uint32_t* value);  // 18
  long (*SetTexture)(HostDevice* self, uint32_t stage, HostTexture* texture);                       // 19
  long (*Unimplemented20)(HostDevice* self);
  long (*SetStreamSource)(HostDevice* self, uint32_t stream, HostVertexBuffer* buffer, uint32_t stride);  // 21
  long (*Unimplemented22)(HostDevice* self);
  long (*SetIndices)(HostDevice* self, HostIndexBuffer* buffer, uint32_t base_vertex_index);  // 23
  long (*Unimplemented24)(HostDevice* self);
  long (*DrawPrimitive)(HostDevice* self, uint32_t type, uint32_t start_vertex, uint32_t primitive_count);  // 25
  long (*DrawIndexedPrimitive)(HostDevice* self, uint32_t type, uint32_t min_index, uint32_t vertex_count,
                               uint32_t start_index, uint32_t primitive_count);  // 26
  long (*DrawPrimitiveUP)(HostDevice* self, uint32_t type, uint32_t primitive_count, const void* vertices,
                          uint32_t stride);  // 27
  long (*DrawIndexedPrimitiveUP)(HostDevice* self, uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                 uint32_t primitive_count, const void* indices, uint32_t index_format,
                                 const void* vertices, uint32_t stride);  // 28
  long (*CreateTexture)(HostDevice* self, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                        uint32_t format, uint32_t pool, HostTexture** out);  // 29
  long (*CreateVertexBuffer)(HostDevice* self, uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                             HostVertexBuffer** out);  // 30
  long (*CreateIndexBuffer)(HostDevice* self, uint32_t length, uint32_t usage, uint32_t format, uint32_t pool,
                            HostIndexBuffer** out);  // 31
  long (*Unimplemented32)(HostDevice* self);
  long (*Unimplemented33)(HostDevice* self);
  long (*Zero34)(HostDevice* self);
  long (*Unimplemented35)(HostDevice* self);
  long (*Unimplemented36)(HostDevice* self);
  long (*SetViewport)(HostDevice* self, const HostViewport* viewport);    // 37
  long (*GetViewport)(HostDevice* self, HostViewport* viewport);          // 38
  long (*SetMaterial)(HostDevice* self, const HostMaterial* material);    // 39
  long (*GetMaterial)(HostDevice* self, HostMaterial* material);          // 40
  long (*SetLight)(HostDevice* self, uint32_t index, const HostLight* light);  // 41
  long (*GetLight)(HostDevice* self, uint32_t index, HostLight* light);        // 42
  long (*LightEnable)(HostDevice* self, uint32_t index, int32_t enable);       // 43
  long (*SetVertexShader)(HostDevice* self, uint32_t handle);                  // 44
  long (*GetVertexShader)(HostDevice* self, uint32_t* handle);                 // 45
  long (*SetVertexShaderConstant)(HostDevice* self, uint32_t start_register, const void* data,
                                  uint32_t count);                   // 46
  long (*SetPixelShader)(HostDevice* self, uint32_t handle);         // 47
  long (*GetPixelShader)(HostDevice* self, uint32_t* handle);        // 48
  long (*Zero49)(HostDevice* self);
  void (*NoOp50)(HostDevice* self);
  void (*NoOp51)(HostDevice* self);
  long (*Zero52)(HostDevice* self);
  long (*Unimplemented53)(HostDevice* self);
  long (*Unimplemented54)(HostDevice* self);
  long (*PumpMessagesAndPresent)(HostDevice* self);  // 55
};

struct HostDevice {
  const HostDeviceMethods* methods;
  long ref_count;
};

struct HostTextureMethods {
  long (*QueryInterface)(HostTexture* self, const void* iid, void** out);  // 0
  long (*AddRef)(HostTexture* self);                                       // 1
  long (*Release)(HostTexture* self);                                      // 2
  long (*GetDevice)(HostTexture* self, HostDevice** out);                  // 3
  long (*SetPriority)(HostTexture* self, uint32_t priority);               // 4
  long (*GetPriority)(HostTexture* self);                                  // 5
  void (*PreLoad)(HostTexture* self);                                      // 6
  long (*GetType)(HostTexture* self);                                      // 7
  long (*GetLevelCount)(HostTexture* self);                                // 8
  long (*GetLevelDesc)(HostTexture* self, uint32_t level, HostLevelDesc* desc);  // 9
  long (*GetSurfaceLevel)(HostTexture* self, uint32_t level, void** out);        // 10
  long (*LockRect)(HostTexture* self, uint32_t level, HostLockedRect* out, const void* rect, uint32_t flags);  // 11
  long (*UnlockRect)(HostTexture* self, uint32_t level);  // 12
};

// The vertex- and index-buffer objects share one table shape.
template <typename Buffer>
struct HostBufferMethods {
  long (*QueryInterface)(Buffer* self, const void* iid, void** out);  // 0
  long (*AddRef)(Buffer* self);                                       // 1
  long (*Release)(Buffer* self);                                      // 2
  long (*GetDevice)(Buffer* self, HostDevice** out);                  // 3
  long (*SetPriority)(Buffer* self, uint32_t priority);               // 4
  long (*GetPriority)(Buffer* self);                                  // 5
  void (*PreLoad)(Buffer* self);                                      // 6
  long (*GetType)(Buffer* self);                                      // 7
  long (*Lock)(Buffer* self, uint32_t offset, uint32_t size, void** out, uint32_t flags);  // 8
  long (*Unlock)(Buffer* self);                                                            // 9
  long (*GetDesc)(Buffer* self, void* desc);                                               // 10
};

// The objects' tables are all callers need; the rest of each object is the renderer's.
struct HostTexture {
  const HostTextureMethods* methods;
  long ref_count;
};
struct HostVertexBuffer {
  const HostBufferMethods<HostVertexBuffer>* methods;
  long ref_count;
};
struct HostIndexBuffer {
  const HostBufferMethods<HostIndexBuffer>* methods;
  long ref_count;
};

// Vertices of the GPU fixed-function draws.
struct NvFFVertex {  // 40 bytes
  float position[4];
  float normal[3];
  uint32_t colour;  // ARGB
  float texcoord[2];
};
struct NvTsVertex {  // 100 bytes
  float position[4];
  float normal[3];
  uint32_t diffuse;   // ARGB
  uint32_t specular;  // ARGB
  float texcoord[4][4];
};

enum : uint32_t {
  HOST_FVF_SCREEN_TEXTURED = 0x144,   // x, y, z, rhw; diffuse; one texture coordinate pair
  HOST_FVF_SCREEN_MULTITEX = 0x84C4,  // x, y, z, rhw; diffuse; specular; four pairs; two float4 extras
};

HostDirect3D* xbox_Direct3DCreate8(void* ignored);
// The frame pump's present: composes, draws the overlay and presents.
long HostDevicePresent(HostDevice* device);
extern HostDevice* g_host_device;  // made at start-up; null when no device could be created
void HostCountFrame(void);                     // one frame of the frames-per-second count, without a present
void* HostGetWindow(void);                     // the device's window (HWND); null before a device exists
bool HostSaveScreenshot(const char* path);     // a 24-bit BMP of the back buffer

// The device once CreateDevice has completed, else null. No accessor adds a reference.
HostDevice* HostGetDevice(void);
ID3D11Device* HostGetD3D11Device(void);
ID3D11DeviceContext* HostGetD3D11Context(void);
uint32_t HostGetGuestTargetWidth(void);
uint32_t HostGetGuestTargetHeight(void);
ID3D11RenderTargetView* HostGetGuestTargetView(void);
uint32_t HostGetBackBufferWidth(void);
uint32_t HostGetBackBufferHeight(void);
ID3D11RenderTargetView* HostGetBackBufferView(void);
long HostCreateGuestTarget(void);
void HostReleaseGuestTarget(void);

// Stored Direct3D 8 state, for the renderer's own parts and the graphics emulation.
const int32_t* HostGetRenderStates(void);           // 256
const int32_t* HostGetStageStates(uint32_t stage);  // 32; null above 3
const float* HostGetTransformMatrix(uint32_t index);  // 16, row-major; null from 512 on
const HostLight* HostGetLightRecord(uint32_t index);  // null above 7
int32_t HostIsLightEnabled(uint32_t index);           // 0 above 7
uint32_t HostGetLightCount(void);                     // 8
const HostMaterial* HostGetMaterialRecord(void);

// Textures and buffers.
long HostCreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                       uint32_t pool, HostTexture** out);
void HostTextureSetDataLinear(HostTexture* texture, int32_t flag);
uint32_t HostFormatBitsPerTexel(uint32_t format);
long HostCreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, HostVertexBuffer** out);
long HostCreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, HostIndexBuffer** out);

// Draw submission: the dynamic rings and the GPU fixed-function draws.
// One DrawPrimitiveUP uploads at most this much; larger draws are refused.
constexpr uint32_t HOST_VERTEX_RING_BYTES = 16u * 1024 * 1024;
int64_t HostUploadVertices(const void* data, uint32_t bytes);  // offset in the vertex ring, or -1
int64_t HostUploadIndices(const void* data, uint32_t bytes);   // offset in the index ring, or -1
uint32_t HostPrimitiveInfo(uint32_t type, uint32_t primitive_count, uint32_t* vertex_count);
void* HostExpandPrimitives(uint32_t type, const void* vertices, uint32_t primitive_count, uint32_t stride,
                           uint32_t* vertex_count);  // the caller frees it
long HostDrawFixedFunction(const NvFFVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[26][4]);
long HostDrawTextureShader(const NvTsVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[63][4]);

// State objects and samplers.
void HostApplyStateObjects(void);
void HostApplySampler(uint32_t stage);
void HostSetBlendFactor(float r, float g, float b, float a);

// Scissor rectangle over the guest target.
void HostSetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
void HostResetScissor(void);

// Render-to-texture slots keyed by guest surface address, copies of the guest target,
// and the occlusion query. Binding a view to a stage puts it in that pixel-shader slot.
struct HostCopyTexture {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  uint32_t width, height;
};
int32_t HostFindRenderTargetSlot(uint32_t address, uint32_t width, uint32_t height);  // 0-7, or -1
bool HostBindRenderTargetSlot(uint32_t address, uint32_t width, uint32_t height);
void HostRestoreMainTarget(void);
bool HostIsRenderingToSlot(void);
void HostSetSlotsUseMainDepth(bool use_main_depth);
bool HostIsRenderTargetTexture(uint32_t address);
bool HostGetRenderTargetSize(uint32_t address, uint32_t* width, uint32_t* height);
bool HostBindRenderTargetTexture(uint32_t address, uint32_t stage);
bool HostEnsureCopyTexture(HostCopyTexture* copy);
bool HostBindFrameCopy(uint32_t stage);
bool HostBindPreviousFrame(uint32_t stage);
void HostCapturePreviousFrame(void);
void HostBeginOcclusionQuery(void);
uint32_t HostEndOcclusionQuery(void);  // samples passed

// Composition and present (the movie player and online play present through these too).
long HostComposeAndPresent(void);  // the swap chain's present; E_FAIL without swap chain or context
void HostPumpAndPresent(void);     // message pump, then composition and present
long HostPresent(void);
bool HostCreatePresentShaders(void);
// HLSL of a full-screen triangle from the vertex index alone (vsmain, no vertex buffer
// or input layout) and a pixel shader (psmain) giving the RGB of t0 through s0 with
// alpha 1: the present pass's, and the movie presenter's.
extern const char kHostFullScreenShaders[];
float HostGetFps(void);

// Combiner pixel shaders: the per-pixel draws select the shader of a register snapshot
// (taken by the graphics emulation) with its 22 constants; every draw then uses it in
// place of the fixed-function pixel shader until it is cleared.
//
// The texture-shader and combiner registers, 40 words, compared as 160 bytes.
struct CombinerSnapshot {
  uint32_t program;           // texture-shader stage programs, 5 bits a stage
  uint32_t other_stage_input;
  uint32_t control;           // combiner control
  uint32_t colour_in[8];
  uint32_t colour_out[8];
  uint32_t alpha_in[8];
  uint32_t alpha_out[8];
  uint32_t final0, final1;
  uint32_t alpha_test;        // 0 or 1
  uint32_t alpha_func;        // 0 when the test is off
  uint32_t dot_mapping;       // only for the dot-product program, else 0
};
static_assert(sizeof(CombinerSnapshot) == 160, "the snapshot is 40 words");

constexpr uint32_t kNv2aConstants = 22;  // c0[8], c1[8], fogc, bm[4], (aref, dsts, pad)

bool HostSelectNv2aPixelShader(const CombinerSnapshot* snapshot, const float constants[22][4]);
void HostClearNv2aPixelShader(void);
