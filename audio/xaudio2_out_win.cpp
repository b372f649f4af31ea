// XAudio2 2.9: the engine, its mastering voice and the main source voice the output
// stage submits to, and the movie voice the movie player submits to.
#include <windows.h>
#include <xaudio2.h>

#include "audio/apu.h"
#include "audio/wave_format_win.h"

namespace {

// Opens the engine, then a mastering voice, then a main source voice, and only when all three
// exist attaches the operation table through which the output stage queues sound. The movie voice
// is created later on the same engine and keeps its own small ring of buffers. The main path
// submits the caller's memory directly, whereas the movie path copies first.
constexpr float kMaxFrequencyRatio = 2.0f;
constexpr XAUDIO2_PROCESSOR kProcessor = static_cast<XAUDIO2_PROCESSOR>(1);
constexpr DWORD kVersion = 0x0A000010;
constexpr AUDIO_STREAM_CATEGORY kStreamCategory = static_cast<AUDIO_STREAM_CATEGORY>(0);
constexpr int kMovieBuffers = 4;
constexpr uint32_t kMovieFrames = 2048;

using CreateFunction = HRESULT(WINAPI*)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR);
using CreateWithVersionFunction = HRESULT(WINAPI*)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR, DWORD);

IXAudio2* g_engine = nullptr;
IXAudio2MasteringVoice* g_master = nullptr;
IXAudio2SourceVoice* g_main = nullptr;

IXAudio2SourceVoice* g_movie = nullptr;
// XAudio2 plays straight from submitted memory, so each slot must stay unchanged until its buffer
// leaves the queue.
int16_t g_movie_ring[kMovieBuffers][kMovieFrames][AUDIO_CHANNELS];
int g_movie_next = 0;

UINT32 Queued(IXAudio2SourceVoice* voice) {
  XAUDIO2_VOICE_STATE state = {};
  // The flag skips the sample count, which makes the query cheaper when only the queue length
  // matters.
  voice->GetState(&state, XAUDIO2_VOICE_NOSAMPLESPLAYED);
  return state.BuffersQueued;
}

int MainQueued(void) { return static_cast<int>(Queued(g_main)); }

// No copy is made: the frames must stay valid and unchanged until the buffer has played.
void MainSubmit(const int16_t* frames, uint32_t count) {
  XAUDIO2_BUFFER buffer = {};
  buffer.AudioBytes = count * AUDIO_BLOCK_ALIGN;
  buffer.pAudioData = reinterpret_cast<const BYTE*>(frames);
  g_main->SubmitSourceBuffer(&buffer);
}

// This device works by queue length, so the header half of the table gets stubs.
bool NoHeader(int) { return false; }
void NoWrite(int, const int16_t*, uint32_t) {}

const AudioDeviceOps kXAudio2 = {MainQueued, MainSubmit, NoHeader, NoWrite};

IXAudio2* CreateEngine(void) {
  // Searches only the system directory. The module stays loaded because the engine's code runs
  // from it.
  HMODULE library = LoadLibraryExA("xaudio2_9.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return nullptr;
  IXAudio2* engine = nullptr;
  auto with_version = reinterpret_cast<CreateWithVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "XAudio2CreateWithVersionInfo")));
  // The plain export is tried only when this one is absent, not when it fails.
  if (with_version) {
    if (FAILED(with_version(&engine, 0, kProcessor, kVersion))) return nullptr;
    return engine;
  }
  auto create = reinterpret_cast<CreateFunction>(reinterpret_cast<void*>(GetProcAddress(library, "XAudio2Create")));
  if (!create || FAILED(create(&engine, 0, kProcessor))) return nullptr;
  return engine;
}

}  // namespace

bool AudioOutInit(void) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means COM is already running on this thread in another threading mode,
  // which is accepted.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return false;
  g_engine = CreateEngine();
  if (!g_engine) return false;
  if (FAILED(g_engine->CreateMasteringVoice(&g_master, AUDIO_CHANNELS, AUDIO_SAMPLE_RATE, 0, nullptr, nullptr,
                                            kStreamCategory))) {
    g_engine->Release();
    g_engine = nullptr;
    return false;
  }
  const WAVEFORMATEX format = AudioOutFormat();
  if (FAILED(g_engine->CreateSourceVoice(&g_main, &format, 0, kMaxFrequencyRatio, nullptr, nullptr, nullptr))) {
    // Undone in reverse order, since the mastering voice belongs to the engine.
    g_master->DestroyVoice();
    g_master = nullptr;
    g_engine->Release();
    g_engine = nullptr;
    return false;
  }
  g_main->Start(0);
  AudioOutAttach(AUDIO_OUT_XAUDIO2, &kXAudio2);
  return true;
}

bool MovieVoiceCreate(void) {
  // Without XAudio2 attached nothing is created; the answer is whether a movie voice already
  // exists.
  if (!AudioOutIsXAudio2() || !g_engine) return g_movie != nullptr;
  if (g_movie) return true;
  const WAVEFORMATEX format = AudioOutFormat();
  if (FAILED(g_engine->CreateSourceVoice(&g_movie, &format, 0, kMaxFrequencyRatio, nullptr, nullptr, nullptr))) {
    g_movie = nullptr;
    return false;
  }
  g_movie_next = 0;
  g_movie->Start(0);
  return true;
}

bool MovieVoiceSubmit(const int16_t* frames, uint32_t count, bool end_of_stream) {
  if (!g_movie || !frames || count < 1 || count > kMovieFrames) return false;
  // With fewer than four buffers queued, the oldest slot has been played and can be overwritten. A
  // full queue returns false with nothing copied.
  if (Queued(g_movie) >= kMovieBuffers) return false;
  int16_t* ring = &g_movie_ring[g_movie_next][0][0];
  memcpy(ring, frames, count * AUDIO_BLOCK_ALIGN);
  XAUDIO2_BUFFER buffer = {};
  buffer.Flags = end_of_stream ? XAUDIO2_END_OF_STREAM : 0;
  buffer.AudioBytes = count * AUDIO_BLOCK_ALIGN;
  buffer.pAudioData = reinterpret_cast<const BYTE*>(ring);
  if (FAILED(g_movie->SubmitSourceBuffer(&buffer))) return false;
  // Advances only after a successful submit, so a failed one leaves the same slot for the next
  // call.
  g_movie_next = (g_movie_next + 1) % kMovieBuffers;
  return true;
}

uint64_t MovieVoiceSamplesPlayed(void) {
  if (!g_movie) return 0;
  XAUDIO2_VOICE_STATE state = {};
  // Flags of 0 ask for the sample count that Queued leaves out. At this rate, 48000 means one
  // second.
  g_movie->GetState(&state, 0);
  return state.SamplesPlayed;
}

void MovieVoiceDestroy(void) {
  if (!g_movie) return;
  g_movie->Stop(0);
  g_movie->FlushSourceBuffers();
  // Destroying the voice ends its use of the ring; the null pointer then makes later submits fail
  // and lets a new voice be created.
  g_movie->DestroyVoice();
  g_movie = nullptr;
}
