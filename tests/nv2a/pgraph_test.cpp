// The method decoder: shadow state after recorded method sequences, the begin map,
// index and inline caps, the side channel, clears and what the reset keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"
#include "tests/nv2a/host_device_mock.h"
#include "tests/nv2a/nv2a_fixture.h"

namespace {

using fake::g;

// Methods carry plain 32-bit words, so a float argument is sent as its bit pattern. memcpy copies
// the bits without breaking the aliasing rules.
uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Flushes seen through the draw-submission timing around each one.
size_t Flushes() { return static_cast<size_t>(std::count(g.perf.begin(), g.perf.end(), PERF_PART_DRAW_SUBMISSION)); }

// The methods run in list order, which matters: a begin must come before its indices, and a load
// slot before the words loaded into it.
void Send(std::initializer_list<std::pair<uint32_t, uint32_t>> methods) {
  for (const auto& m : methods) xbox_PgraphHandleMethod(0, m.first, m.second);
}

// s refers to the one global state, and the reset leaves some fields alone, such as the surface
// pitch, blend colour and model-view 0. Their values can carry over from an earlier test, so a
// test should set whatever it relies on.
class Pgraph : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    xbox_PgraphReset();
  }
  PgraphState& s = g_pgraph;
};

TEST_F(Pgraph, ResetDefaultsAndWhatItKeeps) {
  s.surface_pitch = 0x1400;
  s.blend_colour = 0x80808080u;
  s.model_view0[3] = 2.0f;
  s.screen_space_fallback = 1;
  s.inline_count = 9;
  xbox_PgraphReset();
  // The default inline layout is two position words, two texture coordinates from word 2 and a
  // colour at word 4, five words in all.
  EXPECT_EQ(s.inline_stride, 5u);
  EXPECT_EQ(s.position_components, 2u);
  EXPECT_EQ(s.texcoord_offset, 2);
  EXPECT_EQ(s.colour_offset, 4);
  EXPECT_EQ(s.colour_clear_value, 0xFF000000u);
  EXPECT_EQ(s.depth_test_enable, 1u);
  EXPECT_EQ(s.depth_write_enable, 1u);
  EXPECT_EQ(s.depth_function, 0x201u);
  EXPECT_EQ(s.cull_face, 0x405u);
  EXPECT_EQ(s.front_face, 0x901u);
  EXPECT_EQ(s.stencil_write_mask, 0xFFu);
  EXPECT_EQ(s.stencil_function, 0x207u);
  EXPECT_EQ(s.stencil_function_mask, 0xFFu);
  EXPECT_EQ(s.stencil_fail, 0x1E00u);
  EXPECT_EQ(s.stencil_pass, 0x1E00u);
  EXPECT_EQ(s.colour_write_mask, 0x01010101u);
  EXPECT_EQ(s.ready, 1u);
  // Collected inline words are dropped, while the fields checked below keep the values set before
  // the reset.
  EXPECT_EQ(s.inline_count, 0u);
  EXPECT_EQ(s.surface_pitch, 0x1400u);
  EXPECT_EQ(s.blend_colour, 0x80808080u);
  EXPECT_EQ(s.model_view0[3], 2.0f);
  EXPECT_EQ(s.screen_space_fallback, 1u);
}

TEST_F(Pgraph, BeforeTheResetOnlyValuesConstantsAndTheEarlyBitsRun) {
  // SetUp has already run the reset, so the state is zeroed to bring back the time before it, when
  // ready is 0.
  std::memset(&g_pgraph, 0, sizeof(g_pgraph));
  Send({{0x0694, Bits(3.0f)},       // composite: constant slot 1 component 1, bit 25 after ready only
        {0x0300, 1},                // alpha test: a plain field
        {0x0100, 0xA3000001},       // side channel: early
        {0x043C, 7},                // point size: early
        {0x0A64, 0x55},             // combiner factor 0 of stage 1: early, done
        {0x17FC, 5}});              // begin: late
  // The raw word and the constant slot are stored even now. The composite copy and its flag wait
  // for ready, so one method is seen to take effect in part.
  EXPECT_EQ(s.method_values[0x0694 / 4], Bits(3.0f));
  EXPECT_EQ(s.constants[1][1], 3.0f);
  EXPECT_EQ(s.composite[5], 0.0f);
  EXPECT_EQ(s.composite_set, 0u);
  EXPECT_EQ(s.alpha_test_enable, 0u);
  EXPECT_EQ(s.side_a3, 0xA3000001u);
  EXPECT_EQ(s.side_a3_set, 1u);
  EXPECT_EQ(s.point_size, 7u);
  EXPECT_EQ(s.combiner_factor0[1], 0x55u);
  EXPECT_EQ(s.primitive_open, 0u);
}

TEST_F(Pgraph, ConstantSlotsOfTheMatricesAndVectors) {
  struct Case {
    uint32_t method;
    int slot;
    int component;
  };
  // Sixteen words fill four slots, but the matrix blocks are interleaved. Those from 0x0480 start
  // at slots 8, 16, 24 and 32, and those from 0x0580 fill the gaps at 12, 20 and so on. Thus
  // 0x057C, the last word of the fourth block, is slot 35 component 3, and 0x05C4 is slot 20
  // component 1. The blocks at 0x0840 and 0x06C0 share slots 64 to 79 in the same way.
  const Case cases[] = {
      {0x0680, 0, 0},   {0x06BC, 3, 3},   {0x0440, 4, 0},   {0x047C, 7, 3},   {0x0480, 8, 0},
      {0x04C0, 16, 0},  {0x057C, 35, 3},  {0x0580, 12, 0},  {0x05C4, 20, 1},  {0x0840, 64, 0},
      {0x0880, 72, 0},  {0x06C0, 68, 0},  {0x0700, 76, 0},  {0x0A50, 56, 0},  {0x09C8, 57, 2},
      {0x0AF4, 58, 1},  {0x0A2C, 59, 3},
  };
  for (const Case& c : cases) {
    // The method number doubles as the value, so each case writes a different float and a word
    // landing in the wrong slot shows up.
    const float v = static_cast<float>(c.method);
    xbox_PgraphHandleMethod(0, c.method, Bits(v));
    EXPECT_EQ(s.constants[c.slot][c.component], v) << std::hex << c.method;
  }
  // The model-view 0 copy takes 0x0480-0x04BC alone.
  EXPECT_EQ(s.model_view0[0], static_cast<float>(0x0480));
  // The viewport vectors are kept twice, in a constant slot and in a field of their own, and both
  // must follow the method.
  EXPECT_EQ(s.viewport_scale[1], static_cast<float>(0x0AF4));
  EXPECT_EQ(s.viewport_offset[3], static_cast<float>(0x0A2C));
  // The same method left the composite alone before the reset; with ready set it reaches the
  // constant, the composite and the flag.
  Send({{0x0694, Bits(9.0f)}});
  EXPECT_EQ(s.constants[1][1], 9.0f);
  EXPECT_EQ(s.composite[5], 9.0f);
  EXPECT_EQ(s.composite_set, 1u);
}

TEST_F(Pgraph, BeginMapsPrimitiveTypes) {
  // Flushes() counts timing marks, so the performance monitor is turned on before any method is
  // sent.
  g_perf_enabled = 1;
  // Several guest types share a host type: 3 and 4 become line strips (3), 5, 8 and 11 triangle
  // lists (4), 6 and 9 triangle strips (5), and 7 and 10 fans (6).
  const std::pair<uint32_t, uint32_t> map[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {6, 5},
                                               {7, 6}, {8, 4}, {9, 5}, {10, 6}, {11, 4}};
  for (const auto& m : map) {
    Send({{0x17FC, m.first}});
    EXPECT_EQ(s.host_primitive_type, m.second) << m.first;
    EXPECT_EQ(s.primitive_type, m.first);
  }
  EXPECT_EQ(Flushes(), 0u);  // a begin while open discards, no draw
  // Type 0 is the end. It flushes the primitive left open by the loop, and a second end finds
  // nothing open and flushes nothing.
  Send({{0x17FC, 0}});
  EXPECT_EQ(Flushes(), 1u);
  EXPECT_EQ(s.primitive_open, 0u);
  Send({{0x17FC, 0}});
  EXPECT_EQ(Flushes(), 1u);
}

TEST_F(Pgraph, IndicesAndInlineWordsWhileOpen) {
  g_perf_enabled = 1;
  Send({{0x1810, 0x02000010}, {0x1818, 1}});  // not open: dropped
  EXPECT_EQ(s.index_count, 0u);
  Send({{0x17FC, 5}, {0x1810, 0x02000010}, {0x1800, 0x00050004}, {0x1808, 0x12345678}, {0x1818, 0xAB}});
  // 0x1810 holds a count less one in its top byte and a first index below: 0x02000010 is three
  // indices from 16, so 16, 17, 18. 0x1800 carries two 16-bit indices, low half first, giving 4
  // and 5, and 0x1808 one full 32-bit index. The word sent to 0x1818 goes to the inline data and
  // adds no index.
  const uint32_t expected[] = {16, 17, 18, 4, 5, 0x12345678};
  ASSERT_EQ(s.index_count, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.indices[i], expected[i]);
  EXPECT_EQ(s.inline_count, 1u);
  Send({{0x17FC, 5}});
  EXPECT_EQ(s.index_count, 0u);
  // Each word asks for 256 indices from 0. The runs before the last fill the array exactly, so the
  // last one is dropped whole and counted as 256 overflowed indices.
  for (uint32_t i = 0; i < PGRAPH_INDEX_CAPACITY / 256 + 1; ++i) Send({{0x1810, 0xFF000000}});
  EXPECT_EQ(s.index_count, PGRAPH_INDEX_CAPACITY);
  EXPECT_EQ(s.index_overflow, 256u);
  for (uint32_t i = 0; i < PGRAPH_INLINE_CAPACITY + 5; ++i) Send({{0x1818, i}});
  EXPECT_EQ(s.inline_count, PGRAPH_INLINE_CAPACITY);
  // The value at the end is the last one that fitted, so the five extra words were dropped instead
  // of overwriting it.
  EXPECT_EQ(s.inline_words[PGRAPH_INLINE_CAPACITY - 1], PGRAPH_INLINE_CAPACITY - 1);
  xbox_PgraphEndFrame();
  // No end was sent, so the frame's end closes the open primitive with one flush. It is also the
  // first flush in the test, which shows that the second begin discarded its indices undrawn.
  EXPECT_EQ(Flushes(), 1u);
  EXPECT_EQ(s.frame_stamp, 1u);
}

TEST_F(Pgraph, ClearsGoToTheDeviceAfterTheTargetSelection) {
  // A small surface: every selection binds its slot.
  Send({{0x020C, 1024}, {0x0210, 0x00100000}, {0x0200, 256u << 16}, {0x0204, 256u << 16}});
  // 0x1D90 sets the colour and each 0x1D94 performs a clear. Bit 0 of its mask becomes the
  // device's depth flag 2, bit 1 the stencil flag 4, and a colour bit the target flag 1. So 0xF3
  // gives 7, and 0x10, a single colour bit, is enough for flag 1.
  Send({{0x1D90, 0xFF2060A0}, {0x1D94, 0xF3}, {0x1D94, 0x01}, {0x1D94, 0x02}, {0x1D94, 0x10}});
  ASSERT_EQ(g.clears.size(), 4u);
  EXPECT_EQ(g.clears[0].flags, 7u);
  EXPECT_EQ(g.clears[0].colour, 0xFF2060A0u);
  EXPECT_EQ(g.clears[0].z, 1.0f);
  EXPECT_EQ(g.clears[0].stencil, 0u);
  EXPECT_EQ(g.clears[1].flags, 2u);
  EXPECT_EQ(g.clears[2].flags, 4u);
  EXPECT_EQ(g.clears[3].flags, 1u);
  // One selection per clear: the target is chosen again each time, so a clear cannot land on a
  // surface bound earlier.
  EXPECT_EQ(mock::CallsStartingWith("HostBindRenderTargetSlot 0x100000 256 256").size(), 4u);
  g.device = false;
  Send({{0x1D94, 0xF3}});
  // The count includes the four earlier selections; the fifth comes from the clear sent while no
  // device exists.
  EXPECT_EQ(mock::CallsStartingWith("HostBindRenderTargetSlot").size(), 5u);  // whether or not a device exists
}

TEST_F(Pgraph, SideChannel) {
  Send({{0x0100, 0xAC123FBF}});  // stride 18: no change
  EXPECT_EQ(s.inline_stride, 5u);
  EXPECT_EQ(s.colour_offset, 4);
  // The byte above the low 16 bits is the stride, and below it come the position count and two
  // six-bit offsets. 0x052083 is stride 5, 2 position words, texture coordinate at 2 and colour at
  // 3. An offset of 63 means absent and is stored as -1, as 0x0FFF shows for both.
  Send({{0x0100, 0xAC052083}});
  EXPECT_EQ(s.inline_stride, 5u);
  EXPECT_EQ(s.position_components, 2u);
  EXPECT_EQ(s.texcoord_offset, 2);
  EXPECT_EQ(s.colour_offset, 3);
  Send({{0x0100, 0xAC040FFF}});
  EXPECT_EQ(s.inline_stride, 4u);
  EXPECT_EQ(s.texcoord_offset, -1);
  EXPECT_EQ(s.colour_offset, -1);
  Send({{0x0100, 0xAC003FBF}});  // no stride bits: nothing
  EXPECT_EQ(s.inline_stride, 4u);
  Send({{0x0100, 0xAD123456}, {0x0100, 0xA9ABCDEF}, {0x0100, 0xAA0000FE}, {0x0100, 0xA4000001},
        {0x0100, 0xA5000002}, {0x0100, 0xA6000003}, {0x0100, 0xA7000004}, {0x0100, 0xAB000005},
        {0x0100, 0xA8000006}, {0x0100, 6}});
  // The top byte picks the field. 0xAD splits the rest into a count and a stride hint, 0x1234 and
  // 0x56; 0xA9 and 0xAA drop the tag, and the 0xA4 to 0xA7 and 0xAB words are stored with it.
  EXPECT_EQ(s.side_vertex_count, 0x1234u);
  EXPECT_EQ(s.side_stride_hint, 0x56u);
  EXPECT_EQ(s.side_factor_colour, 0xABCDEFu);
  EXPECT_EQ(s.side_factor_alpha, 0xFEu);
  EXPECT_EQ(s.side_a4, 0xA4000001u);
  EXPECT_EQ(s.side_a4_set, 1u);
  EXPECT_EQ(s.side_a5, 0xA5000002u);
  EXPECT_EQ(s.side_a6_set, 1u);
  EXPECT_EQ(s.side_a7, 0xA7000004u);
  EXPECT_EQ(s.side_ab, 0xAB000005u);
  EXPECT_EQ(s.side_ab_set, 1u);
}

TEST_F(Pgraph, ProgramAndConstantLoads) {
  Send({{0x1E9C, 134}});
  // Twelve words are three slots of four, 134 to 136, and slot 135 is the last that exists. Word 7
  // lands in slot 135 component 3.
  for (uint32_t w = 0; w < 12; ++w) Send({{0x0B00 + 4 * w, 0x100 + w}});
  EXPECT_EQ(s.program[134][0], 0x100u);
  EXPECT_EQ(s.program[135][3], 0x107u);
  EXPECT_EQ(s.program_length, 136u);
  EXPECT_EQ(s.program_load_slot, 137u);  // advances past 136, loads nothing there
  EXPECT_EQ(s.program_loaded, 1u);
  // Slot 191 is the last constant. The slot advances when a fourth component is written, whether
  // or not the others were sent, so 0x0B8C moves it to 192 and 0x0B9C to 193. The value 5 aimed at
  // slot 192 must be dropped, not written past the array.
  Send({{0x1EA4, 191}, {0x0B80, Bits(1.0f)}, {0x0B8C, Bits(4.0f)}, {0x0B90, Bits(5.0f)}, {0x0B9C, 0}});
  EXPECT_EQ(s.constants[191][0], 1.0f);
  EXPECT_EQ(s.constants[191][3], 4.0f);
  EXPECT_EQ(s.constant_load_slot, 193u);
  Send({{0x1EA0, 3}, {0x1E94, 2}, {0x1760, 0x22}, {0x1764, 0x42}, {0x1720, 0x1000}});
  EXPECT_EQ(s.program_start, 3u);
  EXPECT_EQ(s.transform_mode, 2u);
  // The attribute index comes from the method's distance to the first one: 0x1764 is one word past
  // 0x1760, so it sets the format of attribute 1.
  EXPECT_EQ(s.vertex_formats[1], 0x42u);
  EXPECT_EQ(s.vertex_formats_changed, 1u);
  EXPECT_EQ(s.vertex_offsets[0], 0x1000u);
}

TEST_F(Pgraph, PlainFieldsAndLights) {
  Send({{0x0200, 0x02800000}, {0x0204, 0x01E00000}, {0x0208, 0x128}, {0x020C, 0x0A00}, {0x0210, 0x4000},
        {0x02B4, 1}, {0x02C4, 9}, {0x02FC, 8}, {0x0304, 5}, {0x0308, 1}, {0x030C, 0}, {0x032C, 2},
        {0x033C, 0x206}, {0x0340, 0x80}, {0x0344, 0x302}, {0x0348, 0x303}, {0x034C, 0x11223344},
        {0x0354, 0x203}, {0x035C, 0}, {0x0364, 0x202}, {0x0378, 0x1E01}, {0x039C, 0x404}, {0x03A0, 0x900},
        {0x0328, 2}, {0x1B0C, 0x40000000}, {0x1B44, 0x55}, {0x1B5C, 0x01000100}, {0x1B60, 0xAA},
        {0x0314, 1}, {0x1004, Bits(0.5f)}, {0x1094, Bits(2.0f)}, {0x1200, Bits(7.0f)}, {0x03BC, 3},
        {0x0A14, Bits(0.25f)}, {0x03B4, Bits(0.75f)}, {0x09F4, Bits(6.0f)}, {0x1E60, 0x11}});
  EXPECT_EQ(s.surface_clip_horizontal, 0x02800000u);
  EXPECT_EQ(s.surface_clip_vertical, 0x01E00000u);
  EXPECT_EQ(s.surface_format, 0x128u);
  EXPECT_EQ(s.surface_pitch, 0x0A00u);
  EXPECT_EQ(s.surface_colour_offset, 0x4000u);
  EXPECT_EQ(s.window_clip_type, 1u);
  // The eight window clips are one word apart: 0x02C4 is horizontal entry 1, and 0x02FC, seven
  // words after 0x02E0, is vertical entry 7.
  EXPECT_EQ(s.window_clip_horizontal[1], 9u);
  EXPECT_EQ(s.window_clip_vertical[7], 8u);
  EXPECT_EQ(s.blend_enable, 1u);
  EXPECT_EQ(s.cull_enable, 1u);
  EXPECT_EQ(s.depth_test_enable, 0u);
  EXPECT_EQ(s.stencil_test_enable, 1u);
  EXPECT_EQ(s.alpha_function, 0x206u);
  EXPECT_EQ(s.alpha_reference, 0x80u);
  EXPECT_EQ(s.blend_source, 0x302u);
  EXPECT_EQ(s.blend_destination, 0x303u);
  EXPECT_EQ(s.blend_colour, 0x11223344u);
  EXPECT_EQ(s.depth_function, 0x203u);
  EXPECT_EQ(s.depth_write_enable, 0u);
  EXPECT_EQ(s.stencil_function, 0x202u);
  EXPECT_EQ(s.stencil_pass, 0x1E01u);
  EXPECT_EQ(s.cull_face, 0x404u);
  EXPECT_EQ(s.front_face, 0x900u);
  EXPECT_EQ(s.skin_mode, 2u);
  // The control word 0x40000000 has bit 30 set, which the decoder turns into a plain 1. Stage
  // registers are 0x40 bytes apart, so 0x1B44 is the format of stage 1.
  EXPECT_EQ(s.texture_stages[0].enabled, 1u);
  EXPECT_EQ(s.texture_stages[1].format, 0x55u);
  EXPECT_EQ(s.texture_stages[1].image_rect, 0x01000100u);
  EXPECT_EQ(s.texture_stages[1].palette, 0xAAu);
  EXPECT_EQ(s.lighting_enable, 1u);
  EXPECT_EQ(s.lights[0].ambient[1], 0.5f);
  EXPECT_EQ(s.lights[1].diffuse[2], 2.0f);  // 0x1094: light 1, b = 0x14
  EXPECT_EQ(s.light_enable_mask, 3u);
  EXPECT_EQ(s.scene_ambient[1], 0.25f);
  EXPECT_EQ(s.material_alpha, 0.75f);
  EXPECT_EQ(s.specular_params[5], 6.0f);
  EXPECT_EQ(s.combiner_control, 0x11u);
  EXPECT_EQ(s.method_values[0x1200 / 4], Bits(7.0f));  // lights 4-7: the value only
  xbox_PgraphHandleMethod(0, 0x2000, 1);  // out of range and unaligned: ignored
  xbox_PgraphHandleMethod(0, 0x0301, 1);
  // 0x0300 is not among the methods sent above, so a 0 here shows that the unaligned 0x0301 was
  // not rounded down to it.
  EXPECT_EQ(s.method_values[0x0300 / 4], 0u);
}

}  // namespace

namespace {

// The combiner snapshot, from methods sent through the decoder.
class CombinerSnapshotTest : public Pgraph {
 protected:
  CombinerSnapshot snap;
  float k[22][4];
  void Take() {
    // Both outputs are filled with a pattern first, so a field that the snapshot fails to write
    // shows up as a wrong value instead of passing as zero or as the result of the previous
    // Take().
    memset(&snap, 0xCD, sizeof snap);
    memset(k, 0xCD, sizeof k);
    xbox_PgraphSnapshotCombiners(&snap, k);
  }
};

TEST_F(CombinerSnapshotTest, RegistersInTheirOrder) {
  for (uint32_t i = 0; i < 8; ++i) {
    // Each bank has its own leading digit and each stage its own last one, so a swapped bank or a
    // shifted stage gives a different number.
    Send({{0x0AC0 + 4 * i, 0x100 + i}, {0x1E40 + 4 * i, 0x200 + i}, {0x0260 + 4 * i, 0x300 + i},
          {0x0AA0 + 4 * i, 0x400 + i}});
  }
  Send({{0x1E70, 0x0021}, {0x1E78, 0x00310000}, {0x1E60, 0x3}, {0x0288, 0x0A0B0C0D}, {0x028C, 0x01020304},
        {0x1E74, 0x0021}, {0x0300, 5}, {0x033C, 0x204}});
  Take();
  EXPECT_EQ(snap.program, 0x0021u);
  EXPECT_EQ(snap.other_stage_input, 0x00310000u);
  EXPECT_EQ(snap.control, 0x3u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(snap.colour_in[i], 0x100 + i);
    EXPECT_EQ(snap.colour_out[i], 0x200 + i);
    EXPECT_EQ(snap.alpha_in[i], 0x300 + i);
    EXPECT_EQ(snap.alpha_out[i], 0x400 + i);
  }
  EXPECT_EQ(snap.final0, 0x0A0B0C0Du);
  EXPECT_EQ(snap.final1, 0x01020304u);
  // The alpha test was enabled with 5, and the snapshot reduces any such value to 1. States that
  // mean the same then compare equal.
  EXPECT_EQ(snap.alpha_test, 1u);
  EXPECT_EQ(snap.alpha_func, 0x204u);
  EXPECT_EQ(snap.dot_mapping, 0u) << "only the dot-product program carries its mapping";

  // 0x2621 is program 1 in stage 0, 17 in stage 1 and 9 in stage 2. Stages 1 and 2 make it the
  // dot-product program, so the mapping word sent earlier to 0x1E74 now appears.
  Send({{0x1E70, 0x2621}, {0x0300, 0}});
  Take();
  EXPECT_EQ(snap.dot_mapping, 0x0021u);
  EXPECT_EQ(snap.alpha_test, 0u);
  EXPECT_EQ(snap.alpha_func, 0u) << "no function while the test is off";
  Send({{0x1E70, 0x2620 | 0x1F}});  // stage 0 does not count
  Take();
  EXPECT_EQ(snap.dot_mapping, 0x0021u);
}

TEST_F(CombinerSnapshotTest, ConstantsPerStageOrFromStageZero) {
  for (uint32_t i = 0; i < 8; ++i) {
    // The factors are built so that each row tells its stage. For stage 3, factor 0 is 0x30FF0003:
    // alpha 48/255, red 1, blue 3/255. Factor 1 is 0x000003FF: green 3/255, blue 1, alpha 0.
    Send({{0x0A60 + 4 * i, 0x10000000u * i + 0x00FF0000u + i}, {0x0A80 + 4 * i, 0x000000FFu + (i << 8)}});
  }
  Send({{0x02A8, 0x00332211}, {0x0340, 0x1C0}, {0x1B68, Bits(0.5f)}, {0x1B74, Bits(-1.0f)},
        {0x1BA8, Bits(2.0f)}, {0x1BF4, Bits(3.0f)}});
  struct Case {
    uint32_t control;
    bool per_stage0, per_stage1;
  };
  // Bit 12 of the control gives factor 0 a value per stage and bit 16 does so for factor 1. With a
  // bit clear, the eight rows of that factor repeat stage 0's value.
  for (const Case& c : {Case{0x0, false, false}, Case{0x1000, true, false}, Case{0x10000, false, true},
                        Case{0x11000, true, true}}) {
    Send({{0x1E60, c.control}});
    Take();
    for (uint32_t i = 0; i < 8; ++i) {
      // Rows 0 to 7 of k hold factor 0 and rows 8 to 15 factor 1, so the expected index is either
      // the row's own stage or 0.
      const uint32_t s0 = c.per_stage0 ? i : 0, s1 = c.per_stage1 ? i : 0;
      EXPECT_FLOAT_EQ(k[i][0], 1.0f) << c.control;  // red: bits 16-23
      EXPECT_FLOAT_EQ(k[i][2], static_cast<float>(s0) / 255.0f) << c.control;
      EXPECT_FLOAT_EQ(k[i][3], static_cast<float>(s0 * 0x10) / 255.0f) << c.control;
      EXPECT_FLOAT_EQ(k[8 + i][1], static_cast<float>(s1) / 255.0f) << c.control;
      EXPECT_FLOAT_EQ(k[8 + i][2], 1.0f) << c.control;
      EXPECT_FLOAT_EQ(k[8 + i][3], 0.0f) << c.control;
    }
  }
  // The fog colour reads blue-green-red from the low bytes, alpha 1.
  EXPECT_FLOAT_EQ(k[16][0], 0x11 / 255.0f);
  EXPECT_FLOAT_EQ(k[16][1], 0x22 / 255.0f);
  EXPECT_FLOAT_EQ(k[16][2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(k[16][3], 1.0f);
  // Rows 17 to 20 are the bump matrices of stages 0 to 3, whose registers are 0x40 bytes apart.
  // 0x1B68 and 0x1B74 are the first and fourth elements of stage 1, 0x1BA8 the first of stage 2
  // and 0x1BF4 the fourth of stage 3. Stage 0 has no matrix, so its row stays zero.
  const float bump[4][4] = {{0, 0, 0, 0}, {0.5f, 0, 0, -1.0f}, {2.0f, 0, 0, 0}, {0, 0, 0, 3.0f}};
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(k[17 + row][c], bump[row][c]) << "bm[" << row << "]." << c;
  }
  // 0x1C0 was sent as the alpha reference; cut to its low byte it is 0xC0, 192, and it is kept on
  // the 0-255 scale instead of being divided by 255.
  EXPECT_EQ(k[21][0], 192.0f) << "the reference's low byte";
  // The snapshot leaves the other three components at zero. The per-pixel draws put their
  // dependent-lookup scales in the second and third.
  EXPECT_EQ(k[21][1], 0.0f);
  EXPECT_EQ(k[21][2], 0.0f);
  EXPECT_EQ(k[21][3], 0.0f);
}

}  // namespace
