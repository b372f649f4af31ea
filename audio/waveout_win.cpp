// The waveOut fallback: four headers of 2,048 stereo frames on the wave mapper,
// written in turn by the output stage.
#include <windows.h>
// after windows.h, which it builds on
#include <mmsystem.h>

#include "audio/apu.h"
#include "audio/wave_format_win.h"

namespace {

HWAVEOUT g_device = nullptr;
WAVEHDR g_headers[AUDIO_WAVE_HEADERS];

bool HeaderBusy(int header) {
  const DWORD flags = g_headers[header].dwFlags;
  return (flags & WHDR_INQUEUE) && !(flags & WHDR_DONE);
}

// The header was prepared on this very buffer of the output stage.
void WriteHeader(int header, const int16_t*, uint32_t count) {
  WAVEHDR& h = g_headers[header];
  h.dwBufferLength = count * AUDIO_BLOCK_ALIGN;
  h.dwFlags &= ~WHDR_DONE;
  waveOutWrite(g_device, &h, sizeof(WAVEHDR));
}

int NoQueue(void) { return -1; }
void NoSubmit(const int16_t*, uint32_t) {}

const AudioDeviceOps kWaveOut = {NoQueue, NoSubmit, HeaderBusy, WriteHeader};

}  // namespace

bool AudioOutOpenWaveOut(void) {
  WAVEFORMATEX format = AudioOutFormat();
  if (waveOutOpen(&g_device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    g_device = nullptr;
    return false;
  }
  for (int i = 0; i < AUDIO_WAVE_HEADERS; ++i) {
    WAVEHDR& h = g_headers[i];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(AudioOutWaveBuffer(i));
    h.dwBufferLength = AUDIO_WAVE_FRAMES * AUDIO_BLOCK_ALIGN;
    waveOutPrepareHeader(g_device, &h, sizeof(WAVEHDR));
  }
  AudioOutAttach(AUDIO_OUT_WAVEOUT, &kWaveOut);
  return true;
}
