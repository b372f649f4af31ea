// The voice processor's methods: voice lists, voice on, off and release, record
// fields, segment and page tables, and the handles it refuses.
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

using VoiceMethods = AudioTest;

// The voices of a list from its head, as the hardware walks it (at most 256).
std::vector<uint32_t> Walk(AudioTest* t, ApuState* s, int list) {
  std::vector<uint32_t> voices;
  uint32_t v = s->cells[APU_REG_LIST_HEAD[list]] & 0xFFFF;
  while (v < APU_VOICE_COUNT && voices.size() < APU_VOICE_COUNT) {
    voices.push_back(v);
    const uint32_t next = Load32(kVoices + v * APU_VOICE_RECORD_BYTES + APU_V_LINK) & 0xFFFF;
    v = next == v ? APU_VOICE_NONE : next;
  }
  return voices;
}

void On(AudioTest* t, ApuState* s, uint32_t voice, uint32_t list, uint32_t after = 0) {
  s->cells[APU_REG_ANTECEDENT_VOICE] = list << 16 | after;
  xbox_ApuWriteRegister(s, APU_METHOD_WINDOW + APU_M_VOICE_ON, voice);
}

TEST_F(VoiceMethods, VoiceOnLinksAndMovesVoices) {
  for (uint32_t v : {1u, 2u, 3u}) SetField(v, APU_V_LINK, 0xABCD0000u | APU_VOICE_NONE);
  On(this, state, 3, 1);
  On(this, state, 2, 1);
  On(this, state, 1, 1);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{1, 2, 3}));
  // The first voice on an empty list takes the head's 0xFFFF as its next voice.
  EXPECT_EQ(Next(3), APU_VOICE_NONE);
  // The pitch half of the link word is never touched.
  EXPECT_EQ(Field(2, APU_V_LINK) >> 16, 0xABCDu);

  // Moved to the 3D list: the 2D list no longer reaches it, the 3D list does, once.
  On(this, state, 2, 2);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(Walk(this, state, 1), (std::vector<uint32_t>{2}));
  // Moved again, behind voice 1 of the 2D list (antecedent list 0).
  On(this, state, 2, 0, 1);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Walk(this, state, 1), (std::vector<uint32_t>{}));
  // The head moved off its list leaves its next voice as the whole head cell.
  On(this, state, 1, 3);
  EXPECT_EQ(state->cells[APU_REG_LIST_HEAD[0]], 2u);
  EXPECT_EQ(Walk(this, state, 2), (std::vector<uint32_t>{1}));
  for (uint32_t v : {1u, 2u, 3u}) EXPECT_TRUE(Field(v, APU_V_STATE) & APU_STATE_ACTIVE);
}

TEST_F(VoiceMethods, VoiceOnStartsTheEnvelopesAndPosition) {
  SetField(7, APU_V_AMP_ATTACK, 0x00123000u);    // delay time 0x123
  SetField(7, APU_V_AMP_DECAY, 0x00045000u);     // hold time 0x45
  SetField(7, APU_V_PITCH_ATTACK, 0x00006000u);  // delay time 6
  SetField(7, APU_V_POSITION, 0x7F000123u);      // level 0x7F, position 0x123
  SetField(7, APU_V_ENVELOPE_COUNTERS, 0x11112222u);
  state->streams[7].current = 1;
  state->streams[7].consumed = 3;
  state->voices[7].band[0] = 0.5f;
  On(this, state, 7, 1);
  state->cells[APU_REG_ANTECEDENT_VOICE] = 1u << 16;
  Method(APU_M_VOICE_ON, 7 | 1u << 28 | 1u << 24);  // amplitude delay, pitch delay
  EXPECT_EQ(Field(7, APU_V_ENVELOPE_COUNTERS), (6u * 16) << 16 | 0x123u * 16);
  EXPECT_EQ(Field(7, APU_V_STATE) >> 24, 0x11u);
  EXPECT_EQ(Field(7, APU_V_POSITION), 0x7F000000u);
  EXPECT_EQ(state->streams[7].current, 0);
  EXPECT_EQ(state->streams[7].consumed, 0);
  EXPECT_EQ(state->voices[7].band[0], 0.0f);
  Method(APU_M_VOICE_ON, 7 | 3u << 28 | 5u << 24);  // hold; decay keeps its counter
  EXPECT_EQ(Field(7, APU_V_ENVELOPE_COUNTERS), (6u * 16) << 16 | 0x45u * 16);

  SetField(7, APU_V_AMP_RELEASE, 0x00000010u);
  SetField(7, APU_V_PITCH_RELEASE, 0x00030002u);  // release 2; the filter mode bits stay
  Method(APU_M_VOICE_RELEASE, 7);
  EXPECT_EQ(Field(7, APU_V_ENVELOPE_COUNTERS), (2u * 16) << 16 | 0x10u * 16);
  EXPECT_EQ(Field(7, APU_V_STATE) >> 24, 0x66u);
  EXPECT_EQ(Field(7, APU_V_PITCH_RELEASE), 0x00030002u);
}

TEST_F(VoiceMethods, VoiceOffNotifiesTheVoicesSlot) {
  On(this, state, 9, 1);
  Method(APU_M_VOICE_OFF, 9);
  EXPECT_FALSE(Field(9, APU_V_STATE) & APU_STATE_ACTIVE);
  EXPECT_TRUE(Notified(9 * 4 + 2));
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS] & APU_STATUS_NOTIFY, APU_STATUS_NOTIFY);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{9}));  // still linked
  // A stream voice notifies the slot of its current list.
  SetField(9, APU_V_FORMAT, APU_FMT_STREAM);
  state->streams[9].current = 1;
  Method(APU_M_VOICE_OFF, 9);
  EXPECT_TRUE(Notified(9 * 4 + 3));
}

TEST_F(VoiceMethods, RecordFieldsChangeOnlyTheirBits) {
  Method(APU_M_CURRENT_VOICE, 4);
  EXPECT_EQ(state->cells[APU_REG_CURRENT_VOICE], 4u);
  SetField(4, APU_V_LINK, 0x0000BEEFu);
  SetField(4, APU_V_POSITION, 0xAB000000u);
  SetField(4, APU_V_HRTF_HANDLE, 0x77770000u);
  struct Case {
    uint32_t method, value, field, expected;
  };
  const Case cases[] = {
      {APU_M_PITCH, 0x12345678u, APU_V_LINK, 0x1234BEEFu},
      {APU_M_POSITION, 0xFF123456u, APU_V_POSITION, 0xAB123456u},
      {APU_M_END, 0x01000005u, APU_V_END, 0x00000005u},
      {APU_M_BUFFER_BASE, 0x12345678u, APU_V_BUFFER_BASE, 0x00345678u},
      {APU_M_LOOP_START, 0x00000010u, APU_V_LOOP_START, 0x00000010u},
      {APU_M_HRTF_HANDLE, 0x12345678u, APU_V_HRTF_HANDLE, 0x77775678u},
      {APU_M_RECORD_FIRST + 0x0C, 0xCAFEBABEu, APU_V_AMP_DECAY, 0xCAFEBABEu},
      {APU_M_ATTENUATION_B, 0x11223344u, APU_V_ATTENUATION_B, 0x11223344u},
      {APU_M_FILTER_1, 0x55667788u, APU_V_FILTER + 4, 0x55667788u},
      {APU_M_RELEASE_RATE, 0x00000ABCu, APU_V_AMP_RELEASE, 0x00000ABCu},
  };
  for (const Case& k : cases) {
    Method(k.method, k.value);
    EXPECT_EQ(Field(4, k.field), k.expected) << std::hex << k.method;
  }
  Method(APU_M_LIST_A, 0x00123405u);
  Method(APU_M_LIST_B, 0x00000102u);
  EXPECT_EQ(state->streams[4].first[0], 0x1234u);
  EXPECT_EQ(state->streams[4].count[0], 5);
  EXPECT_EQ(state->streams[4].first[1], 1u);
  EXPECT_EQ(state->streams[4].count[1], 2);
  Method(APU_M_VOICE_PAUSE, 4 | APU_STATE_PAUSED);
  EXPECT_TRUE(Field(4, APU_V_STATE) & APU_STATE_PAUSED);
  Method(APU_M_VOICE_PAUSE, 4);
  EXPECT_FALSE(Field(4, APU_V_STATE) & APU_STATE_PAUSED);
}

TEST_F(VoiceMethods, TablesAndProcessorSettings) {
  Method(APU_M_SEGMENT_INDEX, 3);
  Method(APU_M_SEGMENT_WORDS + 8, 0x00ABCDEFu);  // the address word of segment 3 + 1
  EXPECT_EQ(Load32(kSegments + 4 * 8), 0x00ABCDEFu);
  Method(APU_M_SEGMENT_WORDS + 4, 0x00020010u);
  EXPECT_EQ(Load32(kSegments + 3 * 8 + 4), 0x00020010u);
  Method(APU_M_INPUT_PAGE_INDEX, 2);
  Method(APU_M_INPUT_PAGE, 0x00345FFFu);
  EXPECT_EQ(Load32(kPageTable + 2 * 8), 0x00345000u);
  Method(APU_M_OUTPUT_PAGE_INDEX, 5);
  Method(APU_M_OUTPUT_PAGE, 0x00456123u);
  EXPECT_EQ(Load32(kPageTable + 5 * 8), 0x00456000u);
  Method(APU_M_SUBMIX_HEADROOM + 4 * 31, 0xF);
  EXPECT_EQ(state->submix_headroom[31], 7);
  Method(APU_M_HRTF_HEADROOM, 0x9);
  EXPECT_EQ(state->hrtf_headroom, 1);
  Method(APU_M_HRTF_SUBMIXES, 0x1F0A0908u | 0xE0E0E0E0u);
  EXPECT_EQ(state->hrtf_bins[0], 8);
  EXPECT_EQ(state->hrtf_bins[3], 31);
  Method(APU_M_FILTER_ENTRY, 0x12345678u);
  EXPECT_EQ(state->filter_entry, 0x5678);
  Method(APU_M_ANTECEDENT, 0x00020005u);
  EXPECT_EQ(state->cells[APU_REG_ANTECEDENT_VOICE], 0x00020005u);
}

TEST_F(VoiceMethods, TheTrappedFrontEndStopsRecordingMethodsOnly) {
  Method(APU_M_CURRENT_VOICE, 1);
  EXPECT_EQ(state->cells[APU_REG_LAST_METHOD], APU_M_CURRENT_VOICE);
  EXPECT_EQ(state->cells[APU_REG_LAST_PARAMETER], 1u);
  xbox_ApuWriteRegister(state, APU_REG_FRONT_END_CONTROL, APU_FE_MODE_MASK);
  Method(APU_M_CURRENT_VOICE, 6);
  EXPECT_EQ(state->cells[APU_REG_CURRENT_VOICE], 6u);
  EXPECT_EQ(state->cells[APU_REG_LAST_METHOD], APU_M_CURRENT_VOICE);
  EXPECT_EQ(state->cells[APU_REG_LAST_PARAMETER], 1u);
}

TEST_F(VoiceMethods, HandlesAbove255DoNothing) {
  On(this, state, 0x100, 1);
  EXPECT_EQ(state->cells[APU_REG_LIST_HEAD[0]], APU_VOICE_NONE);
  // Behind a voice above 255: refused before anything is unlinked.
  On(this, state, 5, 1);
  On(this, state, 5, 0, 0x1FF);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{5}));
  Method(APU_M_CURRENT_VOICE, 0x100);
  Method(APU_M_ATTENUATION_A, 0x12345678u);
  Method(APU_M_LIST_A, 0x105u);
  EXPECT_EQ(Load32(kVoices + 0x100 * APU_VOICE_RECORD_BYTES + APU_V_ATTENUATION_A), 0u);
  Method(APU_M_VOICE_OFF, 0x1FF);
  Method(APU_M_VOICE_RELEASE, 0x1FF);
  Method(APU_M_VOICE_PAUSE, 0x1FF | APU_STATE_PAUSED);
  EXPECT_EQ(Load32(kVoices + 0x1FF * APU_VOICE_RECORD_BYTES + APU_V_STATE), 0u);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], 0u);
}

TEST_F(VoiceMethods, ALinkOf0x100EndsTheList) {
  On(this, state, 5, 1);
  On(this, state, 6, 1);
  SetField(5, APU_V_LINK, 0x100);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{6, 5}));
  // The frame's walk stops there too and names the link it ended on.
  Process();
  EXPECT_EQ(state->cells[APU_REG_LIST_CURRENT[0]], 5u);
  EXPECT_EQ(state->cells[APU_REG_LIST_NEXT[0]], 0x100u);
  // Unlinking through it neither reads past the voices nor loses the list.
  On(this, state, 5, 2);
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{6}));
  EXPECT_EQ(Walk(this, state, 1), (std::vector<uint32_t>{5}));
}

TEST_F(VoiceMethods, AListWhoseLastVoiceLinksToItselfEndsThere) {
  On(this, state, 8, 1);
  On(this, state, 9, 1);
  SetField(8, APU_V_LINK, 8);
  Process();
  EXPECT_EQ(state->cells[APU_REG_LIST_CURRENT[0]], 8u);
  EXPECT_EQ(state->cells[APU_REG_LIST_NEXT[0]], APU_VOICE_NONE);
  On(this, state, 8, 2);  // unlinked as the last voice: the list ends at 9
  EXPECT_EQ(Walk(this, state, 0), (std::vector<uint32_t>{9}));
}

TEST_F(VoiceMethods, AnIdleVoiceInAListTrapsWhenArmed) {
  On(this, state, 3, 1);
  Method(APU_M_VOICE_OFF, 3);
  state->notify_pending = 0;
  state->cells[APU_REG_INTERRUPT_STATUS] = 0;
  Process();
  EXPECT_EQ(state->cells[APU_REG_FRONT_END_CONTROL], 0u);  // not armed
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_ENABLE, APU_ENABLE_MASTER | APU_STATUS_FRONT_END);
  state->cells[APU_REG_FRONT_END_FORCE] = APU_FE_FORCE_IDLE_TRAP;
  Process();
  EXPECT_EQ(state->cells[APU_REG_FRONT_END_CONTROL], APU_FE_MODE_MASK | APU_FE_TRAP_REASON);
  EXPECT_EQ(state->cells[APU_REG_LAST_METHOD], APU_M_IDLE_VOICE_TRAP);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], APU_STATUS_FRONT_END | APU_STATUS_INTERRUPT);
  EXPECT_TRUE(xbox_ApuTakeInterrupt());
}

}  // namespace
}  // namespace audiotest
