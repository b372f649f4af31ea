// A voice's samples: fetched from buffers (through the page table) or stream segments,
// decoded from PCM or ADPCM, and resampled at the voice's pitch.
#include <algorithm>

#include "audio/apu_guest.h"
#include "audio/voice_render.h"

namespace {

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPageOffsetMask = 0xFFF;
constexpr uint32_t kPageEntryBytes = 8;
constexpr uint32_t kSegmentEntryBytes = 8;
constexpr uint32_t kMaxFrameContainers = 32;
// The most a fetch reads for one ADPCM frame: 32 containers of 36 bytes.
constexpr uint32_t kMaxFrameBytes = kMaxFrameContainers * APU_ADPCM_BLOCK_BYTES;
constexpr double kMinStep = 1.0 / 16.0;
constexpr double kMaxStep = 16.0;
constexpr double kRestartPhase = 2.0;
// The phase on a 32.32 grid: while the phase and the step are multiples of 2^-32 below
// 2^8, every double sum of the loop is exact (40 significant bits), so integer sums give
// the same bits. Most steps are (a float ratio has 24 bits); the others keep doubles.
constexpr double kPhaseOne = 4294967296.0;
constexpr double kMaxGridPhase = 256.0;
constexpr uint64_t kPhaseFractionMask = 0xFFFFFFFFu;
constexpr int kPhaseFractionBits = 32;
constexpr float kPhaseUnit = 0x1p-32f;
// Past a frame's start, the furthest byte a sample read can touch (channel 1's word).
constexpr uint32_t kMaxSampleReach = 8;

enum SampleSize : uint32_t { kUnsigned8, kSigned16, kSigned24, kSigned32 };

uint32_t ContainerBytes(uint32_t container) {
  static constexpr uint32_t kBytes[4] = {1, 2, APU_ADPCM_BLOCK_BYTES, 4};
  return kBytes[container & 3];
}

uint32_t PageTranslate(const ApuState* s, uint32_t offset) {
  const uint32_t page = ApuGuestLoad32(s, s->cells[APU_REG_PAGE_TABLE_BASE] + (offset >> kPageShift) * kPageEntryBytes);
  return page + (offset & kPageOffsetMask);
}

float ReadSample(const ApuState* s, uint32_t address, uint32_t size) {
  address &= APU_GUEST_MASK;
  switch (size) {
    case kUnsigned8:
      return (static_cast<int>(*ApuGuestPointer(s, address)) - 128) / 128.0f;
    case kSigned16: {
      if (!ApuGuestFits(address, 2)) return 0.0f;
      int16_t v;
      std::memcpy(&v, ApuGuestPointer(s, address), 2);
      return v / 32768.0f;
    }
    case kSigned24:
      return static_cast<float>(static_cast<int32_t>(ApuGuestLoad32(s, address) << 8)) / 2147483648.0f;
    default:
      return static_cast<float>(static_cast<int32_t>(ApuGuestLoad32(s, address))) / 2147483648.0f;
  }
}

// A run of frames that lie contiguously in host memory, the sample size and the channel
// count hoisted out; a mono sample fills both channels.
template <typename Load>
void ReadFrames(const uint8_t* host, uint32_t frame_bytes, uint32_t container_bytes, int channels, int run,
                float (*out)[2], Load load) {
  if (channels == 2) {
    for (int k = 0; k < run; ++k) {
      const uint8_t* frame = host + static_cast<uint32_t>(k) * frame_bytes;
      out[k][0] = load(frame);
      out[k][1] = load(frame + container_bytes);
    }
  } else {
    for (int k = 0; k < run; ++k) out[k][0] = out[k][1] = load(host + static_cast<uint32_t>(k) * frame_bytes);
  }
}

// 16-bit samples in 2-byte containers, frames back to back (the common layout): loops
// without strides, which the compiler vectorises.
int16_t Load16(const uint8_t* b) {
  int16_t v;
  std::memcpy(&v, b, 2);
  return v;
}
void ReadDense16(const uint8_t* host, int channels, int run, float (*out)[2]) {
  if (channels == 2) {
    for (int k = 0; k < run; ++k) {
      out[k][0] = Load16(host + 4 * k) / 32768.0f;
      out[k][1] = Load16(host + 4 * k + 2) / 32768.0f;
    }
  } else {
    for (int k = 0; k < run; ++k) out[k][0] = out[k][1] = Load16(host + 2 * k) / 32768.0f;
  }
}

void ReadRun(const uint8_t* host, uint32_t frame_bytes, uint32_t container_bytes, int channels, uint32_t size, int run,
             float (*out)[2]) {
  if (size == kSigned16 && container_bytes == 2 && frame_bytes == 2 * static_cast<uint32_t>(channels)) {
    return ReadDense16(host, channels, run, out);
  }
  switch (size) {
    case kUnsigned8:
      return ReadFrames(host, frame_bytes, container_bytes, channels, run, out,
                        [](const uint8_t* b) { return (static_cast<int>(*b) - 128) / 128.0f; });
    case kSigned16:
      return ReadFrames(host, frame_bytes, container_bytes, channels, run, out, [](const uint8_t* b) {
        int16_t v;
        std::memcpy(&v, b, 2);
        return v / 32768.0f;
      });
    case kSigned24:
      return ReadFrames(host, frame_bytes, container_bytes, channels, run, out, [](const uint8_t* b) {
        uint32_t v;
        std::memcpy(&v, b, 4);
        return static_cast<float>(static_cast<int32_t>(v << 8)) / 2147483648.0f;
      });
    default:
      return ReadFrames(host, frame_bytes, container_bytes, channels, run, out, [](const uint8_t* b) {
        int32_t v;
        std::memcpy(&v, b, 4);
        return static_cast<float>(v) / 2147483648.0f;
      });
  }
}

// The previous and current frame, then the fetched frames not yet read; answers the
// last valid index.
int LoadExtended(float (*ext)[2], const ApuVoiceState& v, const float* previous, const float* current) {
  ext[0][0] = previous[0];
  ext[0][1] = previous[1];
  ext[1][0] = current[0];
  ext[1][1] = current[1];
  const int left = v.fetch_fill > v.fetch_read ? v.fetch_fill - v.fetch_read : 0;
  if (v.fetch_read == 0 && left == APU_FRAME_SAMPLES) {
    std::memcpy(ext[2], v.fetch, sizeof(v.fetch));  // a whole fetch: a copy of fixed size, inlined
  } else {
    std::memcpy(ext[2], v.fetch[v.fetch_read], sizeof(float) * 2 * static_cast<size_t>(left));
  }
  return 1 + left;
}

ApuFramePair LoadPair(const float* frame) {
  ApuFramePair p;
  std::memcpy(&p, frame, sizeof(p));
  return p;
}
void StorePair(float* frame, ApuFramePair p) { std::memcpy(frame, &p, sizeof(p)); }

bool OnPhaseGrid(double x, uint64_t* fixed) {
  if (!(x >= 0.0 && x < kMaxGridPhase)) return false;
  const double scaled = x * kPhaseOne;
  const auto n = static_cast<uint64_t>(scaled);
  if (static_cast<double>(n) != scaled) return false;
  *fixed = n;
  return true;
}

// One ADPCM frame's bytes: contiguous for streams, a word at a time through the page
// table for buffers (one table read per page the frame touches).
void ReadBlock(const ApuState* s, bool stream, uint32_t start, uint32_t bytes, uint8_t* out) {
  uint32_t page = ~0u;
  uint32_t page_address = 0;
  for (uint32_t i = 0; i < bytes; i += 4) {
    const uint32_t offset = start + i;
    uint32_t address = offset;
    if (!stream) {
      if (offset >> kPageShift != page) {
        page = offset >> kPageShift;
        page_address = PageTranslate(s, offset & ~kPageOffsetMask);
      }
      address = page_address + (offset & kPageOffsetMask);
    }
    const uint32_t word = ApuGuestLoad32(s, address);
    std::memcpy(out + i, &word, 4);
  }
}

}  // namespace

int ApuFetchSamples(ApuState* s, uint32_t voice) {
  ApuVoiceState& v = s->voices[voice];
  ApuFieldReplace(s, voice, APU_V_STATE, APU_STATE_NEW_VOICE, 0);
  const uint32_t state_word = ApuFieldLoad(s, voice, APU_V_STATE);
  if (state_word & APU_STATE_PAUSED) return -1;
  const uint32_t format = ApuFieldLoad(s, voice, APU_V_FORMAT);
  const int channels = format & APU_FMT_STEREO ? 2 : 1;
  const uint32_t containers = (format >> APU_FMT_CONTAINERS_SHIFT & 31) + 1;
  const uint32_t sample_size = format >> APU_FMT_SAMPLE_SIZE_SHIFT & 3;
  uint32_t container = format >> APU_FMT_CONTAINER_SHIFT;
  int32_t p = static_cast<int32_t>(ApuFieldLoad(s, voice, APU_V_POSITION) & APU_FIELD_24);
  int32_t end = static_cast<int32_t>(ApuFieldLoad(s, voice, APU_V_END) & APU_FIELD_24);
  const bool stream = format & APU_FMT_STREAM;
  const bool persist = format & APU_FMT_PERSIST;
  uint32_t data = 0;
  ApuStreamState& st = s->streams[voice];

  if (stream) {
    if (!persist && (state_word >> APU_STATE_AMP_ENV_SHIFT) < 6) {
      ApuVoiceOff(s, voice);
      return -1;
    }
    const int k = st.current;
    if (st.count[k] == 0) {
      p = 0;
      st.consumed = 0;
      if (!persist) {
        st.current = 0;
        ApuVoiceOff(s, voice);
      } else {
        ApuNotify(s, voice * 4 + 2 + k);
      }
      ApuFieldReplace(s, voice, APU_V_POSITION, APU_FIELD_24, 0);
      return -1;
    }
    const uint32_t entry = s->cells[APU_REG_SEGMENT_TABLE_BASE] + (st.first[k] + st.consumed) * kSegmentEntryBytes;
    data = ApuGuestLoad32(s, entry);
    const uint32_t control = ApuGuestLoad32(s, entry + 4);
    container = control >> 16 & 3;
    end = static_cast<int32_t>(control & 0xFFFF) - 1;
  } else {
    data = ApuFieldLoad(s, voice, APU_V_BUFFER_BASE) & APU_FIELD_24;
  }

  const uint32_t container_bytes = ContainerBytes(container);
  const uint32_t frame_bytes = container_bytes * containers;
  const bool adpcm = container == APU_CONTAINER_ADPCM;
  uint8_t block[kMaxFrameBytes];
  int16_t decoded[APU_ADPCM_BLOCK_SAMPLES * 2];
  int32_t decoded_block = -1;
  uint32_t cached_page = ~0u;  // buffer frames of one page share its table entry
  uint32_t page_address = 0;
  int made = 0;
  while (made < APU_FRAME_SAMPLES && p <= end) {
    const int limit = std::min(APU_FRAME_SAMPLES - made, end - p + 1);
    int run;
    if (adpcm) {
      const int32_t b = p / static_cast<int32_t>(APU_ADPCM_SAMPLES_PLAYED);
      const int32_t index = p % static_cast<int32_t>(APU_ADPCM_SAMPLES_PLAYED);
      if (b != decoded_block) {
        ReadBlock(s, stream, data + frame_bytes * static_cast<uint32_t>(b), frame_bytes, block);
        ApuDecodeAdpcm(block, frame_bytes, channels, decoded);
        decoded_block = b;
      }
      run = std::min(limit, static_cast<int>(APU_ADPCM_SAMPLES_PLAYED) - index);
      const int16_t* source = decoded + index * channels;
      if (channels == 2) {
        for (int k = 0; k < run; ++k) {
          v.fetch[made + k][0] = source[2 * k] / 32768.0f;
          v.fetch[made + k][1] = source[2 * k + 1] / 32768.0f;
        }
      } else {
        for (int k = 0; k < run; ++k) v.fetch[made + k][0] = v.fetch[made + k][1] = source[k] / 32768.0f;
      }
    } else {
      const uint32_t offset = data + frame_bytes * static_cast<uint32_t>(p);
      uint32_t address = offset;
      run = limit;
      if (!stream) {
        if (offset >> kPageShift != cached_page) {
          cached_page = offset >> kPageShift;
          page_address = PageTranslate(s, offset & ~kPageOffsetMask);
        }
        address = page_address + (offset & kPageOffsetMask);
        // Frames that start in this page share its translation.
        const uint32_t in_page = (kPageOffsetMask + 1 - (offset & kPageOffsetMask) + frame_bytes - 1) / frame_bytes;
        run = std::min(run, static_cast<int>(in_page));
      }
      const uint32_t span = static_cast<uint32_t>(run) * frame_bytes + kMaxSampleReach;
      if (ApuGuestFits(address, span)) {
        ReadRun(ApuGuestPointer(s, address), frame_bytes, container_bytes, channels, sample_size, run, v.fetch + made);
      } else {
        run = 1;  // near the end of RAM: one frame, every read checked
        for (int c = 0; c < channels; ++c) {
          v.fetch[made][c] = ReadSample(s, address + static_cast<uint32_t>(c) * container_bytes, sample_size);
        }
        if (channels == 1) v.fetch[made][1] = v.fetch[made][0];
      }
    }
    p += run;
    made += run;
  }

  if (p >= end) {
    if (stream) {
      const int k = st.current;
      if (++st.consumed >= st.count[k]) {
        st.current = static_cast<uint8_t>(1 - k);
        st.consumed = 0;
        ApuNotify(s, voice * 4 + 2 + k);
      }
      p = 0;
    } else if (format & APU_FMT_LOOP) {
      p = static_cast<int32_t>(ApuFieldLoad(s, voice, APU_V_LOOP_START) & APU_FIELD_24);
    } else {
      ApuVoiceOff(s, voice);
      p = end;
    }
  }
  ApuFieldReplace(s, voice, APU_V_POSITION, APU_FIELD_24, static_cast<uint32_t>(p));
  return made;
}

int ApuResample(ApuState* s, uint32_t voice, float (*block)[2], int first, int count, float ratio) {
  ApuVoiceState& v = s->voices[voice];
  const double inverse = 1.0 / static_cast<double>(ratio);
  double step = inverse > 0.0 ? 1.0 / inverse : 1.0;
  step = step < kMinStep ? kMinStep : (step > kMaxStep ? kMaxStep : step);
  if (!v.started || (ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_NEW_VOICE)) {
    v.started = 1;
    v.fetch_fill = 0;
    v.fetch_read = 0;
    v.phase = kRestartPhase;
    v.previous[0] = v.previous[1] = v.current[0] = v.current[1] = 0.0f;
  }
  // The fetched frames behind the previous and current one, so a step of k frames is
  // an index move: ext[at - 1] is the previous frame, ext[at] the current one. Taking k
  // whole frames off the phase at once gives the same bits as k subtractions of 1.
  float ext[APU_FRAME_SAMPLES + 2][2];
  double phase = v.phase;
  int at = 1;
  int last = LoadExtended(ext, v, v.previous, v.current);
  int made = 0;
  uint64_t fixed_step = 0;
  uint64_t fixed_phase = 0;
  const bool grid = OnPhaseGrid(step, &fixed_step) && OnPhaseGrid(phase, &fixed_phase);
  for (;;) {
    if (grid) {
      // Integer steps: the frames to move are the integer part, the weight the fraction.
      uint64_t ph = fixed_phase;
      while (made < count) {
        const int k = static_cast<int>(ph >> kPhaseFractionBits);
        if (at + k > last) break;
        ph &= kPhaseFractionMask;
        at += k;
        const float t = static_cast<float>(static_cast<uint32_t>(ph)) * kPhaseUnit;
        const ApuFramePair previous = LoadPair(ext[at - 1]);
        StorePair(block[first + made], previous + (LoadPair(ext[at]) - previous) * t);
        ph += fixed_step;
        ++made;
      }
      fixed_phase = ph;
    } else {
      // Frames from what is fetched; a copy of the phase with no call in its range, so
      // it stays in a register.
      double ph = phase;
      while (made < count) {
        int k;
        if (ph < 2.0) {
          // The common steps of at most one frame: a compare, not a conversion, on the
          // phase's chain.
          k = ph >= 1.0;
          if (at + k > last) break;
          ph -= k ? 1.0 : 0.0;
        } else {
          k = static_cast<int>(ph);
          if (at + k > last) break;
          ph -= k;
        }
        at += k;
        const float t = static_cast<float>(ph);
        const ApuFramePair previous = LoadPair(ext[at - 1]);
        StorePair(block[first + made], previous + (LoadPair(ext[at]) - previous) * t);
        ph += step;
        ++made;
      }
      phase = ph;
    }
    if (made >= count) break;
    // Past the fetched frames: take what is left, then fetch more.
    if (grid) {
      fixed_phase -= static_cast<uint64_t>(last - at) << kPhaseFractionBits;
    } else {
      phase -= last - at;
    }
    at = last;
    v.fetch_read = v.fetch_fill;
    if (!(ApuFieldLoad(s, voice, APU_V_STATE) & APU_STATE_ACTIVE)) break;
    const int fetched = ApuFetchSamples(s, voice);
    if (fetched < 1) break;
    v.fetch_fill = fetched;
    v.fetch_read = 0;
    const float previous[2] = {ext[at - 1][0], ext[at - 1][1]};
    const float current[2] = {ext[at][0], ext[at][1]};
    last = LoadExtended(ext, v, previous, current);
    at = 1;
  }
  v.phase = grid ? static_cast<double>(fixed_phase) / kPhaseOne : phase;
  v.previous[0] = ext[at - 1][0];
  v.previous[1] = ext[at - 1][1];
  v.current[0] = ext[at][0];
  v.current[1] = ext[at][1];
  v.fetch_read = v.fetch_fill - (last - at);
  return made;
}
