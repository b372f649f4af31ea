// Draw-state translation and render-target selection on the recording device.
#include "tests/nv2a/draw_test_support.h"

namespace {

// The leading 0 means that the vertices carry a colour. Tests pass 1 there for colourless ones.
VertexSummary Coloured() { return VertexSummary{0, 0.0f, 0.0f}; }

// The adjustment starts zeroed on each call, so out shows only what this call set, with nothing
// left from an earlier one. The guest state s and the recorded host states do carry over between
// calls, and several tests rely on that.
void Apply(HostDevice* d, VertexSummary summary = Coloured(), VertexAdjustment* out = nullptr) {
  VertexAdjustment adjust{};
  xbox_PgraphApplyDrawState(d, &summary, &adjust);
  if (out) *out = adjust;
}

TEST_F(DrawTest, CullModeColourMaskAndValueMaps) {
  s.cull_enable = 1;
  s.primitive_type = 5;
  struct Case {
    // Changing either the face or the winding swaps modes 2 and 3, and changing both swaps them
    // back: 0x405 with 0x901 and 0x404 with 0x900 both give 2. Face 0x408 gives 1, no culling,
    // whatever is left of the winding.
    uint32_t face, front, mode;
  } cases[] = {{0x405, 0x901, 2}, {0x405, 0x900, 3}, {0x404, 0x901, 3}, {0x404, 0x900, 2}, {0x408, 0x900, 1}};
  for (const Case& c : cases) {
    s.cull_face = c.face;
    s.front_face = c.front;
    Apply(dev());
    EXPECT_EQ(Rs(D3DRS_CULLMODE), c.mode) << std::hex << c.face << " " << c.front;
  }
  s.primitive_type = 1;  // points are never culled
  s.cull_face = 0x405;
  Apply(dev());
  EXPECT_EQ(Rs(D3DRS_CULLMODE), 1u);
  // The guest mask has a byte per channel, the host mask a bit, and the order differs: red is
  // guest byte 2 but host bit 0, and blue is guest byte 0 but host bit 2.
  const std::pair<uint32_t, uint32_t> masks[] = {{0x01010101, 15}, {0x00010000, 1}, {0x00000100, 2},
                                                 {0x00000001, 4}, {0x01000000, 8}};
  for (const auto& m : masks) {
    s.colour_write_mask = m.first;
    Apply(dev());
    EXPECT_EQ(Rs(D3DRS_COLORWRITEENABLE), m.second) << std::hex << m.first;
  }
  // Compare codes 0x200 to 0x207 become 1 to 8, and anything else returns the second argument as
  // the default. An unknown stencil operation gives 1, keep. An unknown blend factor gives 0,
  // which is no valid host factor.
  EXPECT_EQ(xbox_MapCompare(0x200, 4), 1u);
  EXPECT_EQ(xbox_MapCompare(0x207, 4), 8u);
  EXPECT_EQ(xbox_MapCompare(0x208, 4), 4u);
  EXPECT_EQ(xbox_MapCompare(0, 8), 8u);
  EXPECT_EQ(xbox_MapStencilOp(0x1E00), 1u);
  EXPECT_EQ(xbox_MapStencilOp(0x8508), 8u);
  EXPECT_EQ(xbox_MapStencilOp(0x1234), 1u);
  EXPECT_EQ(xbox_MapBlendFactor(0x308), 11u);
  EXPECT_EQ(xbox_MapBlendFactor(0x309), 0u);
}

// The steps depend on their order, since an unmapped factor leaves whatever the previous draw set
// on the host.
TEST_F(DrawTest, BlendFactorsAndTheKeptValue) {
  s.blend_source = s.blend_destination = 0x4242;
  Apply(dev());
  EXPECT_EQ(Rs(D3DRS_SRCBLEND), 5u);  // unmapped factors keep the start values
  EXPECT_EQ(Rs(D3DRS_DESTBLEND), 6u);
  // Factor 0x8001 takes the blend colour per channel. 0x80FF0000 is ARGB, so red is 1 and alpha is
  // 128 / 255, about 0.502.
  s.blend_source = 0x8001;
  s.blend_colour = 0x80FF0000u;
  Apply(dev());
  EXPECT_EQ(Rs(D3DRS_SRCBLEND), 14u);
  EXPECT_FLOAT_EQ(mock::d.blend_factor[0], 1.0f);
  EXPECT_FLOAT_EQ(mock::d.blend_factor[1], 0.0f);
  EXPECT_FLOAT_EQ(mock::d.blend_factor[2], 0.0f);
  EXPECT_NEAR(mock::d.blend_factor[3], 0.502f, 0.001f);
  // Factor 0x8003 spreads the alpha of the blend colour over all four channels, so the host can go
  // on using its one blend-factor setting, 14.
  s.blend_source = 0x8003;
  Apply(dev());
  for (float f : mock::d.blend_factor) EXPECT_NEAR(f, 0.502f, 0.001f);
  s.blend_source = 0x4242;  // unmapped: the previous host value stays
  // Source and destination are handled separately: this one is mapped although the source is not.
  s.blend_destination = 0x301;
  Apply(dev());
  EXPECT_EQ(Rs(D3DRS_SRCBLEND), 14u);
  EXPECT_EQ(Rs(D3DRS_DESTBLEND), 4u);
}

TEST_F(DrawTest, SamplerWords) {
  // The nibble at bit 24 is the magnification filter, the byte at bit 16 the minification filter,
  // and the low 13 bits a signed bias in 1/256 steps: 0x1FF0 is -16, so -16 / 256 = -0.0625.
  s.texture_stages[0].filter = 0x02041FF0;
  // The low byte is the U mode and the next byte the V mode.
  s.texture_stages[0].address = 0x0302;
  s.texture_stages[0].control0 = 5u << 26;
  xbox_PgraphApplySampler(dev(), 0);
  EXPECT_EQ(Tss(0, D3DTSS_MINFILTER), 2u);
  EXPECT_EQ(Tss(0, D3DTSS_MAGFILTER), 2u);
  EXPECT_EQ(Tss(0, D3DTSS_MIPFILTER), 0u);  // no texture of two levels looked up
  float bias;
  const uint32_t bits = Tss(0, D3DTSS_MIPMAPLODBIAS);
  std::memcpy(&bias, &bits, 4);
  EXPECT_FLOAT_EQ(bias, -0.0625f);
  EXPECT_EQ(Tss(0, D3DTSS_MAXMIPLEVEL), 5u);
  EXPECT_EQ(Tss(0, D3DTSS_ADDRESSU), 2u);
  EXPECT_EQ(Tss(0, D3DTSS_ADDRESSV), 3u);
  s.texture_stages[0].filter = 0x01050000;
  // The mip filter is set only when the last texture looked up has several levels, so the test
  // fills in that count by hand.
  s.texture_cache.last_levels = 3;
  xbox_PgraphApplySampler(dev(), 0);
  EXPECT_EQ(Tss(0, D3DTSS_MINFILTER), 1u);
  EXPECT_EQ(Tss(0, D3DTSS_MAGFILTER), 1u);
  EXPECT_EQ(Tss(0, D3DTSS_MIPFILTER), 2u);
}

TEST_F(DrawTest, Scissor) {
  s.surface_colour_offset = 0x100000;
  Clip(0, 0, 640, 480);
  mock::d.target_width = 1280;
  mock::d.target_height = 960;
  // This call has to come first: the size it records is the base for the scale of the later ones,
  // 1280 / 640 = 2 across and 960 / 480 = 2 down.
  EXPECT_FALSE(xbox_PgraphApplyScissor());  // the whole surface, recorded as 640 x 480
  Clip(16, 16, 320, 240);
  ASSERT_TRUE(xbox_PgraphApplyScissor());
  EXPECT_TRUE(mock::Called("HostSetScissor 32 32 640 480"));
  // The window clip narrows it, with inclusive edges.
  s.window_clip_horizontal[0] = (99u << 16) | 40;
  s.window_clip_vertical[0] = (199u << 16) | 8;
  ASSERT_TRUE(xbox_PgraphApplyScissor());
  // Across, 40 to 99 lies inside the clip's 16 to 335, which leaves 60 pixels: 80 and 120 after
  // doubling. Down, 8 to 199 meets 16 to 255 in 16 to 199, 184 lines: 32 and 368.
  EXPECT_TRUE(mock::Called("HostSetScissor 80 32 120 368"));
  // A clip of zero width yields no scissor.
  Clip(0, 0, 0, 480);
  EXPECT_FALSE(xbox_PgraphApplyScissor());
}

// No texture is enabled, so the stage depends on combiner_factor0[0] alone.
TEST_F(DrawTest, StageZeroPatterns) {
  // Disabled with a factor of RGB 0: the factor is the colour and alpha.
  s.combiner_factor0[0] = 0x80000000u;
  Apply(dev());
  EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR), 0x80000000u);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_TFACTOR);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAARG1), D3DTA_TFACTOR);
  // Disabled with a coloured factor: diffuse only.
  s.combiner_factor0[0] = 0x80102030u;
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_DIFFUSE);
  EXPECT_EQ(mock::d.stage_textures[0], nullptr);
}

// A 4 x 4 swizzled A8R8G8B8 texture on stage 0 at guest 0x200000.
void BindSmallTexture(PgraphState& s, uint32_t nv_format = 0x06) {
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = 0x200000;
  // The size is stored as powers of two: the 2 at bit 20 and the 2 at bit 24 each mean 1 << 2 = 4
  // texels. The colour format starts at bit 8.
  t.format = (nv_format << 8) | (2u << 20) | (2u << 24) | (1u << 16);
  t.control0 = 1u << 30;
  // The test writes the state directly, without decoding a method, so this flag has to be set
  // along with the control word.
  t.enabled = 1;
}

// Each step builds on the state left by the one before, so the order of the blocks matters.
TEST_F(DrawTest, CachedTextureColourAndAlpha) {
  BindSmallTexture(s);
  Apply(dev());
  EXPECT_NE(mock::d.stage_textures[0], nullptr);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAARG1), D3DTA_DIFFUSE);
  s.blend_enable = 1;  // alpha-capable and blended: modulated alpha
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), D3DTOP_MODULATE);
  Apply(dev(), VertexSummary{1, 0, 0});  // colourless: the texture alone
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
  // Side word 0xA3: select the texture (marker bit 17).
  s.blend_enable = 0;
  // The operation sits at bit 12, the first argument at bit 6 and the second at bit 0, in Direct3D
  // numbers: operation 2 is SELECTARG1 and argument 2 is the texture.
  s.side_a3 = (1u << 17) | (2u << 12) | (2u << 6);
  s.side_a3_set = 1;
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
  s.screen_space_fallback = 1;  // not while the screen-space fallback draws
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
  s.screen_space_fallback = 0;
  // Modulate alpha and add colour, alpha from side word 0xAB.
  s.side_a3 = (18u << 12) | (2u << 6) | 0;
  // Operation 4 is MODULATE, with the texture and the diffuse colour (0) as its arguments.
  s.side_ab = (4u << 12) | (2u << 6);
  s.side_ab_set = 1;
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_MODULATEALPHA_ADDCOLOR);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), D3DTOP_MODULATE);
  // Operation 3 selects the second argument, here the texture. The host receives the same choice
  // as SELECTARG1 with the texture moved to the first argument.
  s.side_ab = (3u << 12) | 2u;
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
  s.side_a3_set = s.side_ab_set = 0;
  // One combiner stage that passes the texture through.
  s.combiner_control = 1;
  // method_values is indexed by word, so the byte offset of a method is divided by 4.
  s.method_values[0x0AC0 / 4] = 0x08200000;
  s.method_values[0x1E40 / 4] = 0x00000C00;
  // With the fallback on, the earlier block ended in MODULATE, so the selected texture below has
  // to come from the combiner registers.
  s.screen_space_fallback = 1;
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
}

TEST_F(DrawTest, ConstantColourCombinersAndAlphaOnlyTextures) {
  BindSmallTexture(s);
  // Four registers for each of two combiner stages, the second stage 4 bytes after the first:
  // 0x0AC0 and 0x0AC4, 0x1E40 and 0x1E44, and so on.
  const std::pair<uint32_t, uint32_t> regs[] = {{0x0AC0, 0x08040000}, {0x1E40, 0xC00}, {0x0260, 0x18140000},
                                                {0x0AA0, 0xC00},      {0x0AC4, 0x010C0000}, {0x1E44, 0xC00},
                                                {0x0264, 0x111C0000}, {0x0AA4, 0xC00}};
  for (const auto& r : regs) s.method_values[r.first / 4] = r.second;
  s.combiner_control = 0x1002;
  s.combiner_factor0[1] = 0x40302010u;
  VertexAdjustment a{};
  Apply(dev(), Coloured(), &a);
  EXPECT_EQ(a.use_constant_colour, 1u);
  EXPECT_EQ(a.constant_colour, 0x40302010u);
  // Changing a single register of the pattern is enough to drop the constant colour.
  s.method_values[0x0AA4 / 4] = 0;
  Apply(dev(), Coloured(), &a);
  EXPECT_EQ(a.use_constant_colour, 0u);
  BindSmallTexture(s, 0x19);  // alpha only: the diffuse colour
  Apply(dev());
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_DIFFUSE);
}

TEST_F(DrawTest, FramebufferAndSlotTextures) {
  s.surface_colour_offset = 0x00400000;
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = 0x80400000;  // the current colour surface, in the frame copy's bits
  t.format = 0x12u << 8;
  // Width in the upper half, height in the lower.
  t.image_rect = (8u << 16) | 8;
  t.control0 = 1u << 30;
  t.enabled = 1;
  s.combiner_control = 2;
  VertexAdjustment a{};
  Apply(dev(), VertexSummary{0, 600.0f, 400.0f}, &a);
  EXPECT_TRUE(mock::Called("HostBindPreviousFrame 0"));  // not a main buffer: the previous frame
  EXPECT_FLOAT_EQ(a.u_divisor, 720.0f);  // small rectangles stand for the frame
  EXPECT_FLOAT_EQ(a.v_divisor, 480.0f);
  EXPECT_EQ(a.use_constant_colour, 1u);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
  // A slot texture of a linear format.
  s.surface_colour_offset = 0x00500000;
  t.offset = 0x00600000;
  t.image_rect = (256u << 16) | 128;
  // Tells the mock that a render target exists at this address, which makes the stage bind it
  // instead of decoding guest memory.
  mock::d.render_target_textures.insert(0x00600000);
  Apply(dev(), VertexSummary{1, 256.0f, 128.0f}, &a);
  EXPECT_TRUE(mock::Called("HostBindRenderTargetTexture 0x600000 0"));
  // The coordinates are in texels here, so dividing by the width brings 256 to 1.0.
  EXPECT_FLOAT_EQ(a.u_divisor, 256.0f);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  // A failed bind falls back to the cache, with the coordinates untouched.
  mock::d.bind_fails = true;
  Apply(dev(), VertexSummary{1, 256.0f, 128.0f}, &a);
  // Zero means no division. It is not a leftover, because the draw before had set 256.
  EXPECT_FLOAT_EQ(a.u_divisor, 0.0f);
}

TEST_F(DrawTest, TextureFactorStage) {
  // Operation 4 at bit 12 is MODULATE, with the current colour (1) and the texture factor (3) as
  // arguments. side_a7 holds the same for alpha with the arguments swapped.
  s.side_a6 = (4u << 12) | (1u << 6) | 3u;
  s.side_a7 = (4u << 12) | (3u << 6) | 1u;
  s.side_a6_set = 1;
  s.side_factor_colour = 0x112233;
  s.side_factor_alpha = 0x44;
  xbox_PgraphApplyTextureFactorStage(dev());
  // The factor is put together from two side values: alpha 0x44 in the top byte over colour
  // 0x112233.
  EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR), 0x44112233u);
  EXPECT_EQ(Tss(1, D3DTSS_COLOROP), D3DTOP_MODULATE);
  EXPECT_EQ(Tss(1, D3DTSS_ALPHAOP), D3DTOP_MODULATE);
  s.side_a7 = 1u << 12;  // alpha disabled passes through
  xbox_PgraphApplyTextureFactorStage(dev());
  EXPECT_EQ(Tss(1, D3DTSS_ALPHAOP), D3DTOP_DISABLE);
  EXPECT_EQ(Tss(1, D3DTSS_COLOROP), D3DTOP_MODULATE);
  // The fallback turns the whole stage off, although the side words are still set.
  s.screen_space_fallback = 1;
  xbox_PgraphApplyTextureFactorStage(dev());
  EXPECT_EQ(Tss(1, D3DTSS_COLOROP), D3DTOP_DISABLE);
}

// ---- Render-target selection -------------------------------------------------------------------

void Remember(uint32_t address) {
  // The accessor gives a read-only view, so the cast lets a test add an entry itself. The set must
  // have room left, as count is the next free index.
  auto* set = const_cast<SurfaceAddressSet*>(xbox_GetSurfaceAddressSet());
  set->addresses[set->count++] = address;
}

TEST_F(DrawTest, SelectionWithoutRememberedSurfaces) {
  s.surface_pitch = 2560;
  s.surface_colour_offset = 0x100000;
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::d.calls.empty());  // the main target stays
  // 1024 bytes are 256 pixels of 4 bytes, against 640 for the main pitch of 2560. With no
  // remembered surfaces the pitch decides, and the clip supplies the slot's size.
  s.surface_pitch = 1024;
  Clip(0, 0, 256, 256);
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::Called("HostBindRenderTargetSlot 0x100000 256 256"));
  // The clip is still 256 x 256, so going back to the main target depends on the pitch alone.
  s.surface_pitch = 2560;
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::Called("HostRestoreMainTarget"));
  mock::d.calls.clear();
  s.surface_pitch = 32;  // below 64 bytes, and wider than 2048 pixels: untouched
  xbox_PgraphSelectRenderTarget();
  s.surface_pitch = 2049 * 4;
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::d.calls.empty());
}

TEST_F(DrawTest, RememberedSurfacesAndMainBuffers) {
  Remember(0x00300000);
  s.surface_pitch = 512;
  s.surface_colour_offset = 0x00300000;
  Clip(0, 0, 128, 64);
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::Called("HostBindRenderTargetSlot 0x300000 128 64"));
  Clip(16, 0, 32, 64);  // the recorded size serves a later offset clip
  xbox_PgraphSelectRenderTarget();
  // Two identical calls are needed: the first came from the clip at the origin, the second from
  // the recorded size. Called() alone would be satisfied by the first.
  EXPECT_EQ(mock::CallsStartingWith("HostBindRenderTargetSlot 0x300000 128 64").size(), 2u);
  // A full-screen surface draws at the guest target's size; the main depth is shared.
  mock::d.target_width = 1708;
  mock::d.target_height = 960;
  s.surface_colour_offset = 0x00100000;
  s.method_values[0x0214 / 4] = 0x00700000;
  Clip(0, 0, 640, 480);
  // The pitch is still 512, so it is not the 2560 pitch that makes this a main buffer. The address
  // is not among the remembered ones.
  xbox_PgraphSelectRenderTarget();  // a main buffer
  EXPECT_EQ(xbox_PgraphCurrentMainBuffer(), 0x00100000u);
  Remember(0x00800000);
  s.surface_colour_offset = 0x00800000;
  xbox_PgraphSelectRenderTarget();
  EXPECT_TRUE(mock::Called("HostSetSlotsUseMainDepth 1"));
  EXPECT_TRUE(mock::Called("HostBindRenderTargetSlot 0x800000 1708 960"));
  // At most four main buffers; a fifth is still current.
  for (uint32_t i = 1; i <= 4; ++i) {
    // Gives 0x80200000 to 0x80500000, which with 0x00100000 makes five. The top bit is dropped
    // before comparing, so the last one is reported as 0x00500000.
    s.surface_colour_offset = 0x80100000u + i * 0x100000;
    xbox_PgraphSelectRenderTarget();
  }
  EXPECT_EQ(xbox_PgraphMainBufferCount(), 4u);
  EXPECT_EQ(xbox_PgraphCurrentMainBuffer(), 0x00500000u);
  EXPECT_FALSE(xbox_PgraphIsMainBuffer(0x00500000u));
  EXPECT_TRUE(xbox_PgraphIsFramebufferTexture(0x00200000u));
  EXPECT_FALSE(xbox_PgraphIsFramebufferTexture(0));
}

TEST_F(DrawTest, SizeTableRingAndStageSizes) {
  // The table holds 32 entries. The last of these 33 has address 0x1000 * 33 = 0x21000 and width
  // 100 + 32 = 132.
  for (uint32_t i = 0; i < 33; ++i) xbox_PgraphRecordSurfaceSize(0x1000 * (i + 1), 100 + i, 50);
  uint32_t w = 0, h = 0;
  EXPECT_FALSE(xbox_PgraphFindSurfaceSize(0x1000, 1, 1, &w, &h));  // the 33rd replaced the first
  EXPECT_TRUE(xbox_PgraphFindSurfaceSize(0x21000, 1, 1, &w, &h));
  EXPECT_EQ(w, 132u);
  PgraphTextureStage& t = s.texture_stages[2];
  t.enabled = 1;
  t.offset = 0x00900000;
  t.format = 0x1Eu << 8;
  t.image_rect = (320u << 16) | 240;
  xbox_PgraphRecordStageSizes();
  EXPECT_TRUE(xbox_PgraphFindSurfaceSize(0x00900000, 320, 240, &w, &h));
  // The stage keeps its enabled flag and its rectangle, so the format is what keeps this address
  // out of the table.
  t.offset = 0x00A00000;
  t.format = 0x06u << 8;  // swizzled: not a surface
  xbox_PgraphRecordStageSizes();
  EXPECT_FALSE(xbox_PgraphFindSurfaceSize(0x00A00000, 1, 1, &w, &h));
}

}  // namespace
