// One processor frame: the walk of the three voice lists, each active voice rendered
// into the mix bins (envelopes, pitch, samples, filter, eight output gains), then the
// bins mixed into 32 stereo frames of the output buffer.
#include "audio/voice_render.h"

#include <cmath>
#include <cstring>

#include "audio/apu_guest.h"
#include "translated/x87_musl.h"

namespace {

// Builds one frame by turning each listed voice into a pending block with its gains and bins, then
// adding those blocks into zeroed mix bins. Voices wait in a batch of at most four; a flush
// filters the batch together and mixes it in render order. Anything that reads a bin, or needs the
// filter state of a waiting voice, has to flush first. Filter memory and cached powers live in the
// voice state and carry over from frame to frame.
constexpr double kAttenuationPerDecade = -1280.0;
constexpr int kAttenuationSteps = 4096;
constexpr float kPitchScale = 32.0f;
constexpr float kPitchUnitsPerOctave = 4096.0f;
constexpr double kCutoffUnitsPerOctave = 4096.0;
constexpr double kResonanceUnit = 32768.0;
constexpr double kMinCutoff = 0.003906;
constexpr double kMinResonance = 0.079407;
constexpr double kBandDamping = 0.001;
constexpr float kOutputScale = 32767.0f;
constexpr uint32_t kFilterModeShift = 16;

// 10^(attenuation / -1280) for every 12-bit attenuation, through musl's pow so every
// machine of an online match computes the same gains.
struct GainTable {
  // Attenuation 0 gives 1.0, 640 gives about 0.316 and 1280 gives 0.1. The silent entry is exactly
  // 0, which lets the mixer skip that output altogether.
  float gain[kAttenuationSteps];
  GainTable() {
    for (int a = 0; a < kAttenuationSteps; ++a) {
      gain[a] =
          a == APU_ATTENUATION_SILENT ? 0.0f : static_cast<float>(qrvne_musl_pow(10.0, a / kAttenuationPerDecade));
    }
  }
};
const GainTable& Gains() {
  static const GainTable table;
  return table;
}

constexpr float kHeadroomScale[8] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f};
float Headroom(uint32_t headroom) { return kHeadroomScale[headroom & 7]; }
// The inverse of Headroom for the same setting: 3 scales by 0.125 on the way into a bin and by 8
// on the way out.
float HeadroomGain(uint32_t headroom) { return static_cast<float>(1u << (headroom & 7)); }

// The power is recomputed only when the bits of the exponent change. Comparing bits rather than
// floats lets even a NaN match its own key.
float PitchRatio(ApuVoiceState& v, float exponent) {
  uint32_t key;
  std::memcpy(&key, &exponent, 4);
  if (!v.pitch_cached || v.pitch_key != key) {
    v.pitch_key = key;
    v.pitch_cached = 1;
    v.pitch_ratio = static_cast<float>(qrvne_musl_pow(2.0, static_cast<double>(exponent)));
  }
  return v.pitch_ratio;
}

// Mode 3 turns the filter on only for mono voices numbered APU_HRTF_VOICES or above; for the
// others only mode 1 does.
bool WantsFilter(uint32_t voice, bool stereo, uint32_t mode) {
  if (voice < APU_HRTF_VOICES || stereo) return mode == 1;
  return mode == 1 || mode == 3;
}

// A voice whose samples are made, waiting for its filter and mix. Voices are filtered
// a few at a time: each filter is one long chain of dependent double operations, and
// the chains of different voices overlap in the processor where one alone would stall.
constexpr int kFilterBatch = 4;
struct FilterLane {
  // Points into the block of the pending voice itself, so a PendingVoice must stay in place until
  // it is flushed.
  float (*block)[2];
  ApuVoiceState* v;
  double f[2], q[2], g[2];
};

struct PendingVoice {
  uint32_t voice;
  int channels;
  bool filter;
  FilterLane lane;  // the coefficients as the voice was rendered
  float block[APU_FRAME_SAMPLES][2];
  float gain[APU_VOICE_OUTPUTS];
  uint32_t bin[APU_VOICE_OUTPUTS];
  bool heard[APU_VOICE_OUTPUTS];
};
struct Pending {
  PendingVoice voices[kFilterBatch];
  // Below kFilterBatch whenever Render starts, so voices[count] is a free slot.
  int count;
};

// The coefficients of each channel's filter word, cached until the word changes.
void LoadFilter(ApuState* s, uint32_t voice, int channels, float (*block)[2], FilterLane* lane) {
  ApuVoiceState& v = s->voices[voice];
  for (int c = 0; c < 2; ++c) {
    // A mono voice reads the first word for both lanes.
    const uint32_t word = ApuFieldLoad(s, voice, APU_V_FILTER + 4 * static_cast<uint32_t>(c % channels));
    if (!(v.filter_cached & (1u << c)) || v.filter_key[c] != word) {
      // The cutoff is a signed exponent: 0 gives a coefficient of 1.0, -4096 gives 0.5, and
      // positive values are held at 1.0. The upper half is unsigned: 0x4000 gives 0.5, and
      // anything above 0x8000 is held at 1.0.
      const auto cutoff = static_cast<int16_t>(word & 0xFFFF);
      double fc = qrvne_musl_pow(2.0, cutoff / kCutoffUnitsPerOctave);
      fc = fc < kMinCutoff ? kMinCutoff : (fc > 1.0 ? 1.0 : fc);
      double qc = (word >> 16) / kResonanceUnit;
      qc = qc < kMinResonance ? kMinResonance : (qc > 1.0 ? 1.0 : qc);
      v.filter_f[c] = fc;
      v.filter_q[c] = qc;
      v.filter_g[c] = std::sqrt(0.5 * qc + 0.01);
      v.filter_key[c] = word;
      v.filter_cached = static_cast<uint8_t>(v.filter_cached | 1u << c);
    }
    lane->f[c] = v.filter_f[c];
    lane->q[c] = v.filter_q[c];
    lane->g[c] = v.filter_g[c];
  }
  lane->block = block;
  lane->v = &v;
}

// A channel pair of doubles in one register; each lane's operations are the scalar ones.
typedef double ChannelPair __attribute__((vector_size(16)));

// N voices' filters side by side; each lane's operations are those of a lone filter.
template <int N>
void FilterLanes(const FilterLane* lane) {
  ChannelPair f[N], q[N], g[N], band[N], low[N];
  float (*block[N])[2];
  for (int j = 0; j < N; ++j) {
    block[j] = lane[j].block;
    f[j] = ChannelPair{lane[j].f[0], lane[j].f[1]};
    q[j] = ChannelPair{lane[j].q[0], lane[j].q[1]};
    g[j] = ChannelPair{lane[j].g[0], lane[j].g[1]};
    band[j] = ChannelPair{lane[j].v->band[0], lane[j].v->band[1]};
    low[j] = ChannelPair{lane[j].v->low[0], lane[j].v->low[1]};
  }
  const ChannelPair damping = {kBandDamping, kBandDamping};
  for (int i = 0; i < APU_FRAME_SAMPLES; ++i) {
    for (int j = 0; j < N; ++j) {
      ApuFramePair in;
      std::memcpy(&in, block[j][i], sizeof(in));
      // The cubic term hardly touches a quiet band but restrains a loud one: 1.0 loses 0.001, 0.1
      // only a millionth. The next three steps depend on their order: high uses the previous low,
      // band uses the new high, and low uses the new band.
      band[j] = band[j] - band[j] * band[j] * band[j] * damping;
      const ChannelPair high = __builtin_convertvector(in, ChannelPair) * g[j] - low[j] - band[j] * q[j];
      band[j] = high * f[j] + band[j];
      low[j] = band[j] * f[j] + low[j];
      const ApuFramePair out = __builtin_convertvector(low[j], ApuFramePair);
      // Only the output is clamped; the running low value keeps its full range for the next
      // sample.
      block[j][i][0] = ApuClampUnit(out[0]);
      block[j][i][1] = ApuClampUnit(out[1]);
    }
  }
  for (int j = 0; j < N; ++j) {
    for (int c = 0; c < 2; ++c) {
      // State is double within a block but rounded to float between blocks, so splitting a block
      // differently would change the results.
      lane[j].v->band[c] = static_cast<float>(band[j][c]);
      lane[j].v->low[c] = static_cast<float>(low[j][c]);
    }
  }
}

void FilterBatch(const FilterLane* lanes, int n) {
  switch (n) {
    case 1:
      return FilterLanes<1>(lanes);
    case 2:
      return FilterLanes<2>(lanes);
    case 3:
      return FilterLanes<3>(lanes);
    case 4:
      return FilterLanes<4>(lanes);
    // Reached with 0 when no voice in the batch wants its filter.
    default:
      return;
  }
}

void Mix(const PendingVoice& p, float (*bins)[APU_FRAME_SAMPLES]) {
  // Channel by channel, so each output's 32 products are one contiguous run.
  float planar[2][APU_FRAME_SAMPLES];
  if (p.channels == 2) {
    for (int j = 0; j < APU_FRAME_SAMPLES; ++j) {
      planar[0][j] = p.block[j][0];
      planar[1][j] = p.block[j][1];
    }
  } else {
    for (int j = 0; j < APU_FRAME_SAMPLES; ++j) planar[0][j] = p.block[j][0];  // mono mixes channel 0 only
  }
  for (int i = 0; i < APU_VOICE_OUTPUTS; ++i) {
    if (!p.heard[i]) continue;
    const float gain = p.gain[i];
    // With two channels, even outputs take channel 0 and odd ones channel 1. With one channel the
    // mask is 0, so the unfilled second row is not read.
    const float* __restrict source = planar[i & (p.channels - 1)];
    float* __restrict out = bins[p.bin[i]];
    for (int j = 0; j < APU_FRAME_SAMPLES; ++j) out[j] += gain * source[j];
  }
}

// Filters the waiting voices, then mixes them in the order they were rendered.
void Flush(Pending& pending, float (*bins)[APU_FRAME_SAMPLES]) {
  FilterLane lanes[kFilterBatch];
  int filtered = 0;
  // Lanes are packed, so unfiltered voices take no place in the batch. Filtering works in place on
  // each block, which is why it must finish before the mix reads them.
  for (int k = 0; k < pending.count; ++k) {
    if (pending.voices[k].filter) lanes[filtered++] = pending.voices[k].lane;
  }
  FilterBatch(lanes, filtered);
  for (int k = 0; k < pending.count; ++k) Mix(pending.voices[k], bins);
  pending.count = 0;
}

// Steps both envelopes, fills a block from samples or from a bin, then records where and how
// loudly it is to be mixed. The slot counts only once the increment at the end is reached; an
// earlier return leaves it for the next voice.
void Render(ApuState* s, uint32_t voice, float (*bins)[APU_FRAME_SAMPLES], Pending& pending) {
  if (ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_PAUSED) return;
  // A voice met twice in one frame filters after its first pass.
  for (int k = 0; k < pending.count; ++k) {
    if (pending.voices[k].voice == voice) Flush(pending, bins);
  }
  ApuVoiceState& v = s->voices[voice];
  // The clamp turns NaN into 0 and the next line removes negatives, leaving 0..1.
  float e = ApuClampUnit(ApuPitchEnvelopeStep(s, voice));
  if (e < 0.0f) e = 0.0f;
  // The envelope depth is the signed top byte. With depth 64, envelope 1.0 and pitch 2048, the
  // exponent is (64 * 32 + 2048) / 4096 = 1, so the ratio is 2.
  const auto scale = static_cast<int8_t>(ApuFieldLoad(s, voice, APU_V_AMP_ATTACK) >> 24);
  const auto pitch = static_cast<int16_t>(ApuFieldLoad(s, voice, APU_V_LINK) >> 16);
  const float ratio =
      PitchRatio(v, (static_cast<float>(scale) * kPitchScale * e + static_cast<float>(pitch)) / kPitchUnitsPerOctave);
  float a = ApuClampUnit(ApuAmplitudeEnvelopeStep(s, voice));
  if (a < 0.0f) a = 0.0f;

  PendingVoice& p = pending.voices[pending.count];
  float(*block)[2] = p.block;
  const uint32_t format = ApuFieldLoad(s, voice, APU_V_FORMAT);
  if (!(format & APU_FMT_FROM_BIN)) {
    int filled = 0;
    // The state is read again before each call because the voice may stop partway. A call that
    // makes nothing ends the loop, which would otherwise spin.
    while (filled < APU_FRAME_SAMPLES && (ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_ACTIVE)) {
      const int made = ApuResample(s, voice, block, filled, APU_FRAME_SAMPLES - filled, ratio);
      if (made == 0) break;
      filled += made;
    }
    // The frames the voice did not produce stay silent.
    for (int i = filled; i < APU_FRAME_SAMPLES; ++i) block[i][0] = block[i][1] = 0.0f;
  } else {
    // The bin holds what the voices before this one mixed: they are mixed first.
    Flush(pending, bins);
    // The flush reset the count to 0, so the block chosen earlier may no longer be the current
    // slot.
    block = pending.voices[0].block;
    float* source = bins[format >> APU_FMT_CONTAINERS_SHIFT & 31];
    for (int i = 0; i < APU_FRAME_SAMPLES; ++i) block[i][0] = block[i][1] = source[i];
    // Clearing follows the copy, so this voice keeps the old contents while later voices add to an
    // empty bin.
    if (format & APU_FMT_CLEAR_BIN) std::memset(source, 0, sizeof(float) * APU_FRAME_SAMPLES);
  }
  if (!(ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_ACTIVE)) return;
  // Taken afresh because the flush above may have moved the current slot.
  PendingVoice& out = pending.voices[pending.count];

  const uint32_t bin_word = ApuFieldLoad(s, voice, APU_V_BINS);
  // Six five-bit fields sit three to each half of the word, skipping bits 15 and 31. The last two
  // outputs take theirs from the low ten bits of the format.
  uint32_t bin[APU_VOICE_OUTPUTS] = {bin_word & 31,       bin_word >> 5 & 31,  bin_word >> 10 & 31, bin_word >> 16 & 31,
                                     bin_word >> 21 & 31, bin_word >> 26 & 31, format & 31,         format >> 5 & 31};
  const bool hrtf = voice < APU_HRTF_VOICES;
  if (hrtf) {
    // For these voices the first four outputs go to bins shared through the global state, whatever
    // their own word says.
    for (int i = 0; i < 4; ++i) bin[i] = s->hrtf_bins[i] & 31;
  }
  const uint32_t A = ApuFieldLoad(s, voice, APU_V_ATTENUATION_A);
  const uint32_t B = ApuFieldLoad(s, voice, APU_V_ATTENUATION_B);
  const uint32_t C = ApuFieldLoad(s, voice, APU_V_ATTENUATION_C);
  // The last two attenuations are pieced together from the nibbles the other six leave over, C
  // highest. Low nibbles of 5 in C and 0 in B and A make 0x500, or 1280, a gain of 0.1.
  const uint32_t attenuation[APU_VOICE_OUTPUTS] = {A >> 4 & 0xFFF,
                                                   A >> 20,
                                                   B >> 4 & 0xFFF,
                                                   B >> 20,
                                                   C >> 4 & 0xFFF,
                                                   C >> 20,
                                                   (C & 0xF) << 8 | (B & 0xF) << 4 | (A & 0xF),
                                                   (C >> 16 & 0xF) << 8 | (B >> 16 & 0xF) << 4 | (A >> 16 & 0xF)};

  const int channels = format & APU_FMT_STEREO ? 2 : 1;
  const uint32_t mode = ApuFieldLoad(s, voice, APU_V_PITCH_RELEASE) >> kFilterModeShift & 3;
  out.voice = voice;
  out.channels = channels;
  out.filter = WantsFilter(voice, channels == 2, mode);
  if (out.filter) LoadFilter(s, voice, channels, out.block, &out.lane);
  const GainTable& gains = Gains();
  for (int i = 0; i < APU_VOICE_OUTPUTS; ++i) {
    const float level = gains.gain[attenuation[i]];
    out.heard[i] = level != 0.0f;
    const uint32_t headroom = hrtf && i < 4 ? s->hrtf_headroom : s->submix_headroom[bin[i]];
    // Attenuation 1280, headroom 1 and envelope 0.5 give 0.1 * 0.5 * 0.5 = 0.025.
    out.gain[i] = level * Headroom(headroom) * a;
    out.bin[i] = bin[i];
  }
  ++pending.count;
  if (pending.count == kFilterBatch) Flush(pending, bins);
}

void WalkList(ApuState* s, int list, float (*bins)[APU_FRAME_SAMPLES], Pending& pending) {
  uint32_t voice = s->cells[APU_REG_LIST_HEAD[list]] & 0xFFFF;
  // The walk is capped at APU_VOICE_COUNT steps, so links that form a loop still end. A head or
  // link outside the voice range ends it at once.
  for (int walked = 0; voice < APU_VOICE_COUNT && walked < APU_VOICE_COUNT; ++walked) {
    s->cells[APU_REG_LIST_CURRENT[list]] = voice;
    // The link is read before the voice is rendered or trapped, so a change made to it meanwhile
    // does not redirect this walk. A voice linked to itself ends the list.
    const uint32_t link = ApuFieldLoad(s, voice, APU_V_LINK) & 0xFFFF;
    const uint32_t next = link == voice ? APU_VOICE_NONE : link;
    s->cells[APU_REG_LIST_NEXT[list]] = next;
    if (ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_ACTIVE) {
      Render(s, voice, bins, pending);
    } else if (ApuFrontEndMode(s) != APU_FE_MODE_TRAPPED) {
      Flush(pending, bins);  // the trap's method sees the voices before it done
      xbox_ApuHandlePioMethod(s, APU_M_IDLE_VOICE_TRAP, 0);
    }
    voice = next;
  }
}

// Truncates toward zero after the clamp: 1.0 gives 32767 and -1.0 gives -32767, so -32768 does not
// occur.
int16_t ToOutput(float x) { return static_cast<int16_t>(ApuClampUnit(x) * kOutputScale); }

}  // namespace

// Filters in place at once, using the same cached coefficients and filter memory as the batched
// path, so each call advances the state of the voice.
void ApuFilterBlock(ApuState* s, uint32_t voice, float (*block)[2], int channels) {
  FilterLane lane;
  LoadFilter(s, voice, channels, block, &lane);
  FilterLanes<1>(&lane);
}

void ApuVoiceFrame(ApuState* s) {
  float bins[APU_BIN_COUNT][APU_FRAME_SAMPLES];
  std::memset(bins, 0, sizeof(bins));
  Pending pending;
  pending.count = 0;
  for (int list = 0; list < APU_LIST_COUNT; ++list) WalkList(s, list, bins, pending);
  // Up to three voices can still be waiting after the last list, and they must reach the bins
  // before these are read.
  Flush(pending, bins);

  // Multiplies back the headroom taken off when voices were mixed in. The 3D and FX bins share one
  // setting, while left and right each have their own.
  const float h3d = HeadroomGain(s->hrtf_headroom);
  const float h0 = HeadroomGain(s->submix_headroom[APU_BIN_LEFT]);
  const float h1 = HeadroomGain(s->submix_headroom[APU_BIN_RIGHT]);
  // Successive frames fill successive 32-frame slots of the output, wrapping after
  // APU_FRAMES_PER_BATCH.
  int16_t(*out)[2] = s->output + (s->frame_counter % APU_FRAMES_PER_BATCH) * APU_FRAME_SAMPLES;
  for (int i = 0; i < APU_FRAME_SAMPLES; ++i) {
    out[i][0] = ToOutput((bins[APU_BIN_3D_LEFT][i] + bins[APU_BIN_FX_LEFT][i]) * h3d + bins[APU_BIN_LEFT][i] * h0);
    out[i][1] = ToOutput((bins[APU_BIN_3D_RIGHT][i] + bins[APU_BIN_FX_RIGHT][i]) * h3d + bins[APU_BIN_RIGHT][i] * h1);
  }
}
