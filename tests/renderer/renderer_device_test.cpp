// The host device under Wine: creation, the accessors, Clear, textures, the upload
// rings, a draw through a pass-through pair of the test's own, the state objects bound
// after a draw, and buffer 0 after a present. Read back through staging copies.
#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/device_internal.h"
#include "renderer/renderer.h"
#include "renderer/primitives.h"
#include "renderer/texture_formats.h"
#include "tests/renderer/device_fixture.h"
#include "tests/renderer/fake_runtime.h"

namespace {

// The window, the back buffer and, at internal resolution 1, the guest target share this size.
// ClipX and ClipY divide by it, so their pixel positions hold only while the guest target keeps
// it.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Shared by the tests below and not released by them, so render states, bindings and target
// contents carry over from one test to the next. A test that changes a state later tests depend on
// has to put it back.
HostDevice* g_device = nullptr;

// The 640 x 480 device every test after the creation cases uses.
HostDevice* Device() {
  // Creation waits for the first call, so the creation tests above can still see the program
  // without this device. If CreateDevice fails the pointer stays null and the next call tries
  // again; callers assert on the result for that reason.
  if (!g_device) {
    HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
    HostPresentParameters p = Parameters(MakeWindow(kWidth, kHeight), kWidth, kHeight, 1);
    HostDevice* device = nullptr;
    if (d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device) == 0) g_device = device;
  }
  return g_device;
}


// Copies the whole guest colour target for one texel, so loops over many pixels take a Readback of
// their own instead. The value has red in its low byte: a clear to 0x80FF4000 reads back as
// 0x800040FF. 0xDEADBEEF comes back when no staging copy could be made.
uint32_t GuestTexel(uint32_t x, uint32_t y) {
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_colour));
  return rb.staging ? rb.Texel(x, y) : 0xDEADBEEF;
}

// Depth (24 bits) and stencil of a texel. Direct3D keeps depth in the low 24 bits of
// a D24S8 texel; Wine's staging copies hand the texel over with depth in the high 24
// bits and stencil in the low 8, so both layouts are read.
struct DepthStencil {
  // Depth is the raw 24-bit value, so 1.0 is 0xFFFFFF. Both members have to match within one
  // layout; a depth from one and a stencil from the other do not count.
  uint32_t depth, stencil;
  bool operator==(const DepthStencil& o) const { return depth == o.depth && stencil == o.stencil; }
};
// Splits the texel both ways and accepts either. Depth 0 with stencil 0x12 is 0x12000000 in the
// first layout and 0x00000012 in the second; depth 0xFFFFFF with stencil 0xAB is 0xABFFFFFF or
// 0xFFFFFFAB.
bool MatchesDepthStencil(uint32_t texel, DepthStencil want) {
  const DepthStencil d3d = {texel & 0xFFFFFF, texel >> 24};
  const DepthStencil wine = {texel >> 8, texel & 0xFF};
  return d3d == want || wine == want;
}

// Returns the texel undecoded, because its layout depends on the host; compare it through
// MatchesDepthStencil and not with a fixed number.
uint32_t GuestDepthStencil(uint32_t x, uint32_t y) {
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_depth));
  return rb.staging ? rb.Texel(x, y) : 0xDEADBEEF;
}

// Has to run before any test that creates a device. GoogleTest runs suites in the order they are
// defined unless it is told to shuffle, so this test stays first in the file.
TEST(RendererDeviceCreation, NothingBeforeCreation) {
  EXPECT_EQ(HostGetDevice(), nullptr);
  EXPECT_EQ(HostGetD3D11Device(), nullptr);
  EXPECT_EQ(HostGetWindow(), nullptr);
  EXPECT_EQ(HostGetGuestTargetWidth(), 0u);
  EXPECT_EQ(HostGetBackBufferView(), nullptr);
  HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->methods->AddRef(d3d), 2);
  // The second call returns the same object and sets its count back to 1 although it stood at 2.
  // The Release below then reaches 0, and the object still answers calls afterwards, so its life
  // does not hang on the count.
  EXPECT_EQ(xbox_Direct3DCreate8(nullptr), d3d);
  EXPECT_EQ(d3d->ref_count, 1);
  EXPECT_EQ(d3d->methods->Release(d3d), 0);
  void* out = d3d;
  // On Windows long has 32 bits, so the cast turns the HRESULT into the negative number the method
  // returns. The same cast serves the other error codes in these tests.
  EXPECT_EQ(d3d->methods->QueryInterface(d3d, nullptr, &out), static_cast<long>(0x80004002));
  HostPresentParameters p = Parameters(nullptr, 0, 0, 0);
  HostDevice* device = nullptr;
  // Null parameters and a null result pointer are each refused with E_INVALIDARG before a device
  // is stored, which the last check confirms.
  EXPECT_EQ(d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, nullptr, &device), static_cast<long>(0x80070057));
  EXPECT_EQ(d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, nullptr), static_cast<long>(0x80070057));
  EXPECT_EQ(HostGetDevice(), nullptr);
}

// Neither the window nor the parameters give a size, so the last fallback of 640 x 480 has to
// apply, and a buffer count of 0 has to become 1.
TEST(RendererDeviceCreation, EmptyClientAreaAndZeroParametersGive640x480WithOneBuffer) {
  HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
  HWND window = MakeWindow(0, 0);
  ASSERT_NE(window, nullptr);
  HostPresentParameters p = Parameters(nullptr, 0, 0, 0);
  HostDevice* device = nullptr;
  // The focus window stands in for an empty device window and is written back.
  ASSERT_EQ(d3d->methods->CreateDevice(d3d, 0, 1, window, 0, &p, &device), 0);
  EXPECT_EQ(p.device_window, window);
  EXPECT_EQ(HostGetWindow(), window);
  EXPECT_EQ(device, HostGetDevice());
  EXPECT_EQ(HostGetBackBufferWidth(), 640u);
  EXPECT_EQ(HostGetBackBufferHeight(), 480u);
  EXPECT_EQ(HostGetGuestTargetWidth(), 640u);
  EXPECT_EQ(HostGetGuestTargetHeight(), 480u);
  DXGI_SWAP_CHAIN_DESC desc = {};
  ASSERT_EQ(g_host_state.swap_chain->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.BufferCount, 1u);
  EXPECT_EQ(desc.BufferDesc.Width, 640u);
  // A sequential swap chain keeps a buffer's contents across a present, where a discarding one
  // would leave them undefined. BufferZeroKeepsItsClearColourAfterAPresent depends on this.
  EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_SEQUENTIAL);
}

// With an empty client area the parameters are the next source: 320 x 200 and two buffers must
// arrive unchanged instead of the 640 x 480 default.
TEST(RendererDeviceCreation, EmptyClientAreaTakesTheParametersSize) {
  HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
  HostPresentParameters p = Parameters(MakeWindow(0, 0), 320, 200, 2);
  HostDevice* device = nullptr;
  ASSERT_EQ(d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device), 0);
  EXPECT_EQ(HostGetBackBufferWidth(), 320u);
  EXPECT_EQ(HostGetBackBufferHeight(), 200u);
  DXGI_SWAP_CHAIN_DESC desc = {};
  g_host_state.swap_chain->GetDesc(&desc);
  EXPECT_EQ(desc.BufferCount, 2u);
}

TEST(RendererDevice, CreatesForA640x480Window) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(HostGetDevice(), device);
  EXPECT_EQ(device->ref_count, 1);
  EXPECT_EQ(HostGetBackBufferWidth(), kWidth);
  EXPECT_EQ(HostGetGuestTargetWidth(), kWidth);
  EXPECT_EQ(HostGetGuestTargetHeight(), kHeight);
  EXPECT_NE(HostGetGuestTargetView(), nullptr);
  EXPECT_NE(HostGetBackBufferView(), nullptr);
  // Accessors hand out the stored objects without a reference of their own.
  ID3D11Device* d = HostGetD3D11Device();
  d->AddRef();
  // Release returns the count that is left, so a paired AddRef and Release reads it without
  // changing it. Had the accessor call in between taken a reference, the second reading would be
  // one higher.
  const ULONG count = d->Release();
  HostGetD3D11Device();
  d->AddRef();
  EXPECT_EQ(d->Release(), count);
  // The guest target starts opaque black.
  EXPECT_EQ(GuestTexel(5, 5), 0xFF000000u);
}

TEST(RendererDevice, TableSlotsAnswerAsTheyShould) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const HostDeviceMethods* m = device->methods;
  EXPECT_EQ(m->Unimplemented3(device), static_cast<long>(0x80004001));
  EXPECT_EQ(m->Zero4(device), 0);
  EXPECT_EQ(m->Unimplemented53(device), static_cast<long>(0x80004001));
  // An index of 256 is answered with success, and so is a null result pointer in the read below;
  // neither call reports an error.
  EXPECT_EQ(m->SetRenderState(device, 256, 1), 0);
  uint32_t value = 0;
  EXPECT_EQ(m->GetRenderState(device, 7, nullptr), 0);
  // No test here sets state 168, so 15 is the value the device starts with.
  m->GetRenderState(device, 168, &value);
  EXPECT_EQ(value, 15u);
  // Stages run from 0 to 3, so 4 is the first index that has to be refused.
  EXPECT_EQ(m->SetTexture(device, 4, nullptr), static_cast<long>(0x80070057));
  EXPECT_EQ(m->SetVertexShader(device, 0x144), 0);
  EXPECT_EQ(m->GetVertexShader(device, &value), 0);
  EXPECT_EQ(value, 0x144u);
  HostViewport viewport = {0, 0, 320, 240, 0.0f, 1.0f};
  m->SetViewport(device, &viewport);
  D3D11_VIEWPORT bound = {};
  UINT n = 1;
  // The count goes in as the room in the array and comes out as the number of viewports, so it has
  // to be 1 before the call.
  C()->RSGetViewports(&n, &bound);
  EXPECT_EQ(bound.Width, 320.0f);
  // The full viewport is put back because later tests draw on the same device and place their
  // pixels by the full target size.
  viewport.width = kWidth;
  viewport.height = kHeight;
  m->SetViewport(device, &viewport);
  float constants[4][4] = {{1, 2, 3, 4}};
  // The range starts at register 191 and would run on to 194. The call still succeeds, and
  // register 191 holds row 0, whose last component is 4.
  EXPECT_EQ(m->SetVertexShaderConstant(device, 191, constants, 4), 0);
  EXPECT_EQ(g_host_state.d3d8.vertex_constants[191][3], 4.0f);
}

TEST(RendererDevice, ClearTable) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  struct Case {
    uint32_t flags;
    bool movie;
    uint32_t colour;
    float z;
    uint32_t stencil;
    uint32_t want_colour;  // R8G8B8A8 as read
    DepthStencil want_depth_stencil;
  };
  // The rows build on one another, since nothing resets the target between them. The second row
  // clears colour only and still expects the depth and stencil of the first, so reordering the
  // rows or adding one changes what those after it should expect. Flag 1 selects colour, 2 depth
  // and 4 stencil.
  const Case cases[] = {
      {7, false, 0x80FF4000, 1.0f, 0x1AB, 0x800040FF, {0xFFFFFF, 0xAB}},  // everything; stencil keeps 8 bits
      {1, false, 0xFF00FF00, 0.0f, 0, 0xFF00FF00, {0xFFFFFF, 0xAB}},      // colour only
      {2, false, 0x00000000, 0.0f, 0, 0xFF00FF00, {0, 0xAB}},             // depth only
      {4, false, 0x00000000, 1.0f, 0x12, 0xFF00FF00, {0, 0x12}},          // stencil only
      {7, true, 0xFFFFFFFF, 1.0f, 0x34, 0xFF00FF00, {0xFFFFFF, 0x34}},    // a movie keeps its picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " movie " << c.movie);
    // While a movie plays the colour flag is ignored but depth and stencil are still cleared: the
    // last row asks for white and must find the green of the second row, with stencil 0x34.
    fake::movie_active = c.movie;
    EXPECT_EQ(device->methods->Clear(device, 0, nullptr, c.flags, c.colour, c.z, c.stencil), 0);
    EXPECT_EQ(GuestTexel(17, 33), c.want_colour);
    const uint32_t texel = GuestDepthStencil(17, 33);
    EXPECT_TRUE(MatchesDepthStencil(texel, c.want_depth_stencil)) << std::hex << texel;
  }
  // Left set, the flag would make later colour clears on the shared device do nothing.
  fake::movie_active = false;
}

// Neighbouring bytes differ by 7, which is odd, so the values repeat only after 256 bytes and a
// shifted row is noticed. The level and code terms keep levels and formats apart. Code 6, level 1,
// byte 2 gives 14 + 31 + 18 + 1 = 64; larger sums wrap to 8 bits.
uint8_t PatternByte(uint32_t code, uint32_t level, uint64_t i) {
  return static_cast<uint8_t>(i * 7 + level * 31 + code * 3 + 1);
}

TEST(RendererDevice, EveryFormatCreatesAndEachLevelReadsBackByteForByte) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const uint32_t codes[] = {0, 1, 3, 4, 5, 6, 7, 11, 12, 14, 15, 16, 17, 18, 19, 29, 30, 40, 42, 44, 101, 102, 2};
  for (uint32_t code : codes) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    HostTexture* texture = nullptr;
    // Asks for 255 levels, which is cut to the full chain: 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1
    // make five.
    const long created = device->methods->CreateTexture(device, 16, 8, 0xFF, 0, code, 0, &texture);
    EXPECT_EQ(created, 0);
    if (created != 0) continue;
    // The pattern is written and compared row by row at the level's pitch, so the texture is
    // marked linear before its first lock.
    HostTextureSetDataLinear(texture, 1);
    const HostTextureMethods* t = texture->methods;
    ASSERT_EQ(t->GetLevelCount(texture), 5);
    for (uint32_t level = 0; level < 5; ++level) {
      HostLockedRect locked = {};
      ASSERT_EQ(t->LockRect(texture, level, &locked, nullptr, 0), 0);
      const HostLevelGeometry g = HostTextureLevel(code, 16, 8, level);
      EXPECT_EQ(static_cast<uint32_t>(locked.pitch), g.pitch);
      uint8_t* bits = static_cast<uint8_t*>(locked.bits);
      for (uint64_t i = 0; i < g.bytes; ++i) bits[i] = PatternByte(code, level, i);
      ASSERT_EQ(t->UnlockRect(texture, level), 0);
    }
    ID3D11Resource* resource = nullptr;
    // GetResource adds a reference, which the Release after the comparison gives back.
    HostTextureView(texture)->GetResource(&resource);
    // Reading starts only after all five levels are written, so an upload that spilled into
    // another level would show up here.
    for (uint32_t level = 0; level < 5; ++level) {
      SCOPED_TRACE(testing::Message() << "level " << level);
      const HostLevelGeometry g = HostTextureLevel(code, 16, 8, level);
      std::vector<uint8_t> copy(g.bytes);
      for (uint64_t i = 0; i < g.bytes; ++i) copy[i] = PatternByte(code, level, i);
      std::vector<uint8_t> want = copy;
      uint32_t row_bytes = g.pitch;
      // These formats reach the host as four bytes a texel. The expected bytes come from the same
      // HostExpandLuminance helper, so this branch checks that the expanded rows arrive in the
      // right place and not the expansion rule itself.
      if (HostFormatExpandsAtUpload(code)) {
        row_bytes = g.width * 4;
        want.assign(static_cast<size_t>(row_bytes) * g.height, 0);
        HostExpandLuminance(code, copy.data(), g.pitch, g.width, g.height, want.data(), row_bytes);
      }
      Readback rb;
      ASSERT_TRUE(rb.Take(resource, level));
      // The X byte of X8R8G8B8 is no data: the host may read back anything there.
      const bool x8 = code == 7 || code == 30;
      // Rows are compared one at a time because the staging copy's RowPitch may be wider than the
      // data. The count is g.rows and not the height, since the geometry helper decides how many
      // rows of bytes a level has.
      for (uint32_t row = 0; row < g.rows; ++row) {
        std::vector<uint8_t> got(rb.Row(row), rb.Row(row) + row_bytes);
        std::vector<uint8_t> expected(want.begin() + static_cast<size_t>(row) * row_bytes,
                                      want.begin() + static_cast<size_t>(row + 1) * row_bytes);
        // The X byte is the fourth of each texel, so the loop starts at 3 and clears it on both
        // sides before the comparison.
        for (uint32_t i = 3; x8 && i < row_bytes; i += 4) got[i] = expected[i] = 0;
        EXPECT_EQ(got, expected) << "row " << row;
      }
    }
    resource->Release();
    EXPECT_EQ(t->Release(texture), 0);
  }
}

TEST(RendererDevice, TextureLocksAndDescriptions) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  HostTexture* texture = nullptr;
  // Twenty levels are asked for, and 256 x 64 allows nine, because the longer side halves from 256
  // to 1 in eight steps. Level 9 is therefore the first invalid index below, and level 3 measures
  // 256 >> 3 = 32 by 64 >> 3 = 8.
  ASSERT_EQ(HostCreateTexture(256, 64, 20, 0, 6, 0, &texture), 0);
  const HostTextureMethods* t = texture->methods;
  EXPECT_EQ(t->GetLevelCount(texture), 9);
  EXPECT_EQ(t->GetType(texture), 5);
  HostLevelDesc desc = {};
  EXPECT_EQ(t->GetLevelDesc(texture, 9, &desc), static_cast<long>(0x80070057));
  EXPECT_EQ(t->GetLevelDesc(texture, 3, nullptr), static_cast<long>(0x80070057));
  ASSERT_EQ(t->GetLevelDesc(texture, 3, &desc), 0);
  EXPECT_EQ(desc.format, 6u);
  EXPECT_EQ(desc.width, 32u);
  EXPECT_EQ(desc.height, 8u);
  HostLockedRect locked = {};
  // Only one level of a texture can be locked at a time. With level 1 held, locking level 0 fails
  // and so does unlocking it; neither attempt disturbs the held lock, which then unlocks normally.
  ASSERT_EQ(t->LockRect(texture, 1, &locked, nullptr, 0), 0);
  EXPECT_EQ(t->LockRect(texture, 0, &locked, nullptr, 0), static_cast<long>(0x80004005));
  EXPECT_EQ(t->UnlockRect(texture, 0), static_cast<long>(0x80004005));
  EXPECT_EQ(t->UnlockRect(texture, 1), 0);
  EXPECT_EQ(t->LockRect(texture, 9, &locked, nullptr, 0), static_cast<long>(0x80070057));
  EXPECT_EQ(t->LockRect(texture, 0, nullptr, nullptr, 0), static_cast<long>(0x80070057));
  HostDevice* owner = nullptr;
  t->GetDevice(texture, &owner);
  EXPECT_EQ(owner, device);
  EXPECT_EQ(t->AddRef(texture), 2);
  EXPECT_EQ(t->Release(texture), 1);

  // SetTexture binds the view and keeps COLOROP as the device's rule says.
  const HostDeviceMethods* m = device->methods;
  uint32_t op = 0;
  // Clearing a stage's texture turns its COLOROP to 1, and setting a texture while it is 1 turns
  // it to 4. Code that sets a texture can thus change a stage state it did not name.
  EXPECT_EQ(m->SetTexture(device, 1, nullptr), 0);
  m->GetTextureStageState(device, 1, 1, &op);
  EXPECT_EQ(op, 1u);
  EXPECT_EQ(m->SetTexture(device, 1, texture), 0);
  m->GetTextureStageState(device, 1, 1, &op);
  EXPECT_EQ(op, 4u);
  ID3D11ShaderResourceView* bound = nullptr;
  C()->PSGetShaderResources(1, 1, &bound);
  EXPECT_EQ(bound, HostTextureView(texture));
  if (bound) bound->Release();
  // An operation other than 1 survives: with 2 set by hand, binding the texture again must not put
  // 4 in its place.
  m->SetTextureStageState(device, 1, 1, 2);
  m->SetTexture(device, 1, texture);
  m->GetTextureStageState(device, 1, 1, &op);
  EXPECT_EQ(op, 2u);
  // The stage is emptied before the last Release, so neither the stage nor the context still
  // refers to the view when the texture's count reaches 0.
  m->SetTexture(device, 1, nullptr);
  C()->PSGetShaderResources(1, 1, &bound);
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(t->Release(texture), 0);

  // A size of 0 gives one level, which Direct3D refuses.
  EXPECT_LT(HostCreateTexture(0, 0, 0, 0, 6, 0, &texture), 0);
  EXPECT_EQ(texture, nullptr);
}

// Both buffer kinds are locked or bound through their method tables. A vertex buffer takes one
// lock at a time: unlocking with none held fails, and so does a second lock while the first is
// open.
TEST(RendererDevice, BuffersLockAndUpload) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  HostVertexBuffer* vb = nullptr;
  ASSERT_EQ(device->methods->CreateVertexBuffer(device, 64, 0, 0x144, 0, &vb), 0);
  EXPECT_EQ(vb->methods->GetType(vb), 3);
  void* bits = nullptr;
  EXPECT_EQ(vb->methods->Unlock(vb), static_cast<long>(0x80004005));
  EXPECT_EQ(vb->methods->Lock(vb, 0, 0, nullptr, 0), static_cast<long>(0x80070057));
  ASSERT_EQ(vb->methods->Lock(vb, 16, 0, &bits, 0), 0);
  EXPECT_EQ(vb->methods->Lock(vb, 0, 0, &bits, 0), static_cast<long>(0x80004005));
  EXPECT_EQ(vb->methods->Unlock(vb), 0);
  // The buffer has 64 bytes, so offset 65 lies beyond its end whatever size is asked for.
  EXPECT_EQ(vb->methods->Lock(vb, 65, 0, &bits, 0), static_cast<long>(0x80070057));  // past the end
  HostIndexBuffer* ib = nullptr;
  ASSERT_EQ(device->methods->CreateIndexBuffer(device, 32, 0, 102, 0, &ib), 0);
  EXPECT_EQ(ib->methods->GetType(ib), 4);
  // Format 102 has to arrive as 32-bit indices on the context. The context's getter adds a
  // reference, hence the release below, and the indices are unbound before the buffer itself is
  // released.
  device->methods->SetIndices(device, ib, 3);
  ID3D11Buffer* bound = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT offset = 1;
  C()->IAGetIndexBuffer(&bound, &format, &offset);
  EXPECT_EQ(format, DXGI_FORMAT_R32_UINT);
  if (bound) bound->Release();
  device->methods->SetIndices(device, nullptr, 0);
  EXPECT_EQ(ib->methods->Release(ib), 0);
  EXPECT_EQ(vb->methods->Release(vb), 0);
}

// The tag carries the vertex's index in the caller's array into the ring, where it shows the order
// in which vertices were copied. Position and tag take 20 bytes, the stride the draws pass.
struct Vertex {
  float x, y, z, w;
  uint32_t tag;
};

// Reads vertices back from the upload ring through a staging buffer and returns their tags in ring
// order. The offset is in bytes and must be the start of an upload. If a step fails the list is
// empty and the caller's comparison fails.
std::vector<uint32_t> RingTags(int64_t offset, uint32_t count) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = count * sizeof(Vertex);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  std::vector<uint32_t> tags;
  if (FAILED(D()->CreateBuffer(&desc, nullptr, &staging))) return tags;
  // For a buffer the box's left and right are byte offsets, and the other two axes have to span
  // exactly 0 to 1.
  D3D11_BOX box = {static_cast<UINT>(offset), 0, 0, static_cast<UINT>(offset + desc.ByteWidth), 1, 1};
  C()->CopySubresourceRegion(staging, 0, 0, 0, 0, g_host_state.vertex_ring, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (SUCCEEDED(C()->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    const Vertex* v = static_cast<const Vertex*>(mapped.pData);
    for (uint32_t i = 0; i < count; ++i) tags.push_back(v[i].tag);
    C()->Unmap(staging, 0);
  }
  staging->Release();
  return tags;
}

TEST(RendererDevice, RingHoldsTheQuadAndFanOrders) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  Vertex v[8] = {};
  for (uint32_t i = 0; i < 8; ++i) v[i] = {0, 0, 0, 1, i};
  // The offset is taken before the draw because the upload starts there and moves it on. The fan's
  // start is read the same way, so the ring offset has to be aligned already when an upload ends.
  const uint32_t before = g_host_state.vertex_ring_offset;
  ASSERT_EQ(device->methods->DrawPrimitiveUP(device, 8, 2, v, sizeof(Vertex)), 0);
  // Each quad a, b, c, d becomes the triangles a b c and a c d, so two quads of eight vertices
  // need 12 ring vertices. The second quad repeats the pattern from vertex 4.
  EXPECT_EQ(RingTags(before, 12), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  const uint32_t fan = g_host_state.vertex_ring_offset;
  EXPECT_EQ(fan % 16, 0u);
  ASSERT_EQ(device->methods->DrawPrimitiveUP(device, 6, 3, v, sizeof(Vertex)), 0);
  // Three fan triangles use five source vertices and nine in the ring, each triangle beginning
  // with vertex 0 again.
  EXPECT_EQ(RingTags(fan, 9), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));

  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 7, 1, v, sizeof(Vertex)), static_cast<long>(0x80070057));
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 2, 0, v, sizeof(Vertex)), static_cast<long>(0x80070057));
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 3, 0, v, sizeof(Vertex)), 0);  // a strip of 0 is one vertex
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 4, 1, nullptr, sizeof(Vertex)), static_cast<long>(0x80070057));
  // Far larger than the ring (6 x 2^30 x 64 bytes): refused before anything is read.
  const uint32_t after = g_host_state.vertex_ring_offset;
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 8, 0x40000000u, v, 64), static_cast<long>(0x8007000E));
  // The count times three is 0x100000002, which 32 bits would cut to 2 and take for a tiny draw.
  // The size has to be worked out in wider arithmetic for this to be refused.
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 4, 0x55555556u, v, 12), static_cast<long>(0x8007000E));
  // Refused draws must leave the ring where it was, or the next upload would start in the wrong
  // place.
  EXPECT_EQ(g_host_state.vertex_ring_offset, after);
  const float constants[26][4] = {};
  NvFFVertex ff[3] = {};
  const uint16_t indices[3] = {0, 1, 2};
  EXPECT_EQ(HostDrawFixedFunction(ff, 3, nullptr, 3, 4, constants), static_cast<long>(0x80070057));
  EXPECT_EQ(HostUploadVertices(nullptr, 4), -1);
  // The array holds only six bytes, so the size has to be checked against the ring before anything
  // is copied.
  EXPECT_EQ(HostUploadIndices(indices, kHostIndexRingBytes + 1), -1);
}

// The device's own fixed-function pipeline as a pass-through: untransformed positions
// under identity matrices land where they are given, coloured with the texture factor.
struct FlatColour {
  HostDevice* device;
  uint32_t old_format = 0;
  // Sets the states for as long as the object lives, so it has to stay in scope until the draws
  // are done. Positions have only x, y and z in this format; the draw's stride of 20 steps over w
  // and tag.
  FlatColour(HostDevice* d, uint32_t colour) : device(d) {
    const HostDeviceMethods* m = device->methods;
    m->GetVertexShader(device, &old_format);
    m->SetVertexShader(device, 0x002);  // x, y, z only
    m->SetRenderState(device, 60, colour);  // TEXTUREFACTOR
    m->SetTextureStageState(device, 0, 1, 2);  // COLOROP select arg 1
    m->SetTextureStageState(device, 0, 2, 3);  // COLORARG1 texture factor
    m->SetTextureStageState(device, 0, 5, 3);  // ALPHAARG1 texture factor
  }
  // Only the vertex format goes back to what it was before. The factor and the stage states get
  // fixed values, so anything a test had set there itself is not brought back.
  ~FlatColour() {
    const HostDeviceMethods* m = device->methods;
    m->SetVertexShader(device, old_format);
    m->SetRenderState(device, 60, 0);
    m->SetTextureStageState(device, 0, 1, 4);
    m->SetTextureStageState(device, 0, 2, 2);
    m->SetTextureStageState(device, 0, 5, 2);
  }
};

// Pixel edges to clip space: x = 16 gives 16 / 640 * 2 - 1 = -0.95. Clip y points up while pixel
// rows count down, so ClipY subtracts, and row 0 lands at 1.
float ClipX(float px) { return px / kWidth * 2.0f - 1.0f; }
float ClipY(float py) { return 1.0f - py / kHeight * 2.0f; }

TEST(RendererDevice, QuadListCoversExactlyItsTwoTriangles) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  FlatColour flat(device, 0xFFFF00FF);
  // Depth is cleared to 1.0 so that the quad at 0.5 passes the less-or-equal test whatever earlier
  // tests left in the buffer.
  device->methods->Clear(device, 0, nullptr, 7, 0xFF000000, 1.0f, 0);
  // Corners on pixel edges, clockwise on screen: (0, 1, 2) and (0, 2, 3) fill the box.
  const float l = 16, t = 8, r = 48, b = 24;
  // The winding matters: back faces are culled and clockwise is the front, so the corners taken
  // the other way round would draw nothing.
  Vertex quad[4] = {{ClipX(l), ClipY(t), 0.5f, 1, 0}, {ClipX(r), ClipY(t), 0.5f, 1, 1},
                    {ClipX(r), ClipY(b), 0.5f, 1, 2}, {ClipX(l), ClipY(b), 0.5f, 1, 3}};
  ASSERT_EQ(device->methods->DrawPrimitiveUP(device, 8, 1, quad, sizeof(Vertex)), 0);
  Readback rb;
  ASSERT_TRUE(rb.Take(g_host_state.guest_colour));
  // Mismatches are counted over a 64 x 40 area around the 32 x 16 box, which catches stray pixels
  // as well as gaps and reports one failure instead of one for each pixel. The colour has equal
  // red and blue, so it reads the same in either channel order.
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const bool inside = x >= l && x < r && y >= t && y < b;
      if (rb.Texel(x, y) != (inside ? 0xFFFF00FFu : 0xFF000000u)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Stage states are 32-bit integers, and a LOD bias travels in one as the bits of its float. A
// plain conversion would turn 0.5 into 0.
int32_t FloatBits(float f) {
  int32_t v;
  memcpy(&v, &f, sizeof v);
  return v;
}

// A snapshot of the pipeline objects bound when it is constructed. The context's getters add a
// reference to each object they return and the destructor gives them back, so a Bound must not be
// copied: both copies would release the same references.
struct Bound {
  ID3D11BlendState* blend = nullptr;
  ID3D11DepthStencilState* depth = nullptr;
  UINT stencil_ref = 0;
  ID3D11RasterizerState* rasterizer = nullptr;
  ID3D11SamplerState* samplers[4] = {};
  float factor[4] = {};
  UINT mask = 0;
  Bound() {
    C()->OMGetBlendState(&blend, factor, &mask);
    C()->OMGetDepthStencilState(&depth, &stencil_ref);
    C()->RSGetState(&rasterizer);
    C()->PSGetSamplers(0, 4, samplers);
  }
  ~Bound() {
    if (blend) blend->Release();
    if (depth) depth->Release();
    if (rasterizer) rasterizer->Release();
    for (ID3D11SamplerState* s : samplers) {
      if (s) s->Release();
    }
  }
};

// Three identical vertices cover no area, so no pixel changes, but the draw makes the device turn
// its current states into bound objects. Without a draw after SetRenderState or
// SetTextureStageState, a Bound would still show the old ones.
void DrawNothing(HostDevice* device) {
  Vertex v[3] = {};
  ASSERT_EQ(device->methods->DrawPrimitiveUP(device, 4, 1, v, sizeof(Vertex)), 0);
}

TEST(RendererDevice, StateObjectsAfterADrawMatchTheStates) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const HostDeviceMethods* m = device->methods;
  // The expectations that follow are the states' starting values, so earlier tests must have left
  // blend, depth and stage 0 sampler states as they found them.
  DrawNothing(device);
  {
    Bound b;
    ASSERT_NE(b.blend, nullptr);
    ASSERT_NE(b.depth, nullptr);
    ASSERT_NE(b.rasterizer, nullptr);
    D3D11_BLEND_DESC blend;
    b.blend->GetDesc(&blend);
    EXPECT_FALSE(blend.AlphaToCoverageEnable);
    EXPECT_FALSE(blend.RenderTarget[0].BlendEnable);
    EXPECT_EQ(blend.RenderTarget[0].SrcBlend, D3D11_BLEND_ONE);
    EXPECT_EQ(blend.RenderTarget[0].DestBlend, D3D11_BLEND_ZERO);
    EXPECT_EQ(blend.RenderTarget[0].RenderTargetWriteMask, 15);
    EXPECT_EQ(b.factor[0], 1.0f);
    EXPECT_EQ(b.mask, 0xFFFFFFFFu);
    D3D11_DEPTH_STENCIL_DESC depth;
    b.depth->GetDesc(&depth);
    EXPECT_TRUE(depth.DepthEnable);
    EXPECT_EQ(depth.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(depth.DepthFunc, D3D11_COMPARISON_LESS_EQUAL);
    EXPECT_FALSE(depth.StencilEnable);
    D3D11_RASTERIZER_DESC raster;
    b.rasterizer->GetDesc(&raster);
    EXPECT_EQ(raster.FillMode, D3D11_FILL_SOLID);
    EXPECT_EQ(raster.CullMode, D3D11_CULL_BACK);
    EXPECT_FALSE(raster.FrontCounterClockwise);
    // Scissoring stays enabled, so a rectangle is needed even when none is wanted.
    // ScissorCoversTheGuestTargetForEmptyRectangles checks that it then spans the target.
    EXPECT_TRUE(raster.ScissorEnable);
    EXPECT_TRUE(raster.DepthClipEnable);
    ASSERT_NE(b.samplers[0], nullptr);
    D3D11_SAMPLER_DESC sampler;
    b.samplers[0]->GetDesc(&sampler);
    EXPECT_EQ(sampler.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
    EXPECT_EQ(sampler.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(sampler.ComparisonFunc, D3D11_COMPARISON_NEVER);
    EXPECT_EQ(sampler.MaxLOD, D3D11_FLOAT32_MAX);

    // No change: the very same objects are bound again.
    DrawNothing(device);
    // The first snapshot is still alive and holds its references, so equal pointers mean the same
    // object and not a new one placed at a freed address.
    Bound again;
    EXPECT_EQ(again.blend, b.blend);
    EXPECT_EQ(again.depth, b.depth);
    EXPECT_EQ(again.rasterizer, b.rasterizer);
    EXPECT_EQ(again.samplers[0], b.samplers[0]);
    EXPECT_EQ(again.samplers[3], b.samplers[3]);  // stages with equal states share the cached sampler
    EXPECT_EQ(again.samplers[0], b.samplers[3]);

    // Only the stencil reference: the same object with the new reference.
    m->SetRenderState(device, 57, 0x42);
    DrawNothing(device);
    Bound ref;
    EXPECT_EQ(ref.depth, b.depth);
    EXPECT_EQ(ref.stencil_ref, 0x42u);
  }
  m->SetRenderState(device, 53, 3);  // STENCILFAIL: a new object
  // State 52 turns the stencil test on. There is one fail operation for both faces, so the single
  // value 3 has to show up as REPLACE on front and back.
  m->SetRenderState(device, 52, 1);
  DrawNothing(device);
  {
    Bound b;
    D3D11_DEPTH_STENCIL_DESC depth;
    b.depth->GetDesc(&depth);
    EXPECT_TRUE(depth.StencilEnable);
    EXPECT_EQ(depth.FrontFace.StencilFailOp, D3D11_STENCIL_OP_REPLACE);
    EXPECT_EQ(depth.BackFace.StencilFailOp, D3D11_STENCIL_OP_REPLACE);
  }
  // Stencil is switched off again, or later draws would run under this test's operations.
  m->SetRenderState(device, 52, 0);
  m->SetRenderState(device, 53, 0);

  struct BlendCase {
    int32_t src, dest, op, enable;
    D3D11_BLEND want_src, want_dest, want_src_alpha, want_dest_alpha;
    D3D11_BLEND_OP want_op;
  };
  // Source code 12 yields ONE and operation 9 yields ADD. The second row shows why alpha has its
  // own columns: Direct3D 11 does not accept colour factors there, so SRC_COLOR becomes SRC_ALPHA
  // and INV_DEST_COLOR becomes INV_DEST_ALPHA.
  const BlendCase blends[] = {
      {12, 1, 1, 1, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD},
      {3, 10, 2, 1, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_ALPHA,
       D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_OP_SUBTRACT},
      {5, 6, 9, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_SRC_ALPHA,
       D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD},
  };
  // The four components differ, so finding 0.5 at index 1 after each draw shows that the factor
  // arrives in order and survives changes of the blend object.
  HostSetBlendFactor(0.25f, 0.5f, 0.75f, 1.0f);
  for (const BlendCase& c : blends) {
    SCOPED_TRACE(testing::Message() << "blend " << c.src << " " << c.dest);
    m->SetRenderState(device, 19, c.src);
    m->SetRenderState(device, 20, c.dest);
    m->SetRenderState(device, 171, c.op);
    m->SetRenderState(device, 27, c.enable);
    DrawNothing(device);
    Bound b;
    D3D11_BLEND_DESC blend;
    b.blend->GetDesc(&blend);
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = blend.RenderTarget[0];
    EXPECT_TRUE(rt.BlendEnable);
    EXPECT_EQ(rt.SrcBlend, c.want_src);
    EXPECT_EQ(rt.DestBlend, c.want_dest);
    EXPECT_EQ(rt.SrcBlendAlpha, c.want_src_alpha);
    EXPECT_EQ(rt.DestBlendAlpha, c.want_dest_alpha);
    EXPECT_EQ(rt.BlendOp, c.want_op);
    EXPECT_EQ(rt.BlendOpAlpha, c.want_op);
    EXPECT_EQ(b.factor[1], 0.5f);
  }
  // Blending goes off again so that later colour checks see exactly what was drawn.
  m->SetRenderState(device, 19, 2);
  m->SetRenderState(device, 20, 1);
  m->SetRenderState(device, 171, 0);
  m->SetRenderState(device, 27, 0);

  struct SamplerCase {
    int32_t min, mag, mip, address_u, address_v;
    float bias;
    int32_t max_level, anisotropy;
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE want_u, want_v;
    float want_bias, want_min_lod;
    UINT want_anisotropy;
  };
  // The odd values carry the rules. A bias of 16 becomes 0 while -15.5 is kept, anisotropy 0
  // becomes 1 and address code 9 falls back to WRAP. A magnification of 3 selects the anisotropic
  // filter even with point minification. The maximum mip level becomes MinLOD, with 0x11 counting
  // as 1.
  const SamplerCase samplers[] = {
      {2, 2, 0, 3, 1, 16.0f, 0, 0, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
       D3D11_TEXTURE_ADDRESS_WRAP, 0.0f, 0.0f, 1},
      {2, 2, 2, 2, 9, -15.5f, 3, 4, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR,
       D3D11_TEXTURE_ADDRESS_WRAP, -15.5f, 3.0f, 4},
      {1, 3, 0, 5, 4, 0.5f, 0x11, 8, D3D11_FILTER_ANISOTROPIC, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
       D3D11_TEXTURE_ADDRESS_BORDER, 0.5f, 1.0f, 8},
      {1, 2, 0, 1, 1, 0.0f, 0, 0, D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
       D3D11_TEXTURE_ADDRESS_WRAP, 0.0f, 0.0f, 1},
  };
  for (const SamplerCase& c : samplers) {
    SCOPED_TRACE(testing::Message() << "sampler " << c.min << " " << c.mag << " " << c.mip);
    // All eight states are written for each row, so no row depends on the one before it. Stage 2
    // is used alone, which lets the last check compare its sampler with that of stage 1, whose
    // states stay untouched.
    m->SetTextureStageState(device, 2, 17, c.min);
    m->SetTextureStageState(device, 2, 16, c.mag);
    m->SetTextureStageState(device, 2, 18, c.mip);
    m->SetTextureStageState(device, 2, 13, c.address_u);
    m->SetTextureStageState(device, 2, 14, c.address_v);
    m->SetTextureStageState(device, 2, 19, FloatBits(c.bias));
    m->SetTextureStageState(device, 2, 20, c.max_level);
    m->SetTextureStageState(device, 2, 21, c.anisotropy);
    DrawNothing(device);
    Bound b;
    ASSERT_NE(b.samplers[2], nullptr);
    D3D11_SAMPLER_DESC s;
    b.samplers[2]->GetDesc(&s);
    EXPECT_EQ(s.Filter, c.filter);
    EXPECT_EQ(s.AddressU, c.want_u);
    EXPECT_EQ(s.AddressV, c.want_v);
    EXPECT_EQ(s.AddressW, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(s.MipLODBias, c.want_bias);
    EXPECT_EQ(s.MinLOD, c.want_min_lod);
    // Wine reports 0 for filters that are not anisotropic, whatever was set.
    if (c.filter == D3D11_FILTER_ANISOTROPIC) {
      EXPECT_EQ(s.MaxAnisotropy, c.want_anisotropy);
    }
    EXPECT_NE(b.samplers[2], b.samplers[1]);
  }
}

TEST(RendererDevice, AFullSamplerCacheReplacesEntryZero) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const HostDeviceMethods* m = device->methods;
  DrawNothing(device);
  // Distinct keys through the LOD bias of stage 3, until the cache is full.
  ID3D11SamplerState* first = g_host_state.samplers[0].sampler;
  ASSERT_NE(first, nullptr);
  // The test's own reference keeps the sampler alive after the cache drops it, so the count
  // returned by the Release below can show that no other reference is left.
  first->AddRef();
  // Counting starts from the samplers earlier tests left in the cache, so the loop makes only as
  // many as are still needed to fill it. Each step changes the bias by 0.01 and so makes a new
  // key.
  uint32_t made = g_host_state.sampler_count;
  for (int i = 1; made < kHostSamplerCacheSize; ++i, ++made) {
    m->SetTextureStageState(device, 3, 19, FloatBits(0.01f * static_cast<float>(i)));
    DrawNothing(device);
  }
  EXPECT_EQ(g_host_state.sampler_count, kHostSamplerCacheSize);
  // One key more than the cache can hold: the count stays at its limit and entry 0 now has the key
  // of stage 3.
  m->SetTextureStageState(device, 3, 19, FloatBits(-3.0f));
  DrawNothing(device);
  EXPECT_EQ(g_host_state.sampler_count, kHostSamplerCacheSize);
  EXPECT_EQ(g_host_state.samplers[0].key, HostSamplerKey(g_host_state.d3d8.stage_states[3]));
  EXPECT_EQ(first->Release(), 0u);  // the cache let go of the first sampler
  // Every stage looks its sampler up again: the others find theirs in the cache.
  EXPECT_EQ(g_host_state.stage_sampler_key[0], kHostNoSamplerKey);
  EXPECT_EQ(g_host_state.stage_sampler_key[3], HostSamplerKey(g_host_state.d3d8.stage_states[3]));
  // With the bias back at 0, the next draw resolves each stage again, and what is bound to stage 0
  // must be what the device remembers for it.
  m->SetTextureStageState(device, 3, 19, 0);
  DrawNothing(device);
  EXPECT_NE(g_host_state.stage_sampler_key[0], kHostNoSamplerKey);
  Bound b;
  EXPECT_EQ(b.samplers[0], g_host_state.stage_sampler[0]);
}

TEST(RendererDevice, ScissorCoversTheGuestTargetForEmptyRectangles) {
  ASSERT_NE(Device(), nullptr);
  struct Case {
    int32_t x, y, w, h;
    D3D11_RECT want;
  };
  // A zero or negative size, or a negative origin, selects the whole target. A valid rectangle
  // becomes edges: 10 + 20 = 30 and 10 + 5 = 15. In the last row x + w would overflow 32 bits, so
  // the right edge stops at 0x7FFFFFFF.
  const Case cases[] = {{10, 10, 0, 5, {0, 0, 640, 480}},    {10, 10, 20, 5, {10, 10, 30, 15}},
                        {-1, 0, 20, 5, {0, 0, 640, 480}},    {0, 0, 5, -2, {0, 0, 640, 480}},
                        {0x7FFFFFF0, 0, 0x7FFFFFFF, 1, {0x7FFFFFF0, 0, 0x7FFFFFFF, 1}}};
  for (const Case& c : cases) {
    HostSetScissor(c.x, c.y, c.w, c.h);
    D3D11_RECT rect = {};
    UINT n = 1;
    // Read without a draw in between: the scissor goes to the context at once, unlike the state
    // objects, which wait for a draw.
    C()->RSGetScissorRects(&n, &rect);
    EXPECT_EQ(rect.left, c.want.left);
    EXPECT_EQ(rect.top, c.want.top);
    EXPECT_EQ(rect.right, c.want.right);
    EXPECT_EQ(rect.bottom, c.want.bottom);
  }
  // Goes back to the full target, as later tests draw outside the last rectangle.
  HostResetScissor();
  D3D11_RECT rect = {};
  UINT n = 1;
  C()->RSGetScissorRects(&n, &rect);
  EXPECT_EQ(rect.right, 640);
}

TEST(RendererDevice, BufferZeroKeepsItsClearColourAfterAPresent) {
  ASSERT_NE(Device(), nullptr);
  const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  // Clears the back buffer through its view directly, so neither the guest target nor the device's
  // own Present takes part; only the swap chain's behaviour is tested.
  C()->ClearRenderTargetView(HostGetBackBufferView(), colour);
  ASSERT_EQ(g_host_state.swap_chain->Present(0, 0), S_OK);
  ID3D11Texture2D* buffer = nullptr;
  ASSERT_EQ(g_host_state.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer)), S_OK);
  Readback rb;
  ASSERT_TRUE(rb.Take(buffer));
  // Opaque green has equal red and blue bytes, so it reads the same whichever channel order the
  // back buffer uses.
  EXPECT_EQ(rb.Texel(100, 100), 0xFF00FF00u);
  buffer->Release();
}

}  // namespace

namespace {

TEST(RendererTargets, SlotsAreChosenByAddressAndAge) {
  ASSERT_NE(Device(), nullptr);
  // Fills the eight slots in order with addresses 0x10000 to 0x80000, which needs all of them to
  // be free at the start. The ninth address below then has to push one out.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(HostFindRenderTargetSlot(0x10000 * (i + 1), 64, 32), int32_t(i));
  // Slot 0 is sampled (its stamp renewed), so slot 1 is now the oldest.
  EXPECT_TRUE(HostBindRenderTargetTexture(0x10000, 0));
  EXPECT_EQ(HostFindRenderTargetSlot(0x90000, 64, 32), 1);
  EXPECT_NE(g_host_state.slots[1].address, 0x20000u);
  EXPECT_FALSE(HostIsRenderTargetTexture(0x20000));
  EXPECT_TRUE(HostIsRenderTargetTexture(0x90000));
  // The same address at another size is made anew at that size.
  EXPECT_EQ(HostFindRenderTargetSlot(0x30000, 128, 16), 2);
  uint32_t w = 0, h = 0;
  EXPECT_TRUE(HostGetRenderTargetSize(0x30000, &w, &h));
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 16u);
  D3D11_TEXTURE2D_DESC desc;
  g_host_state.slots[2].colour->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // 0x20000 lost its slot to 0x90000, so it no longer has a size to report.
  EXPECT_FALSE(HostGetRenderTargetSize(0x20000, &w, &h));
}

TEST(RendererTargets, DrawingIntoASlotAndBackToTheGuestTarget) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  ID3D11RenderTargetView* before = nullptr;
  C()->OMGetRenderTargets(1, &before, nullptr);
  // A width of 0 is refused, and the comparison of the bound views shows that the refusal leaves
  // the current target alone.
  EXPECT_FALSE(HostBindRenderTargetSlot(0x50000, 0, 480));
  ID3D11RenderTargetView* after = nullptr;
  C()->OMGetRenderTargets(1, &after, nullptr);
  EXPECT_EQ(after, before);
  if (before) before->Release();
  if (after) after->Release();

  ASSERT_TRUE(HostBindRenderTargetSlot(0x50000, 32, 16));
  EXPECT_TRUE(HostIsRenderingToSlot());
  // Direct3D 11 cannot read and write one resource at the same time, so the slot is not offered as
  // a texture while it is the target. Both calls succeed for it once the main target is back.
  EXPECT_FALSE(HostIsRenderTargetTexture(0x50000));
  EXPECT_FALSE(HostBindRenderTargetTexture(0x50000, 0));
  D3D11_VIEWPORT viewport = {};
  UINT n = 1;
  C()->RSGetViewports(&n, &viewport);
  EXPECT_EQ(viewport.Width, 32.0f);
  const int32_t index = g_host_state.current_slot;
  ASSERT_GE(index, 0);
  // Clear acts on the slot: its colour and its own depth, not the guest target's.
  device->methods->Clear(device, 0, nullptr, 1, 0xFF0000FF, 1.0f, 0);
  device->methods->Clear(device, 0, nullptr, 7, 0xFF102030, 0.0f, 5);
  {
    Readback rb;
    ASSERT_TRUE(rb.Take(g_host_state.slots[index].colour));
    // The slot stores B8G8R8A8, so the texel reads exactly like the clear colour. The guest target
    // would show the same colour with red and blue exchanged, hence the 0xFF302010 in the next
    // check.
    EXPECT_EQ(rb.Texel(3, 3), 0xFF102030u);  // B8G8R8A8 as read
  }
  EXPECT_NE(GuestTexel(3, 3), 0xFF302010u);
  EXPECT_FALSE(MatchesDepthStencil(GuestDepthStencil(3, 3), {0, 5}));
  // Without a depth view of its own and not sharing the main one, a depth clear clears nothing.
  device->methods->Clear(device, 0, nullptr, 2, 0, 1.0f, 0);
  const uint32_t main_depth = GuestDepthStencil(3, 3);
  HostRenderTargetSlot& slot = g_host_state.slots[index];
  // The view is taken out only for these cases and put back before the main target is restored,
  // since the slot still owns it.
  ID3D11DepthStencilView* own = slot.dsv;
  slot.dsv = nullptr;
  device->methods->Clear(device, 0, nullptr, 2, 0, 0.0f, 0);
  EXPECT_EQ(GuestDepthStencil(3, 3), main_depth);
  // Sharing the main depth buffer, the clear reaches it.
  HostSetSlotsUseMainDepth(true);
  // Flags 6 clear depth and stencil together. The stencil value 0x77 has not been used before, so
  // finding it in the guest target's buffer shows that this clear got there.
  device->methods->Clear(device, 0, nullptr, 6, 0, 0.0f, 0x77);
  EXPECT_TRUE(MatchesDepthStencil(GuestDepthStencil(3, 3), {0, 0x77}));
  HostSetSlotsUseMainDepth(false);
  slot.dsv = own;

  HostRestoreMainTarget();
  EXPECT_FALSE(HostIsRenderingToSlot());
  EXPECT_TRUE(HostIsRenderTargetTexture(0x50000));
  // The slot index outlives the switch back, so current_slot alone does not tell whether a slot is
  // being drawn to; HostIsRenderingToSlot does.
  EXPECT_EQ(g_host_state.current_slot, index);
  EXPECT_TRUE(HostBindRenderTargetTexture(0x50000, 2));
  ID3D11ShaderResourceView* bound = nullptr;
  C()->PSGetShaderResources(2, 1, &bound);
  EXPECT_EQ(bound, g_host_state.slots[index].srv);
  if (bound) bound->Release();
  C()->RSGetViewports(&n, &viewport);
  EXPECT_EQ(viewport.Width, 640.0f);
}

// One texel is enough because the frames compared here come from full clears. Red and blue are
// exchanged against the clear colour: 0xFF112233 reads as 0xFF332211.
uint32_t CopyTexel(const HostCopyTexture& copy) {
  Readback rb;
  EXPECT_TRUE(rb.Take(copy.texture));
  return rb.staging ? rb.Texel(1, 1) : 0xDEADBEEF;
}

TEST(RendererTargets, PreviousFrameFollowsPresentsFor120AfterItWasAskedFor) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  device->methods->Clear(device, 0, nullptr, 1, 0xFF112233, 1.0f, 0);
  // Before any capture the frame copy of the current target stands in.
  ASSERT_TRUE(HostBindPreviousFrame(0));
  ID3D11ShaderResourceView* bound = nullptr;
  C()->PSGetShaderResources(0, 1, &bound);
  EXPECT_EQ(bound, g_host_state.frame_copy.view);
  if (bound) bound->Release();
  EXPECT_EQ(CopyTexel(g_host_state.frame_copy), 0xFF332211u);

  device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(HostBindPreviousFrame(0));  // renews the countdown
  C()->PSGetShaderResources(0, 1, &bound);
  EXPECT_EQ(bound, g_host_state.previous_frame.view);
  if (bound) bound->Release();
  EXPECT_EQ(CopyTexel(g_host_state.previous_frame), 0xFF332211u);

  // A capture during the frame wins over the present's copy.
  device->methods->Clear(device, 0, nullptr, 1, 0xFF445566, 1.0f, 0);
  // The capture holds 0xFF445566 and the later clear to 0xFF778899 must not reach it, so the
  // present that follows skips its own copy for this frame.
  HostCapturePreviousFrame();
  device->methods->Clear(device, 0, nullptr, 1, 0xFF778899, 1.0f, 0);
  device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CopyTexel(g_host_state.previous_frame), 0xFF665544u);
  // The present above was the first after the renewed request, so these 119 make 120. With no
  // capture in their frames they copy again and bring in the colour 0xFF778899.
  for (int i = 1; i < 120; ++i) device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CopyTexel(g_host_state.previous_frame), 0xFF998877u);  // the 120th present still copied
  device->methods->Clear(device, 0, nullptr, 1, 0xFFAABBCC, 1.0f, 0);
  device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);  // the 121st: no longer
  // Once the countdown has run out an explicit capture does nothing either, so the copy keeps its
  // old colour although the target was cleared to another.
  HostCapturePreviousFrame();
  EXPECT_EQ(CopyTexel(g_host_state.previous_frame), 0xFF998877u);

  // A new guest target size: the next capture re-creates the copy at that size.
  ASSERT_TRUE(HostBindPreviousFrame(0));
  HostReleaseGuestTarget();
  g_host_state.guest_width = 320;
  g_host_state.guest_height = 240;
  // The size has to be stored before the target is created, and the old target released before
  // that, because creation takes its size from the shared state.
  ASSERT_EQ(HostCreateGuestTarget(), 0);
  EXPECT_FALSE(g_host_state.previous_frame_valid && g_host_state.previous_frame.width == 320);
  HostCapturePreviousFrame();
  EXPECT_TRUE(g_host_state.previous_frame_valid);
  EXPECT_EQ(g_host_state.previous_frame.width, 320u);
  D3D11_TEXTURE2D_DESC desc;
  g_host_state.previous_frame.texture->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 320u);
  EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE));
  // Brings back the 640 x 480 target for the tests that follow. The target is a new object, so it
  // also has to be bound again, which HostRestoreMainTarget does.
  HostReleaseGuestTarget();
  g_host_state.guest_width = kWidth;
  g_host_state.guest_height = kHeight;
  ASSERT_EQ(HostCreateGuestTarget(), 0);
  HostRestoreMainTarget();
}

TEST(RendererTargets, OcclusionQueryCountsTheQuadsPixels) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  // Ending a query that was not begun gives 0. The last check repeats this after a finished query,
  // so a result can be collected only once.
  EXPECT_EQ(HostEndOcclusionQuery(), 0u);
  FlatColour flat(device, 0xFFFFFFFF);
  // The count includes only pixels that pass the scissor and depth tests, so both are reset first:
  // full scissor, and depth 1.0 behind a quad at 0.5.
  HostResetScissor();
  device->methods->Clear(device, 0, nullptr, 7, 0xFF000000, 1.0f, 0);
  const float l = 100, t = 50, r = 110, b = 60;
  Vertex quad[4] = {{ClipX(l), ClipY(t), 0.5f, 1, 0}, {ClipX(r), ClipY(t), 0.5f, 1, 1},
                    {ClipX(r), ClipY(b), 0.5f, 1, 2}, {ClipX(l), ClipY(b), 0.5f, 1, 3}};
  HostBeginOcclusionQuery();
  ASSERT_EQ(device->methods->DrawPrimitiveUP(device, 8, 1, quad, sizeof(Vertex)), 0);
  // The quad spans 10 x 10 pixels with its corners on pixel edges. Its two triangles share a
  // diagonal without counting a pixel twice, which gives exactly 100.
  EXPECT_EQ(HostEndOcclusionQuery(), 100u);
  EXPECT_EQ(HostEndOcclusionQuery(), 0u);
}

}  // namespace
