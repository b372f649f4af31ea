// Voice rendering and the mix: envelopes, pitch and resampling, sample formats,
// buffer and stream voices with their notifications, ADPCM, filter and output gains.
#include <cmath>
#include <vector>

#include "audio/voice_render.h"
#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

constexpr uint32_t kVoice = 64;  // the first voice outside the 3D submixes

// Tests drive the renderer at two levels: some call the envelope, fetch, ADPCM or filter step
// directly on a voice record, others start voices and compare the mixed output from Run. Values
// read back from Run are interleaved, so sample i of channel c is at 2 * i + c.
class Rendering : public AudioTest {
 protected:
  // Runs `frames` processor frames; answers every output frame they mixed, in order.
  std::vector<int16_t> Run(int frames) {
    std::vector<int16_t> out;
    state->cells[APU_REG_SETUP_ENGINE_CONTROL] = APU_SE_PROCESSING;
    for (int f = 0; f < frames; ++f) {
      xbox_ApuRunFrame(state);
      // The frame counter has already moved on when xbox_ApuRunFrame returns, hence the - 1. The
      // output buffer is reused after APU_FRAMES_PER_BATCH frames, so each frame is copied out
      // before the next one runs.
      const int slot = static_cast<int>((state->frame_counter - 1) % APU_FRAMES_PER_BATCH) * APU_FRAME_SAMPLES;
      for (int i = 0; i < APU_FRAME_SAMPLES; ++i) {
        out.push_back(state->output[slot + i][0]);
        out.push_back(state->output[slot + i][1]);
      }
    }
    return out;
  }
  void Samples16(uint32_t count, int16_t (*sample)(uint32_t)) {
    // Two bytes a sample, and the division rounds down, so the + 2 covers the partial page and
    // leaves one spare: 4800 samples are 9600 bytes, which gives 2 + 2 = 4 pages.
    MapPages(count * 2 / 4096 + 2);
    for (uint32_t i = 0; i < count; ++i) Store16(kData + 2 * i, static_cast<uint16_t>(sample(i)));
  }
  // Repeats the renderer's two scalings, 1/32768 on the way in and 32767 on the way out, then
  // truncates toward zero: 16384 becomes 0.5, then 16383.5, then 16383. Tests compare for
  // equality, so rounding here instead would break them.
  static int16_t Expected(int sample) { return static_cast<int16_t>(sample / 32768.0f * 32767.0f); }
  // Each call replaces three whole words: the pitch envelope's state and counter and the 24-bit
  // position all become 0 along with the amplitude values being set.
  void SetEnvelope(uint32_t state_value, uint32_t counter, uint32_t level) {
    SetField(kVoice, APU_V_STATE, state_value << APU_STATE_AMP_ENV_SHIFT | APU_STATE_ACTIVE);
    SetField(kVoice, APU_V_ENVELOPE_COUNTERS, counter);
    SetField(kVoice, APU_V_POSITION, level << 24);
  }
  // Needs no mask because the amplitude state is the topmost field of the word. The counter below
  // shares its word with the pitch counter, which sits in the upper half.
  uint32_t AmpState() { return Field(kVoice, APU_V_STATE) >> APU_STATE_AMP_ENV_SHIFT; }
  uint32_t AmpCounter() { return Field(kVoice, APU_V_ENVELOPE_COUNTERS) & 0xFFFF; }
  uint32_t AmpLevel() { return Field(kVoice, APU_V_POSITION) >> 24; }
};

// Each case makes one step from a given record and checks both the answer and what was written
// back. No frame is run, so the counters move by exactly that one step.
TEST_F(Rendering, EnvelopeStates) {
  struct Case {
    const char* what;
    uint32_t state, counter, level;
    // The low bits of a word are a rate. From bit 12 the attack word holds the delay time and the
    // decay word the hold time; the decay word's top byte is the sustain level.
    uint32_t attack_word, decay_word, release_word;
    float result;
    uint32_t state_after, counter_after, level_after;
  };
  // Times and rates count 16 steps a unit. With attack rate 1, counter 8 gives 8 / 16 = 0.5 and
  // level 127 (127.5 truncated). Only a counter equal to 16 moves on to hold; at 17 the result
  // stays at 1 and the attack goes on counting. Release scales the stored level and leaves it in
  // the record, which is why 200 survives there.
  const Case cases[] = {
      {"off", 0, 7, 3, 0, 0, 0, 1.0f, 0, 0, 255},
      {"delay counts down", 1, 2, 9, 0, 0, 0, 0.0f, 1, 1, 0},
      {"delay ends into attack", 1, 0, 9, 0, 0, 0, 0.0f, 2, 0, 0},
      {"attack rate 0 goes to hold at once", 2, 0, 0, 0, 0x00005000u, 0, 1.0f, 3, 5 * 16, 255},
      {"attack halfway", 2, 8, 0, 1, 0, 0, 0.5f, 2, 9, 127},
      {"attack reaches its top", 2, 16, 0, 1, 0x00003000u, 0, 1.0f, 3, 3 * 16, 255},
      {"attack past its top", 2, 17, 0, 1, 0, 0, 1.0f, 2, 18, 255},
      {"hold counts down", 3, 4, 0, 0, 0, 0, 1.0f, 3, 3, 255},
      {"hold ends into decay", 3, 0, 0, 0, 0x00000002u, 0, 1.0f, 4, 32, 255},
      {"sustain", 5, 9, 0, 0, 0x80000000u, 0, 128 / 255.0f, 5, 0, 128},
      {"release at its start keeps the level", 6, 16, 200, 0, 0, 1, 200 / 255.0f, 6, 15, 200},
      {"release ends", 6, 0, 200, 0, 0, 1, 0.0f, 7, 0, 200},
      {"release rate 0 ends at once", 6, 9, 200, 0, 0, 0, 0.0f, 7, 9, 200},
      {"states above 7 do nothing", 9, 5, 6, 0, 0, 0, 0.0f, 9, 5, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // All cases share one voice and the step writes into its record, so every field a step uses is
    // set again each time.
    SetEnvelope(k.state, k.counter, k.level);
    SetField(kVoice, APU_V_AMP_ATTACK, k.attack_word);
    SetField(kVoice, APU_V_AMP_DECAY, k.decay_word);
    SetField(kVoice, APU_V_AMP_RELEASE, k.release_word);
    EXPECT_FLOAT_EQ(ApuAmplitudeEnvelopeStep(state, kVoice), k.result);
    EXPECT_EQ(AmpState(), k.state_after);
    EXPECT_EQ(AmpCounter(), k.counter_after);
    EXPECT_EQ(AmpLevel(), k.level_after);
  }
}

TEST_F(Rendering, DecayFallsToSustainBeforeWritingIt) {
  // Decay rate 1, counter 16: 0.999888^0 x 255 = 255, just below the top.
  SetEnvelope(4, 16, 255);
  // The top byte 0x40 is the sustain level 64, the low bits are decay rate 1, which makes the
  // decay 16 steps long.
  SetField(kVoice, APU_V_AMP_DECAY, 0x40000001u);  // sustain 64
  const float first = ApuAmplitudeEnvelopeStep(state, kVoice);
  EXPECT_NEAR(first, 1.0f, 1e-6);
  // 255 is far above the switching point of 64.2, so the state stays at decay and only the counter
  // goes down.
  EXPECT_EQ(AmpState(), 4u);
  EXPECT_EQ(AmpCounter(), 15u);
  // Counter 0: 0.999888^65536 x 255 is about 0.17, at or below sustain + 0.2.
  SetEnvelope(4, 0, 200);
  ApuAmplitudeEnvelopeStep(state, kVoice);
  EXPECT_EQ(AmpState(), 5u);
  EXPECT_EQ(AmpLevel(), 200u);  // not written on the switch
  // The state changes one step before the level does: this second step is the first one made in
  // sustain, and it is the one that stores 64.
  EXPECT_FLOAT_EQ(ApuAmplitudeEnvelopeStep(state, kVoice), 64 / 255.0f);
  EXPECT_EQ(AmpLevel(), 64u);
}

TEST_F(Rendering, TheAmplitudeEnvelopeDoneTurnsTheVoiceOff) {
  SetEnvelope(7, 0, 0);
  EXPECT_EQ(ApuAmplitudeEnvelopeStep(state, kVoice), 0.0f);
  EXPECT_FALSE(Field(kVoice, APU_V_STATE) & APU_STATE_ACTIVE);
  // Slots are numbered four to a voice, so voice 64 turning off marks slot 64 * 4 + 2 = 258.
  EXPECT_TRUE(Notified(kVoice * 4 + 2));
  // The pitch envelope's state 7 only answers 0.
  SetField(kVoice + 1, APU_V_STATE, 7u << APU_STATE_PITCH_ENV_SHIFT | APU_STATE_ACTIVE);
  EXPECT_EQ(ApuPitchEnvelopeStep(state, kVoice + 1), 0.0f);
  EXPECT_TRUE(Field(kVoice + 1, APU_V_STATE) & APU_STATE_ACTIVE);
}

// 4736 is 148 blocks of 32, so the last 64 of the 4800 stored frames are not heard. A change in
// how far the fetch runs ahead of the mix, or in when the voice turns off, shows up here.
TEST_F(Rendering, AOneShotOf4800FramesMixes4736) {
  // The ramp ends at 1000 + 6 * 4799 = 29794, inside 16 bits, and no two samples are equal, so a
  // dropped or repeated frame fails at its own index.
  Samples16(4800, [](uint32_t i) { return static_cast<int16_t>(1000 + 6 * i); });
  PcmVoice(kVoice, 4800);
  Start(kVoice);
  const std::vector<int16_t> out = Run(160);
  for (int i = 0; i < 4736; ++i) {
    ASSERT_EQ(out[2 * i], Expected(1000 + 6 * i)) << i;
    ASSERT_EQ(out[2 * i + 1], Expected(1000 + 6 * i)) << i;
  }
  // Counts single values, not frames: everything after the last heard frame must be zero on both
  // channels, and i / 2 turns the index back into a frame number for the message.
  for (size_t i = 2 * 4736; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i / 2;
  EXPECT_FALSE(Field(kVoice, APU_V_STATE) & APU_STATE_ACTIVE);
  EXPECT_TRUE(Notified(kVoice * 4 + 2));
  // The position rests on the last frame, not one past it, because the end field is inclusive.
  EXPECT_EQ(Field(kVoice, APU_V_POSITION) & APU_FIELD_24, 4799u);
}

TEST_F(Rendering, PitchAbove16PlaysAt16) {
  // One output frame at 16 times the speed uses 32 * 16 = 512 samples; the 64 extra leave room for
  // reading ahead.
  Samples16(32 * 16 + 64, [](uint32_t i) { return static_cast<int16_t>(i); });
  PcmVoice(kVoice, 32 * 16 + 64);
  // The pitch shares this word with the link to the next voice, so the lower half must stay a
  // valid list end. It is written before Start, since voice on leaves the pitch half alone.
  SetField(kVoice, APU_V_LINK, 0x7FFF0000u | APU_VOICE_NONE);  // 2^(32767/4096), about 256
  Start(kVoice);
  const std::vector<int16_t> out = Run(1);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(out[2 * i], Expected(16 * i)) << i;
}

TEST_F(Rendering, HalfPitchInterpolates) {
  // The values wrap from sample 33 on (33000 does not fit 16 bits), but 32 outputs at half speed
  // only reach position 15.5.
  Samples16(64, [](uint32_t i) { return static_cast<int16_t>(1000 * i); });
  PcmVoice(kVoice, 64);
  SetField(kVoice, APU_V_LINK, 0xF0000000u | APU_VOICE_NONE);  // -4096: one octave down
  Start(kVoice);
  const std::vector<int16_t> out = Run(1);
  // Odd outputs fall midway between two samples: output 3 is at position 1.5, between 1000 and
  // 2000, and must give 1500.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(out[2 * i], Expected(500 * i)) << i;
}

TEST_F(Rendering, SampleFormats) {
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint8_t> bytes;  // two frames
    float frame0[2];
    float frame1[2];
  };
  // The containers field is the number of containers in a frame less one, so 1 means two, one for
  // each channel.
  const uint32_t stereo = APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT;
  // Bits 28-29 choose the sample format and bits 30-31 the container size; the bytes are
  // little-endian. In the 24-bit case the fourth byte is 0 even for the negative sample, so the
  // sign has to come from bit 23. Mono formats must fill both channels.
  const Case cases[] = {
      {"unsigned 8-bit", 0u << 28 | 0u << 30, {0x80, 0xFF}, {0.0f, 0.0f}, {127 / 128.0f, 127 / 128.0f}},
      {"signed 16-bit",
       1u << 28 | 1u << 30,
       {0x00, 0x80, 0xFF, 0x7F},
       {-1.0f, -1.0f},
       {32767 / 32768.0f, 32767 / 32768.0f}},
      {"24-bit in 32",
       2u << 28 | 3u << 30,
       {0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0x00},
       {0.5f, 0.5f},
       {-1 / 8388608.0f, -1 / 8388608.0f}},
      {"signed 32-bit", 3u << 28 | 3u << 30, {0, 0, 0, 0xC0, 0, 0, 0, 0x40}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
      {"stereo 16-bit",
       1u << 28 | 1u << 30 | stereo,
       {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0},
       {0.5f, -0.5f},
       {0.25f, -0.25f}},
  };
  MapPages(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::memcpy(Guest(kData), k.bytes.data(), k.bytes.size());
    SetField(kVoice, APU_V_FORMAT, k.format);
    // The previous case played to its end, which moved the position and turned the voice off, so
    // position, end and state are all set anew.
    SetField(kVoice, APU_V_POSITION, 0);
    SetField(kVoice, APU_V_END, 1);
    SetField(kVoice, APU_V_STATE, APU_STATE_ACTIVE | APU_STATE_NEW_VOICE);
    // An end of 1 means two frames, numbers 0 and 1. The fetch stops there instead of filling a
    // block of 32.
    ASSERT_EQ(ApuFetchSamples(state, kVoice), 2);
    const ApuVoiceState& v = state->voices[kVoice];
    EXPECT_FLOAT_EQ(v.fetch[0][0], k.frame0[0]);
    EXPECT_FLOAT_EQ(v.fetch[0][1], k.frame0[1]);
    EXPECT_FLOAT_EQ(v.fetch[1][0], k.frame1[0]);
    EXPECT_FLOAT_EQ(v.fetch[1][1], k.frame1[1]);
    EXPECT_FALSE(Field(kVoice, APU_V_STATE) & APU_STATE_NEW_VOICE);
  }
}

TEST_F(Rendering, BufferVoicesEndOrLoop) {
  MapPages(1);
  // Position = end, no loop: the frame plays, the voice turns off, its slot is notified.
  PcmVoice(kVoice, 10);
  SetField(kVoice, APU_V_POSITION, 9);
  SetField(kVoice, APU_V_STATE, APU_STATE_ACTIVE);
  EXPECT_EQ(ApuFetchSamples(state, kVoice), 1);
  EXPECT_FALSE(Field(kVoice, APU_V_STATE) & APU_STATE_ACTIVE);
  EXPECT_TRUE(Notified(kVoice * 4 + 2));
  EXPECT_EQ(Field(kVoice, APU_V_POSITION) & APU_FIELD_24, 9u);
  // Looping: back to the loop start, still on, nothing notified.
  PcmVoice(kVoice + 1, 10, true);
  SetField(kVoice + 1, APU_V_LOOP_START, 4);
  SetField(kVoice + 1, APU_V_STATE, APU_STATE_ACTIVE);
  // A loop also cuts the fetch short: it returns the 10 frames up to the end and leaves the
  // position at 4 for the next call, rather than joining the loop start on in the same block.
  EXPECT_EQ(ApuFetchSamples(state, kVoice + 1), 10);
  EXPECT_EQ(Field(kVoice + 1, APU_V_POSITION) & APU_FIELD_24, 4u);
  EXPECT_TRUE(Field(kVoice + 1, APU_V_STATE) & APU_STATE_ACTIVE);
  EXPECT_FALSE(Notified((kVoice + 1) * 4 + 2));
  // Paused: no frames, nothing moves.
  SetField(kVoice + 1, APU_V_STATE, APU_STATE_ACTIVE | APU_STATE_PAUSED);
  // -1 means there is nothing to play, unlike 0, which an empty stream segment gives.
  EXPECT_EQ(ApuFetchSamples(state, kVoice + 1), -1);
  EXPECT_EQ(Field(kVoice + 1, APU_V_POSITION) & APU_FIELD_24, 4u);
}

TEST_F(Rendering, StreamsNotifyListAThenListB) {
  // List A: segments 0-2 of 40 frames; list B: segment 3 of 10 frames; 8-bit mono.
  for (uint32_t i = 0; i < 4; ++i) {
    // A segment entry is 8 bytes, the data address and then the length in frames. The addresses
    // are 0x100 apart so that each segment reads its own byte value.
    Store32(kSegments + i * 8, kData + i * 0x100);
    Store32(kSegments + i * 8 + 4, i < 3 ? 40u : 10u);
  }
  // Segment n is filled with 0x80 + n, which unsigned 8-bit decodes to n / 128, so a fetched
  // sample tells which segment it came from.
  for (uint32_t i = 0; i < 0x400; ++i) *Guest(kData + i) = static_cast<uint8_t>(0x80 + (i >> 8));
  SetField(kVoice, APU_V_FORMAT, APU_FMT_STREAM | APU_FMT_PERSIST);
  SetField(kVoice, APU_V_STATE, APU_STATE_ACTIVE);
  // The first pair holds the first segment of lists A and B, the second pair their segment counts;
  // then come the current list and the segments consumed. A is segments 0 to 2, B is segment 3.
  state->streams[kVoice] = ApuStreamState{{0, 3}, {3, 1}, 0, 0};
  int frames = 0;
  std::vector<int> counts;
  // Ends when list B's slot is marked; the limit of 8 calls keeps a stream that never notifies
  // from looping forever.
  for (int call = 0; call < 8 && !Notified(kVoice * 4 + 3); ++call) {
    const int n = ApuFetchSamples(state, kVoice);
    counts.push_back(n);
    if (n > 0) frames += n;
    if (call == 4) {
      // Three segments of 40 frames: fetches of 32, 8, 32, 8, 32 so far, A not yet done.
      EXPECT_FALSE(Notified(kVoice * 4 + 2));
    }
    // The sixth call plays the last 8 frames of segment 2, which finishes list A: slot 2 is marked
    // and list B becomes current.
    if (call == 5) {
      EXPECT_TRUE(Notified(kVoice * 4 + 2));
      EXPECT_EQ(state->streams[kVoice].current, 1);
    }
  }
  // A fetch never crosses a segment, so 40 frames come as 32 and 8. The total is 3 * 40 + 10 =
  // 130.
  EXPECT_EQ(counts, (std::vector<int>{32, 8, 32, 8, 32, 8, 10}));
  EXPECT_TRUE(Notified(kVoice * 4 + 3));
  EXPECT_EQ(state->streams[kVoice].current, 0);
  EXPECT_EQ(frames, 130);
  EXPECT_FLOAT_EQ(state->voices[kVoice].fetch[0][0], 3 / 128.0f);  // segment 3's data
}

TEST_F(Rendering, StreamsStopOrWaitWithoutSegments) {
  SetField(kVoice, APU_V_FORMAT, APU_FMT_STREAM | APU_FMT_PERSIST);
  SetField(kVoice, APU_V_STATE, APU_STATE_ACTIVE);
  EXPECT_EQ(ApuFetchSamples(state, kVoice), -1);  // persist: notified, still on
  EXPECT_TRUE(Notified(kVoice * 4 + 2));
  EXPECT_TRUE(Field(kVoice, APU_V_STATE) & APU_STATE_ACTIVE);
  // An empty segment (0 frames: end -1) is consumed at once.
  Store32(kSegments + 4, 0);
  // List A has one segment, number 0, and list B has none.
  state->streams[kVoice] = ApuStreamState{{0, 0}, {1, 0}, 0, 0};
  // The call spends itself on finishing the empty segment: no frames, but the stream has moved on
  // to list B.
  EXPECT_EQ(ApuFetchSamples(state, kVoice), 0);
  EXPECT_EQ(state->streams[kVoice].current, 1);
  // Without persist, and the amplitude envelope not releasing: off at once.
  SetField(kVoice + 1, APU_V_FORMAT, APU_FMT_STREAM);
  SetField(kVoice + 1, APU_V_STATE, APU_STATE_ACTIVE);
  EXPECT_EQ(ApuFetchSamples(state, kVoice + 1), -1);
  EXPECT_FALSE(Field(kVoice + 1, APU_V_STATE) & APU_STATE_ACTIVE);
}

std::vector<int16_t> Wave(int channels, int seed) {
  // 65 samples a channel are one ADPCM block: one stored whole in the header and 64 coded as 4-bit
  // steps.
  std::vector<int16_t> s(65 * channels);
  for (int i = 0; i < 65; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The phase and offset depend on the channel, so swapped channels would not match. The peak
      // is at most 15000, well inside 16 bits.
      s[i * channels + c] = static_cast<int16_t>(12000 * std::sin((i + seed) * 0.21 + c) + 3000 * c);
    }
  }
  return s;
}

TEST_F(Rendering, AdpcmDecodesWhatTheEncoderMade) {
  for (int channels : {1, 2}) {
    const std::vector<int16_t> input = Wave(channels, 0);
    const std::vector<uint8_t> block = EncodeAdpcm(input, channels);
    int16_t out[65 * 2];
    ApuDecodeAdpcm(block.data(), static_cast<uint32_t>(block.size()), channels, out);
    for (int i = 0; i < 65 * channels; ++i) {
      // The coding is lossy, so samples are only near the input; the first one comes from the
      // header and must match exactly.
      ASSERT_NEAR(out[i], input[i], 1200) << channels << " channels, sample " << i;
    }
    EXPECT_EQ(out[0], input[0]);
    // Short blocks, a step index above 88 and a reserved byte decode to zeros.
    std::vector<uint8_t> bad = block;
    // Byte 2 is the step index of the first channel, and 89 is the first value past the table. In
    // stereo the second channel's header is still good, yet both channels must come out as zeros.
    bad[2] = 89;
    const std::pair<uint32_t, const uint8_t*> refused[] = {{static_cast<uint32_t>(block.size() - 1), block.data()},
                                                           {static_cast<uint32_t>(block.size()), bad.data()}};
    for (const auto& [bytes, data] : refused) {
      ApuDecodeAdpcm(data, bytes, channels, out);
      for (int i = 0; i < 65 * channels; ++i) ASSERT_EQ(out[i], 0);
    }
    // Starts again from the good block, so that the reserved byte is the only thing wrong with it.
    bad = block;
    bad[3] = 1;
    ApuDecodeAdpcm(bad.data(), static_cast<uint32_t>(bad.size()), channels, out);
    EXPECT_EQ(out[0], 0);
  }
}

TEST_F(Rendering, AdpcmVoicesPlay64SamplesABlock) {
  // Two stereo blocks; position 64 plays sample 0 of the second block.
  MapPages(1);
  const std::vector<int16_t> a = Wave(2, 0);
  const std::vector<int16_t> b = Wave(2, 100);
  const std::vector<uint8_t> block_a = EncodeAdpcm(a, 2);
  const std::vector<uint8_t> block_b = EncodeAdpcm(b, 2);
  std::memcpy(Guest(kData), block_a.data(), 72);
  std::memcpy(Guest(kData + 72), block_b.data(), 72);
  int16_t decoded_a[130], decoded_b[130];
  // The voice is compared with a direct decode of each block, not with the input wave, because the
  // coding is lossy.
  ApuDecodeAdpcm(block_a.data(), 72, 2, decoded_a);
  ApuDecodeAdpcm(block_b.data(), 72, 2, decoded_b);
  SetField(kVoice, APU_V_FORMAT, APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | APU_CONTAINER_ADPCM << 30);
  // 32 frames from 48 take 48-63 from the first block and samples 0-15 of the second. Each block
  // decodes to 65 samples, but its last one is not played: position 64 is already the next block.
  SetField(kVoice, APU_V_POSITION, 48);
  SetField(kVoice, APU_V_END, 127);
  SetField(kVoice, APU_V_STATE, APU_STATE_ACTIVE);
  ASSERT_EQ(ApuFetchSamples(state, kVoice), 32);
  const ApuVoiceState& v = state->voices[kVoice];
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(v.fetch[i][0], decoded_a[(48 + i) * 2] / 32768.0f);
    EXPECT_FLOAT_EQ(v.fetch[i][1], decoded_a[(48 + i) * 2 + 1] / 32768.0f);
  }
  for (int i = 16; i < 32; ++i) EXPECT_FLOAT_EQ(v.fetch[i][1], decoded_b[(i - 16) * 2 + 1] / 32768.0f);
  // A frame smaller than its channels' blocks decodes to zeros rather than reading on.
  SetField(kVoice, APU_V_FORMAT, APU_FMT_STEREO | APU_CONTAINER_ADPCM << 30);  // one container for two channels
  SetField(kVoice, APU_V_POSITION, 0);
  // The fetch still counts 32 frames, so a voice with such a format plays silence instead of
  // stopping.
  ASSERT_EQ(ApuFetchSamples(state, kVoice), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(v.fetch[i][0], 0.0f);
}

TEST_F(Rendering, GainsHeadroomsAndBins) {
  Samples16(256, [](uint32_t) { return static_cast<int16_t>(16384); });
  // Silent on every output: nothing reaches any bin.
  PcmVoice(kVoice, 256);
  SetField(kVoice, APU_V_ATTENUATION_A, 0xFFFFFFFFu);
  Start(kVoice);
  std::vector<int16_t> out = Run(1);
  for (int16_t s : out) ASSERT_EQ(s, 0);

  // Attenuation 1280 is a tenth; the submix headroom of bin 0 divides by 2 and the mix
  // multiplies bin 0 by 2 again.
  PcmVoice(kVoice, 256);
  // Bits 4-15 are output 0's attenuation: 0x500 is 1280, or 20 dB at 64 steps a dB, which is the
  // factor 0.1.
  SetField(kVoice, APU_V_ATTENUATION_A, 0xFFFF500Fu);  // output 0 at 1280, output 1 silent
  state->submix_headroom[0] = 1;
  Start(kVoice);
  out = Run(1);
  const float tenth = static_cast<float>(std::pow(10.0, -1.0));
  // The sample is 0.5, the headroom halves it and the mix doubles it, leaving 0.05 * 32767 =
  // 1638.35, cut to 1638.
  EXPECT_EQ(out[2], static_cast<int16_t>(tenth * 0.5f * 0.5f * 2.0f * 32767.0f));
  EXPECT_EQ(out[3], 0);
  state->submix_headroom[0] = 0;

  // Bins 2-5 and 10-31 never reach the output; 6/7 and 8/9 do.
  for (uint32_t bin : {2u, 5u, 10u, 31u, 6u, 9u}) {
    PcmVoice(kVoice, 256);
    // The low five bits name the bin of output 0. Output 1 is silenced below, so only the bin
    // under test gets sound.
    SetField(kVoice, APU_V_BINS, bin);
    SetField(kVoice, APU_V_ATTENUATION_A, 0xFFFF000Fu);
    Start(kVoice);
    out = Run(1);
    const bool heard = bin >= 6 && bin <= 9;
    // Even bins feed channel 0 and odd bins channel 1: bin 6 is read at out[8] and bin 9 at
    // out[9], both in frame 4.
    EXPECT_EQ(out[2 * 4 + (bin % 2)], heard ? Expected(16384) : 0) << bin;
  }
}

TEST_F(Rendering, VoicesBelow64FeedThe3DSubmixes) {
  Samples16(256, [](uint32_t) { return static_cast<int16_t>(8192); });
  PcmVoice(3, 256);
  SetField(3, APU_V_BINS, 0);  // outputs 0 and 1 would go to bin 0
  // One byte for each of the four submix outputs. Outputs 2 and 3 go to bins 2 and 3, which the
  // mix does not play, so only the first two can be heard.
  Method(APU_M_HRTF_SUBMIXES, 8 | 9 << 8 | 2 << 16 | 3 << 24);
  Method(APU_M_HRTF_HEADROOM, 1);
  Start(3);
  const std::vector<int16_t> out = Run(1);
  // Output 0 to bin 8 and output 1 to bin 9, each halved by the 3D headroom and doubled back.
  EXPECT_EQ(out[10], Expected(8192));
  EXPECT_EQ(out[11], Expected(8192));
}

TEST_F(Rendering, BinFedVoicesReadAndClearTheirBin) {
  // Voice 70 plays into bin 20; voice 71 reads bin 20 into bin 0 and clears it.
  Samples16(256, [](uint32_t) { return static_cast<int16_t>(4096); });
  PcmVoice(70, 256);
  SetField(70, APU_V_BINS, 20 | 20 << 5);
  // Both outputs of voice 70 point at bin 20; silencing output 1 keeps the sample from being added
  // there twice.
  SetField(70, APU_V_ATTENUATION_A, 0xFFFF000Fu);
  // For a voice fed from a bin, the containers field holds the number of the bin to read.
  SetField(71, APU_V_FORMAT, APU_FMT_FROM_BIN | APU_FMT_CLEAR_BIN | 20u << APU_FMT_CONTAINERS_SHIFT);
  SetField(71, APU_V_BINS, 0 | 1 << 5);
  SetField(71, APU_V_ATTENUATION_B, 0xFFFFFFFFu);
  SetField(71, APU_V_ATTENUATION_C, 0xFFFFFFFFu);
  SetField(71, APU_V_ATTENUATION_A, 0x000F000Fu);
  state->cells[APU_REG_ANTECEDENT_VOICE] = 1u << 16;
  Method(APU_M_VOICE_ON, 71);
  // Voice on puts a voice at the head of its list, so the last one started is processed first. The
  // other way round, voice 71 would read bin 20 before voice 70 had filled it.
  Method(APU_M_VOICE_ON, 70);  // 70 first in the list, then 71
  const std::vector<int16_t> out = Run(1);
  EXPECT_EQ(out[0], Expected(4096));
  EXPECT_EQ(out[1], Expected(4096));
}

TEST_F(Rendering, TheFilterClampsAndANaNCountsAsZero) {
  // A NaN compares false with both limits, so it needs a rule of its own besides the clamp.
  EXPECT_EQ(ApuClampUnit(std::nanf("")), 0.0f);
  EXPECT_EQ(ApuClampUnit(3.0f), 1.0f);
  EXPECT_EQ(ApuClampUnit(-3.0f), -1.0f);
  float block[32][2];
  for (auto& f : block) f[0] = f[1] = 1.0f;
  SetField(kVoice, APU_V_FILTER, 0x40000000u);  // cutoff 0 (f = 1), resonance 0.5
  ApuFilterBlock(state, kVoice, block, 1);
  for (auto& f : block) {
    EXPECT_GE(f[0], -1.0f);
    EXPECT_LE(f[0], 1.0f);
  }
  // The filter's state stays in the voice between blocks, which is how a bad value could carry
  // over into later ones.
  EXPECT_NE(state->voices[kVoice].low[0], 0.0f);
  // A state gone to NaN gives silence, never an undefined conversion.
  state->voices[kVoice].band[0] = std::nanf("");
  ApuFilterBlock(state, kVoice, block, 1);
  for (auto& f : block) EXPECT_EQ(f[0], 0.0f);
}

TEST_F(Rendering, APausedVoiceIsSilentAndItsEnvelopesStay) {
  Samples16(256, [](uint32_t) { return static_cast<int16_t>(4096); });
  PcmVoice(kVoice, 256);
  Start(kVoice, 2u << 28);  // attack
  // A rate above 0 matters: rate 0 would go to hold at once. At rate 4 the attack counts up from
  // 0, so the counter still being 0 after three frames shows that no step was made.
  SetField(kVoice, APU_V_AMP_ATTACK, 4);
  Method(APU_M_VOICE_PAUSE, kVoice | APU_STATE_PAUSED);
  const std::vector<int16_t> out = Run(3);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(AmpCounter(), 0u);
  EXPECT_EQ(Field(kVoice, APU_V_POSITION) & APU_FIELD_24, 0u);
}

}  // namespace
}  // namespace audiotest
