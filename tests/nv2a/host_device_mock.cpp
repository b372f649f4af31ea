/*
 * Stands in for the host device and the renderer's entry points, so draw code runs without a GPU.
 * A call goes through the method table behind DeviceObject, or straight to one of the Host
 * functions at the end, and most of them append a text line to the shared recording d. Settings in
 * d, such as create_fails or bind_fails, steer the answers and are set before the code under test
 * runs. Textures made here live in ordinary memory that tests can inspect until Reset frees them.
 */
#include "tests/nv2a/host_device_mock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mock {

Device d;

namespace {

// The format attribute makes the compiler check arguments against the format string, as it does
// for printf.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  // vsnprintf cuts a longer line to 159 characters plus the terminator, so an expected line must
  // fit within that to match.
  char buffer[160];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Only marks the texture. The object stays allocated until Reset, so a test can still read
// released and the level bytes afterwards.
long TexRelease(HostTexture* t) {
  AsMock(t)->released = true;
  d.calls.push_back("Release");
  return 0;
}
long TexLock(HostTexture* t, uint32_t level, HostLockedRect* out, const void*, uint32_t) {
  Texture* m = AsMock(t);
  // Counted before the checks, so refused locks are included.
  ++m->locks;
  // The default lock_fail_level of -1 matches no real level. On refusal the caller's rectangle is
  // left unwritten.
  if (static_cast<int>(level) == d.lock_fail_level || level >= m->levels) return static_cast<long>(0x80004005);
  out->pitch = static_cast<int32_t>(m->level_pitch[level]);
  // Points straight into the mock's storage, so whatever the caller writes is visible in
  // level_bytes without waiting for the unlock.
  out->bits = m->level_bytes[level].data();
  return 0;
}
long TexUnlock(HostTexture*, uint32_t) { return 0; }
const HostTextureMethods kTextureMethods = [] {
  HostTextureMethods t{};
  t.Release = TexRelease;
  t.LockRect = TexLock;
  t.UnlockRect = TexUnlock;
  return t;
}();

// Converts a primitive count to the number of vertices the caller's buffer must hold. Two
// triangles take 4 vertices as a strip or fan and 6 as a list, which is the default case.
uint32_t VerticesOf(uint32_t type, uint32_t count) {
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return 2 * count;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return count + 2;
    default: return 3 * count;
  }
}

// Covers formats stored texel by texel; CreateTexture sizes the block formats itself. A format not
// listed counts as two bytes.
uint32_t TexelBytes(uint32_t format) {
  switch (format) {
    case 0x00: case 0x13: return 1;
    case 0x06: case 0x07: case 0x12: case 0x1E: return 4;
    default: return 2;
  }
}

long SetRenderState(HostDevice*, uint32_t state, uint32_t value) {
  d.render_states[state] = value;
  d.calls.push_back(Line("SetRenderState %u %u", state, value));
  return 0;
}
long SetTextureStageState(HostDevice*, uint32_t stage, uint32_t state, uint32_t value) {
  // Only four stages are stored, so the check guards the array. A call for a higher stage is still
  // recorded.
  if (stage < 4) d.stage_states[stage][state] = value;
  d.calls.push_back(Line("SetTextureStageState %u %u %u", stage, state, value));
  return 0;
}
long SetTexture(HostDevice*, uint32_t stage, HostTexture* texture) {
  if (stage < 4) d.stage_textures[stage] = texture;
  d.calls.push_back(Line("SetTexture %u %s", stage, texture ? "texture" : "null"));
  return 0;
}
long GetVertexShader(HostDevice*, uint32_t* handle) {
  d.calls.push_back("GetVertexShader");
  // The call is already recorded at this point, and the caller's handle stays unwritten on
  // failure.
  if (d.get_vertex_shader_fails) return static_cast<long>(0x80004005);
  *handle = d.vertex_shader;
  return 0;
}
long SetVertexShader(HostDevice*, uint32_t handle) {
  // Kept so that GetVertexShader returns it, which lets a test see whether a saved handle was put
  // back.
  d.vertex_shader = handle;
  d.calls.push_back(Line("SetVertexShader 0x%X", handle));
  return 0;
}
long BeginScene(HostDevice*) {
  d.calls.push_back("BeginScene");
  return 0;
}
// The stride decides which vertex type is copied; any other stride records only the type and
// counts. The copy is needed because the caller's buffer is only good for the duration of the
// call.
long DrawPrimitiveUP(HostDevice*, uint32_t type, uint32_t count, const void* vertices, uint32_t stride) {
  d.calls.push_back(Line("DrawPrimitiveUP %u %u %u", type, count, stride));
  ++d.draws;
  d.drawn_type = type;
  d.drawn_count = count;
  // Emptied on every draw, so drawn never shows vertices of an earlier one. drawn_per_pixel keeps
  // its contents until the next draw with that stride.
  d.drawn.clear();
  if (stride == sizeof(ScreenVertex)) {
    const uint32_t n = VerticesOf(type, count);
    d.drawn.resize(n);
    std::memcpy(d.drawn.data(), vertices, n * sizeof(ScreenVertex));
  } else if (stride == sizeof(PerPixelVertex)) {
    const uint32_t n = VerticesOf(type, count);
    d.drawn_per_pixel.assign(static_cast<const PerPixelVertex*>(vertices),
                             static_cast<const PerPixelVertex*>(vertices) + n);
  }
  return 0;
}
// Builds a texture with real memory for each level, owned by d.textures. With create_fails set,
// the call is recorded but nothing is allocated and the output pointer is not written.
long CreateTexture(HostDevice*, uint32_t width, uint32_t height, uint32_t levels, uint32_t, uint32_t format,
                   uint32_t, HostTexture** out) {
  d.calls.push_back(Line("CreateTexture %u %u %u 0x%X", width, height, levels, format));
  if (d.create_fails) return static_cast<long>(0x8007000E);
  auto* t = new Texture{};
  // Callers reach Release, LockRect and UnlockRect through this pointer.
  t->base.methods = &kTextureMethods;
  t->width = width, t->height = height, t->levels = levels, t->format = format;
  // Each level halves both sides, rounding down but never below 1: 8x2 is followed by 4x1, then
  // 2x1.
  for (uint32_t l = 0, w = width, h = height; l < levels; ++l, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
    const bool block = format == 0x0C || format == 0x0E || format == 0x0F;
    // Block formats store 4x4 texel blocks, so sides round up to whole blocks. A width of 10 gives
    // 3 blocks, a pitch of 24 bytes for 0x0C and 48 for the other two; a height of 2 still takes
    // one row.
    const uint32_t pitch = block ? ((w + 3) / 4) * (format == 0x0C ? 8 : 16) : w * TexelBytes(format);
    const uint32_t rows = block ? (h + 3) / 4 : h;
    t->level_pitch.push_back(pitch);
    // The 0xCD fill lets a test tell bytes never written from written zeros.
    t->level_bytes.emplace_back(static_cast<size_t>(pitch) * rows, 0xCD);
  }
  d.textures.push_back(t);
  *out = &t->base;
  return 0;
}

const HostDeviceMethods kDeviceMethods = [] {
  // Value-initialised, so a method not assigned below has no function behind it and must be added
  // here before the draw side may call it.
  HostDeviceMethods m{};
  m.SetRenderState = SetRenderState;
  m.SetTextureStageState = SetTextureStageState;
  m.SetTexture = SetTexture;
  m.GetVertexShader = GetVertexShader;
  m.SetVertexShader = SetVertexShader;
  m.BeginScene = BeginScene;
  m.DrawPrimitiveUP = DrawPrimitiveUP;
  m.CreateTexture = CreateTexture;
  return m;
}();
HostDevice g_device = {&kDeviceMethods, 1};

}  // namespace

void Reset() {
  // Must come before d is replaced, since d.textures is the only owner. Every HostTexture pointer
  // handed out earlier dangles afterwards.
  for (Texture* t : d.textures) delete t;
  d = Device{};
}
HostDevice* DeviceObject() { return &g_device; }
// Works because base is the first member of Texture, so it holds only for textures made by
// CreateTexture.
Texture* AsMock(HostTexture* t) { return reinterpret_cast<Texture*>(t); }
bool Called(const std::string& line) {
  for (const std::string& c : d.calls) {
    if (c == line) return true;
  }
  return false;
}
// Returns the matches in call order. The prefix "SetTexture" also catches SetTextureStageState
// lines; end it with a space to get only the former.
std::vector<std::string> CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : d.calls) {
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

}  // namespace mock

using mock::d;

// ---- The renderer calls of the draw side -----------------------------------------------------
HostDevice* HostGetDevice(void) { return d.present ? mock::DeviceObject() : nullptr; }
uint32_t HostGetGuestTargetWidth(void) { return d.target_width; }
uint32_t HostGetGuestTargetHeight(void) { return d.target_height; }
void HostSetBlendFactor(float r, float g, float b, float a) {
  d.blend_factor[0] = r, d.blend_factor[1] = g, d.blend_factor[2] = b, d.blend_factor[3] = a;
  d.calls.push_back("HostSetBlendFactor");
}
void HostCapturePreviousFrame(void) { d.calls.push_back("HostCapturePreviousFrame"); }
bool HostIsRenderingToSlot(void) { return d.rendering_to_slot; }
bool HostIsRenderTargetTexture(uint32_t address) { return d.render_target_textures.count(address) != 0; }
// The attempt is recorded even when it fails. bind_fails governs all three bind calls that return
// its inverse.
bool HostBindFrameCopy(uint32_t stage) {
  d.calls.push_back(mock::Line("HostBindFrameCopy %u", stage));
  return !d.bind_fails;
}
bool HostBindPreviousFrame(uint32_t stage) {
  d.calls.push_back(mock::Line("HostBindPreviousFrame %u", stage));
  return !d.bind_fails;
}
bool HostBindRenderTargetTexture(uint32_t address, uint32_t stage) {
  d.calls.push_back(mock::Line("HostBindRenderTargetTexture 0x%X %u", address, stage));
  return !d.bind_fails;
}
void HostSetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  d.scissor[0] = x, d.scissor[1] = y, d.scissor[2] = width, d.scissor[3] = height;
  d.calls.push_back(mock::Line("HostSetScissor %d %d %d %d", x, y, width, height));
}
void HostResetScissor(void) { d.calls.push_back("HostResetScissor"); }
bool HostBindRenderTargetSlot(uint32_t address, uint32_t width, uint32_t height) {
  // HostIsRenderingToSlot answers true from here until HostRestoreMainTarget, so the draw side
  // sees its own target switch.
  d.rendering_to_slot = true;
  d.calls.push_back(mock::Line("HostBindRenderTargetSlot 0x%X %u %u", address, width, height));
  return true;
}
void HostSetSlotsUseMainDepth(bool flag) { d.calls.push_back(mock::Line("HostSetSlotsUseMainDepth %d", flag ? 1 : 0)); }
void HostRestoreMainTarget(void) {
  d.rendering_to_slot = false;
  d.calls.push_back("HostRestoreMainTarget");
}
void HostTextureSetDataLinear(HostTexture* t, int32_t flag) { mock::AsMock(t)->data_linear = flag != 0; }
bool HostGetRenderTargetSize(uint32_t address, uint32_t* width, uint32_t* height) {
  const auto it = d.render_target_sizes.find(address);
  // An unregistered address leaves both outputs untouched.
  if (it == d.render_target_sizes.end()) return false;
  *width = it->second.first;
  *height = it->second.second;
  return true;
}
// Copies all inputs, so tests can check them after the call returns. The gpu_ fields are shared
// with HostDrawTextureShader and describe whichever ran last: 104 constants after this one, 252
// after the other.
long HostDrawFixedFunction(const NvFFVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[26][4]) {
  d.calls.push_back(mock::Line("HostDrawFixedFunction %u %u %u", vertex_count, index_count, topology));
  ++d.ff_draws;
  d.ff_vertices.assign(vertices, vertices + vertex_count);
  d.gpu_indices.assign(indices, indices + index_count);
  d.gpu_topology = topology;
  d.gpu_constants.assign(&constants[0][0], &constants[0][0] + 26 * 4);
  return 0;
}
long HostDrawTextureShader(const NvTsVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[63][4]) {
  d.calls.push_back(mock::Line("HostDrawTextureShader %u %u %u", vertex_count, index_count, topology));
  ++d.ts_draws;
  d.ts_vertices.assign(vertices, vertices + vertex_count);
  d.gpu_indices.assign(indices, indices + index_count);
  d.gpu_topology = topology;
  d.gpu_constants.assign(&constants[0][0], &constants[0][0] + 63 * 4);
  return 0;
}
bool HostSelectNv2aPixelShader(const CombinerSnapshot* snapshot, const float constants[22][4]) {
  d.calls.push_back("HostSelectNv2aPixelShader");
  // A refusal keeps the snapshot, constants and selected flag of the previous success.
  if (d.pixel_shader_fails) return false;
  d.snapshot = *snapshot;
  // The size comes from the destination because the parameter is really a pointer. kNv2aConstants
  // must therefore not exceed the 22 rows passed in.
  std::memcpy(d.pixel_constants, constants, sizeof d.pixel_constants);
  d.pixel_shader_selected = true;
  return true;
}
void HostClearNv2aPixelShader(void) {
  d.calls.push_back("HostClearNv2aPixelShader");
  d.pixel_shader_selected = false;
}
