// The two envelopes of a voice (amplitude and pitch): one step per frame on the
// counter, level and state fields of the voice record.
#include "audio/apu_guest.h"
#include "audio/voice_render.h"
#include "translated/x87_musl.h"

namespace {

// Advances an envelope by one frame and turns it into a gain, normally between 0 and 1. Step reads
// state, counter and level from the voice record before it switches on the state, so a new state
// acts from the next frame and all progress lives in the record. The normal path is delay, attack,
// hold, decay and sustain; release is set from outside, by the voice methods. Both public
// functions share Step, but only the amplitude envelope switches the voice off when it is done.
constexpr uint32_t kTimeShift = 12;
constexpr uint32_t kSustainShift = 24;
constexpr uint32_t kLevelShift = 24;
constexpr uint32_t kLevelMask = 0xFFu << kLevelShift;
constexpr uint32_t kMaxLevel = 255;
constexpr uint32_t kCounterPerRate = 16;
constexpr double kDecayBase = 0.999888;
constexpr double kDecayExponentScale = 4096.0;
// Lets a decay to sustain 0 end: at counter 0 the curve is 0.999888^65536 * 255, about 0.17,
// already below this margin.
constexpr double kSustainMargin = 0.2;
constexpr double kReleaseBase = 2.7182817;
constexpr double kReleaseExponent = -6.91;

// The numbers are stored in the voice record, and voice_methods.cpp writes release as 6, so the
// order must not change.
enum EnvelopeState : uint32_t { kOff, kDelay, kAttack, kHold, kDecay, kSustain, kRelease, kDone };

struct Fields {
  uint32_t attack_word;
  uint32_t decay_word;
  uint32_t release_word;
  uint32_t level_word;
  uint32_t counter_shift;
  uint32_t state_shift;
};
// The level is the top byte of a word whose low bits hold the play position or, for pitch, the end
// position.
constexpr Fields kAmplitude = {APU_V_AMP_ATTACK,       APU_V_AMP_DECAY, APU_V_AMP_RELEASE, APU_V_POSITION, 0,
                               APU_STATE_AMP_ENV_SHIFT};
constexpr Fields kPitch = {APU_V_PITCH_ATTACK,       APU_V_PITCH_DECAY, APU_V_PITCH_RELEASE, APU_V_END, 16,
                           APU_STATE_PITCH_ENV_SHIFT};

float Step(ApuState* s, uint32_t voice, const Fields& f, bool amplitude) {
  const uint32_t state = ApuFieldLoad(s, voice, APU_V_STATE) >> f.state_shift & 0xF;
  const uint32_t counter = ApuFieldLoad(s, voice, APU_V_ENVELOPE_COUNTERS) >> f.counter_shift & 0xFFFF;
  const uint32_t level = ApuFieldLoad(s, voice, f.level_word) >> kLevelShift;
  const uint32_t attack = ApuFieldLoad(s, voice, f.attack_word);
  const uint32_t decay = ApuFieldLoad(s, voice, f.decay_word);
  auto set_counter = [&](uint32_t c) {
    ApuFieldReplace(s, voice, APU_V_ENVELOPE_COUNTERS, 0xFFFFu << f.counter_shift, (c & 0xFFFF) << f.counter_shift);
  };
  auto set_level = [&](uint32_t l) { ApuFieldReplace(s, voice, f.level_word, kLevelMask, l << kLevelShift); };
  auto set_state = [&](uint32_t st) {
    ApuFieldReplace(s, voice, APU_V_STATE, 0xFu << f.state_shift, st << f.state_shift);
  };

  switch (state) {
    case kOff:
      set_counter(0);
      set_level(kMaxLevel);
      return 1.0f;
    case kDelay:
      set_level(0);
      // A counter of N takes N + 1 frames, and the 0 left behind is where the attack starts
      // counting up.
      if (counter == 0) {
        set_state(kAttack);
      } else {
        set_counter(counter - 1);
      }
      return 0.0f;
    case kAttack: {
      const uint32_t r = attack & APU_FIELD_12;
      const uint32_t span = r * kCounterPerRate;
      // With r = 2 the span is 32, so counter 8 gives 63.75: level 63 is stored and 0.25 returned.
      // With r = 0 the division is skipped.
      const double v = r == 0 ? kMaxLevel : static_cast<double>(counter) * kMaxLevel / span;
      if (counter > span) {
        set_level(kMaxLevel);
        set_counter(counter + 1);
        return 1.0f;
      }
      set_level(static_cast<uint32_t>(v));
      if (counter == span) {
        set_state(kHold);
        set_counter((decay >> kTimeShift & APU_FIELD_12) * kCounterPerRate);
      } else {
        set_counter(counter + 1);
      }
      return static_cast<float>(v / kMaxLevel);
    }
    case kHold:
      set_level(kMaxLevel);
      if (counter == 0) {
        set_state(kDecay);
        set_counter((decay & APU_FIELD_12) * kCounterPerRate);
      } else {
        set_counter(counter - 1);
      }
      return 1.0f;
    case kDecay: {
      const uint32_t r = decay & APU_FIELD_12;
      const uint32_t sustain = decay >> kSustainShift;
      double v = 0.0;
      if (r != 0) {
        // Runs from 0 at a full counter to 65536 at counter 0 for every r, so r sets only how long
        // the same curve takes.
        const double exponent = (static_cast<double>(r * kCounterPerRate) - counter) * kDecayExponentScale / r;
        v = qrvne_musl_pow(kDecayBase, exponent) * kMaxLevel;
      }
      if (v <= sustain + kSustainMargin || v > kMaxLevel) {
        set_state(kSustain);
      } else {
        set_counter(counter - 1);
        set_level(static_cast<uint32_t>(v));
      }
      return static_cast<float>(v / kMaxLevel);
    }
    case kSustain: {
      const uint32_t sustain = decay >> kSustainShift;
      set_counter(0);
      set_level(sustain);
      return static_cast<float>(sustain) / kMaxLevel;
    }
    case kRelease: {
      const uint32_t r = ApuFieldLoad(s, voice, f.release_word) & APU_FIELD_12;
      const uint32_t c = r == 0 ? 0 : counter;
      if (c == 0) {
        set_state(kDone);
        return 0.0f;
      }
      // The clamp covers a release word changed midway, which can leave the counter above the new
      // span.
      double x = 1.0 - static_cast<double>(c) / (r * kCounterPerRate);
      x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
      // The level stays as it was when release began; writing it back would compound the fall. The
      // factor ends near e^-6.91, about 1/1000.
      const double v = qrvne_musl_pow(kReleaseBase, kReleaseExponent * x) * level;
      set_counter(c - 1);
      return static_cast<float>(v / kMaxLevel);
    }
    case kDone:
      if (amplitude) ApuVoiceOff(s, voice);
      return 0.0f;
    default:
      return 0.0f;
  }
}

}  // namespace

float ApuAmplitudeEnvelopeStep(ApuState* state, uint32_t voice) { return Step(state, voice, kAmplitude, true); }
float ApuPitchEnvelopeStep(ApuState* state, uint32_t voice) { return Step(state, voice, kPitch, false); }
