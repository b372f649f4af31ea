// The audio processor's state and the calls between the files of this room (the
// register window, the voice processor, the frames and the output stage). Pure: no
// host headers; the host clock, sleeps and output devices come in through seams.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "audio/apu_registers.h"
#include "audio/audio.h"
#include "runtime/instruction_skip.h"

// Per voice: the resampler and the filter (zero at start; voice on clears the filter).
struct ApuVoiceState {
  uint8_t started;
  double phase;
  float fetch[APU_FRAME_SAMPLES][2];
  int32_t fetch_fill;
  int32_t fetch_read;
  float previous[2];
  float current[2];
  float band[2];
  float low[2];
  // The last pitch exponent and its ratio, so a steady pitch costs no power per frame.
  uint32_t pitch_key;
  float pitch_ratio;
  uint8_t pitch_cached;
  // The filter coefficients of each channel's filter word, likewise.
  uint8_t filter_cached;  // bit per channel
  uint32_t filter_key[2];
  double filter_f[2];
  double filter_q[2];
  double filter_g[2];
};

// Per voice: the two stream segment lists (A = 0, B = 1).
struct ApuStreamState {
  uint32_t first[2];  // 24-bit segment-table index
  uint8_t count[2];
  uint8_t current;
  uint8_t consumed;
};

struct ApuState {
  uint32_t cells[APU_CELL_COUNT];
  uint32_t frame_counter;
  uint8_t notify_pending;  // atomic: set by notifications, taken at the end of a frame
  uint8_t idle;            // 1 until the first front-end or setup-engine control write
  uint8_t parked;
  uint8_t timer_period_set;
  uint64_t guest_base;

  std::mutex lock;
  std::condition_variable work;
  std::condition_variable parked_condition;
  pthread_t thread;
  uint8_t has_thread;
  int64_t due_us;  // 0 = unset

  // Method state.
  uint32_t segment_index;
  uint32_t input_page_index;
  uint32_t output_page_index;
  uint8_t submix_headroom[APU_BIN_COUNT];
  uint8_t hrtf_headroom;
  uint8_t hrtf_bins[4];
  uint16_t filter_entry;

  ApuStreamState streams[APU_VOICE_COUNT];
  ApuVoiceState voices[APU_VOICE_COUNT];
  int16_t output[APU_OUTPUT_FRAMES][2];
};

extern ApuState* g_apu_state;

// The front end's method mode (bits 5-7 of its control cell).
inline uint32_t ApuFrontEndMode(const ApuState* state) {
  return (state->cells[APU_REG_FRONT_END_CONTROL] & APU_FE_MODE_MASK) >> APU_FE_MODE_SHIFT;
}
extern uint32_t g_apu_interrupt_pending;

// ---- Host seams ----------------------------------------------------------------------
// The host's performance counter, sleep and timer period; the Windows start-up puts
// its own in, tests put fakes in. The default is the C++ steady clock.
struct ApuHostServices {
  uint64_t (*counter)(void);
  uint64_t frequency;
  void (*sleep_ms)(uint32_t milliseconds);
  void (*timer_period)(void);  // once, before the first paced wait
};
extern ApuHostServices g_apu_host;

// Exact over the whole counter range.
uint64_t ApuCounterToMicroseconds(uint64_t counter, uint64_t frequency);
uint64_t ApuCounterTo100ns(uint64_t counter, uint64_t frequency);

// ---- Register window (apu_window.cpp) ----------------------------------------------
uint64_t xbox_ApuReadRegister(ApuState* state, uint32_t offset);
void xbox_ApuWriteRegister(ApuState* state, uint32_t offset, uint32_t value);
// Decodes and performs the faulting instruction on the window of g_apu_state.
bool xbox_ApuEmulateAccess(SkipContext* context, uint32_t offset);
void ApuStatusUpdate(ApuState* state);
void ApuWakeWork(ApuState* state);

// ---- Voice processor (voice_methods.cpp) ---------------------------------------------
void xbox_ApuHandlePioMethod(ApuState* state, uint32_t method, uint32_t value);
void ApuVoiceOff(ApuState* state, uint32_t voice);
void ApuNotify(ApuState* state, uint32_t slot);

// ---- Rendering (voice_render.cpp) ----------------------------------------------------
// One voice frame: the list walk into the bins, then the mix into the output slot.
void ApuVoiceFrame(ApuState* state);
// IMA ADPCM: 65 samples per channel, interleaved; zeros for a bad or short block.
constexpr int APU_ADPCM_BLOCK_SAMPLES = 65;
void ApuDecodeAdpcm(const uint8_t* block, uint32_t bytes, int channels, int16_t* out);

// ---- Frames, thread and lockstep (apu_frames.cpp) ------------------------------------
// Start-up with a given output starter; `start_output` runs under the lock.
ApuState* ApuInitialize(uint64_t guest_base, void (*start_output)(void));
void xbox_ApuRunFrame(ApuState* state);
void xbox_ApuRunFrames(ApuState* state, uint32_t count);
void* xbox_ApuThread(void* state);
// The paced wait of the thread: from `now` (µs) the milliseconds still to wait.
int64_t ApuPacingStart(int64_t due_us, int64_t now_us);  // the due time to pace to
int64_t ApuPacingWaitMs(int64_t due_us, int64_t now_us);
constexpr int64_t APU_PACING_BATCH_US = 5333;
constexpr int64_t APU_PACING_CATCH_UP_US = 150000;
constexpr uint32_t APU_LOCKSTEP_FRAMES = 25;
// The lockstep state, for tests and online play's records.
// The lockstep audio clock: base + frames stepped x 20000 / 3, exact for any count.
uint64_t ApuLockstepClock(void);
int32_t ApuLockstepEarlySteps(void);
uint64_t ApuLockstepClockOffset(void);
void ApuLockstepReset(void);  // tests: back to the start-up state

// ---- Output stage (output_stage.cpp) -------------------------------------------------
// A host output device: the XAudio2 main voice or the waveOut fallback (or a fake).
struct AudioDeviceOps {
  int (*queued)(void);  // buffers queued on the main voice
  void (*submit)(const int16_t* frames, uint32_t count);
  bool (*header_busy)(int header);  // still queued and not done
  void (*write_header)(int header, const int16_t* frames, uint32_t count);
};
enum AudioOutKind { AUDIO_OUT_NONE, AUDIO_OUT_XAUDIO2, AUDIO_OUT_WAVEOUT };
constexpr uint32_t AUDIO_BATCH_FRAMES = 1024;
constexpr int AUDIO_RING_BUFFERS = 6;
constexpr int AUDIO_QUEUE_WAIT_ABOVE = 5;
constexpr int AUDIO_QUEUE_WAITS = 200;
constexpr int AUDIO_WAVE_HEADERS = 4;
constexpr uint32_t AUDIO_WAVE_FRAMES = 2048;
constexpr int AUDIO_WAVE_WAITS = 51;
constexpr uint64_t AUDIO_CAPTURE_FRAMES = 6240000;  // 130 s, 24,960,000 bytes
// Attaches a device (and resets the rings, the accumulation and the capture).
void AudioOutAttach(AudioOutKind kind, const AudioDeviceOps* ops);
bool AudioOutIsXAudio2(void);
bool AudioOutIsWaveOut(void);
uint32_t AudioOutBatchFrames(void);
int AudioOutQueuedBuffers(void);
bool AudioOutSubmit(const int16_t* frames, uint32_t count);
uint64_t AudioOutCapturedFrames(void);
// The static buffer of a waveOut header, which the device is prepared on.
int16_t* AudioOutWaveBuffer(int header);
// After every frame, holding the lock (released around its 1 ms waits).
void xbox_ApuOutputStage(ApuState* state);

// ---- Windows glue ------------------------------------------------------------------
bool AudioOutInit(void);  // XAudio2
bool AudioOutOpenWaveOut(void);
