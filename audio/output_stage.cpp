// The output stage: every 256 processor frames go to the host device, in batches of
// 1,024 on the XAudio2 main voice or into four 2,048-frame waveOut headers, and
// optionally into a raw capture file. The rings are static: the device plays from them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu.h"

namespace {

constexpr int kChannels = 2;

struct AudioOutput {
  AudioOutKind kind;
  const AudioDeviceOps* ops;
  int16_t ring[AUDIO_RING_BUFFERS][AUDIO_BATCH_FRAMES][kChannels];
  int ring_next;
  int16_t accumulation[AUDIO_BATCH_FRAMES][kChannels];
  uint32_t accumulated;
  int16_t wave[AUDIO_WAVE_HEADERS][AUDIO_WAVE_FRAMES][kChannels];
  int wave_current;
  uint32_t wave_fill;
  FILE* capture;
  bool capture_checked;
  uint64_t captured;
};
AudioOutput g_out;

void Capture(const int16_t* frames, uint32_t count) {
  if (!g_out.capture_checked) {
    g_out.capture_checked = true;
    const char* path = std::getenv("QRVNE_WAVCAP");
    if (path && *path) g_out.capture = std::fopen(path, "wb");
  }
  if (!g_out.capture || g_out.captured >= AUDIO_CAPTURE_FRAMES) return;
  // The capture ends at exactly 130 s, even inside a batch.
  const uint64_t room = AUDIO_CAPTURE_FRAMES - g_out.captured;
  const uint32_t n = count < room ? count : static_cast<uint32_t>(room);
  // Little-endian on every host this builds for: the frames go out as they lie.
  std::fwrite(frames, sizeof(int16_t) * kChannels, n, g_out.capture);
  std::fflush(g_out.capture);
  g_out.captured += n;
}

void UnlockSleepLock(ApuState* s) {
  s->lock.unlock();
  g_apu_host.sleep_ms(1);
  s->lock.lock();
}

void ToXAudio2(ApuState* s) {
  std::memcpy(g_out.accumulation[g_out.accumulated], s->output, sizeof(s->output));
  g_out.accumulated += APU_OUTPUT_FRAMES;
  if (g_out.accumulated >= AUDIO_BATCH_FRAMES) {
    for (int waits = 0; AudioOutQueuedBuffers() > AUDIO_QUEUE_WAIT_ABOVE && waits < AUDIO_QUEUE_WAITS; ++waits) {
      UnlockSleepLock(s);
    }
    AudioOutSubmit(&g_out.accumulation[0][0], AUDIO_BATCH_FRAMES);
    g_out.accumulated = 0;
  }
}

void ToWaveOut(ApuState* s) {
  const int header = g_out.wave_current;
  if (g_out.wave_fill == 0) {
    for (int waits = 0; g_out.ops->header_busy(header) && waits < AUDIO_WAVE_WAITS; ++waits) UnlockSleepLock(s);
    // Still playing: its 256 frames are dropped rather than written over a playing buffer.
    if (g_out.ops->header_busy(header)) return;
  }
  std::memcpy(g_out.wave[header][g_out.wave_fill], s->output, sizeof(s->output));
  g_out.wave_fill += APU_OUTPUT_FRAMES;
  if (g_out.wave_fill >= AUDIO_WAVE_FRAMES) {
    g_out.ops->write_header(header, &g_out.wave[header][0][0], AUDIO_WAVE_FRAMES);
    g_out.wave_current = (header + 1) % AUDIO_WAVE_HEADERS;
    g_out.wave_fill = 0;
  }
}

}  // namespace

void AudioOutAttach(AudioOutKind kind, const AudioDeviceOps* ops) {
  if (g_out.capture) std::fclose(g_out.capture);
  g_out.capture = nullptr;
  g_out.capture_checked = false;
  g_out.captured = 0;
  g_out.kind = ops ? kind : AUDIO_OUT_NONE;
  g_out.ops = ops;
  g_out.ring_next = 0;
  g_out.accumulated = 0;
  g_out.wave_current = 0;
  g_out.wave_fill = 0;
}

bool AudioOutIsXAudio2(void) { return g_out.kind == AUDIO_OUT_XAUDIO2; }
bool AudioOutIsWaveOut(void) { return g_out.kind == AUDIO_OUT_WAVEOUT; }
uint32_t AudioOutBatchFrames(void) { return AUDIO_BATCH_FRAMES; }
int AudioOutQueuedBuffers(void) { return AudioOutIsXAudio2() ? g_out.ops->queued() : -1; }
uint64_t AudioOutCapturedFrames(void) { return g_out.captured; }
int16_t* AudioOutWaveBuffer(int header) { return &g_out.wave[header][0][0]; }

bool AudioOutSubmit(const int16_t* frames, uint32_t count) {
  if (!AudioOutIsXAudio2()) return false;
  if (g_out.ops->queued() >= AUDIO_RING_BUFFERS) return false;
  const uint32_t n = count < AUDIO_BATCH_FRAMES ? count : AUDIO_BATCH_FRAMES;
  int16_t* buffer = &g_out.ring[g_out.ring_next][0][0];
  std::memcpy(buffer, frames, sizeof(int16_t) * kChannels * n);
  g_out.ops->submit(buffer, n);
  Capture(buffer, n);
  g_out.ring_next = (g_out.ring_next + 1) % AUDIO_RING_BUFFERS;
  return true;
}

void xbox_ApuOutputStage(ApuState* s) {
  if ((s->frame_counter + 1) % APU_FRAMES_PER_BATCH != 0) return;
  if (g_out.kind == AUDIO_OUT_NONE) return;
  if (g_out.kind == AUDIO_OUT_XAUDIO2) {
    ToXAudio2(s);
  } else {
    ToWaveOut(s);
  }
  std::memset(s->output, 0, sizeof(s->output));
}
