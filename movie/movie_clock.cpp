// The movie clock and the decode thread: takes over the loader's results, keeps up to
// seven converted pictures ready in the ring, feeds the movie voice and answers which
// picture is due, from the samples played or, without sound, from the counter.
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_player.h"
#include "movie/mpeg1.h"

namespace {

// The first picture is waited for this many times 1 ms before playback starts.
constexpr int kFirstPictureWaits = 500;

MoviePlayback& Playback() { return g_movie_player.playback; }

// The sound's state for a movie that starts (samples taken over) or is dropped (none).
void SetAudio(MoviePlayback& b, int16_t* samples, uint64_t frames) {
  b.samples = samples;
  b.sample_frames = frames;
  b.frames_submitted = 0;
  b.last_played = 0;
  b.reached = false;
  b.audio_active = samples != nullptr;
}

void Log(const char* line) {
  fputs(line, stderr);
  fflush(stderr);
}

// The buffers live for the process: a later movie reuses them.
bool AllocateRing(MovieRing& ring) {
  for (uint8_t*& buffer : ring.buffers) {
    if (!buffer) buffer = static_cast<uint8_t*>(malloc(kMoviePictureBytes));
    if (!buffer) return false;
  }
  return true;
}

bool StartDecoder(MoviePlayback& b) {
  uint64_t size = 0;
  uint8_t* video = MovieLoaderTakeVideo(&size);
  Mpeg1Buffer* buffer = video ? Mpeg1BufferCreate(video, size, true) : nullptr;
  if (!buffer) {
    free(video);
    return false;
  }
  b.decoder = Mpeg1DecoderCreate(buffer, true);
  if (!b.decoder) {
    Mpeg1BufferDestroy(buffer);
    return false;
  }
  if (!Mpeg1HasHeader(b.decoder) || Mpeg1GetWidth(b.decoder) != kMoviePictureWidth ||
      Mpeg1GetHeight(b.decoder) != kMoviePictureHeight)
    return false;
  if (!AllocateRing(b.ring) || !MovieHostRingLockInit()) return false;
  b.ring.read = 0;
  b.ring.queued = 0;
  b.ring.stop = false;
  b.ring.ended = false;
  b.shown = 0;
  b.current = nullptr;
  return MovieHostStartThread(MovieDecodeThread, &b.decode_thread);
}

void WaitForFirstPicture(MovieRing& ring) {
  for (int i = 0; i < kFirstPictureWaits; ++i) {
    MovieHostRingLock(false);
    const bool ready = ring.queued > 0 || ring.ended;
    MovieHostRingUnlock(false);
    if (ready) return;
    MovieHostSleepMs(1);
  }
}

void StartAudio(MoviePlayback& b) {
  MovieLoaderBlock& loader = g_movie_player.loader;
  if (loader.audio_ready && loader.samples && MovieVoiceCreate()) {
    SetAudio(b, loader.samples, loader.sample_frames);
    loader.samples = nullptr;
    loader.sample_frames = 0;
    const uint64_t frames = b.sample_frames;
    MovieSubmitAudio();
    fprintf(stderr, "[HOSTFMV] ADX audio started (%u samples, 48 kHz stereo)\n", static_cast<unsigned>(frames));
    fflush(stderr);
  } else {
    Log("[HOSTFMV] ADX audio unavailable; using video clock\n");
  }
}

// The first call of a movie; false when it cannot start (then finished).
bool StartPlayback(void) {
  MoviePlayer& p = g_movie_player;
  MoviePlayback& b = p.playback;
  if (!MovieSameName(p.loader.name, p.selected)) MovieStartLoader(p.selected);
  MovieWaitLoader();
  if (!p.loader.demultiplexed) {
    fprintf(stderr, "[HOSTFMV] %s video stream not found\n", p.selected);
    fflush(stderr);
    MovieJoinLoader();
    p.finished = 1;
    return false;
  }
  if (!StartDecoder(b)) {
    Log("[HOSTFMV] decoder startup failed\n");
    MovieStopDecoder();
    MovieJoinLoader();
    p.finished = 1;  // the game's own movie is not forced to its end
    return false;
  }
  WaitForFirstPicture(b.ring);
  b.start_counter = MovieHostCounter();
  b.frequency = MovieHostCounterFrequency();
  StartAudio(b);
  fprintf(stderr, "[HOSTFMV] embedded presenter streaming %s at %.2f fps\n", p.loader.path,
          Mpeg1GetFrameRate(b.decoder));
  fflush(stderr);
  MovieJoinLoader();
  return true;
}

}  // namespace

uint32_t MovieDueIndex(uint64_t now) {
  MoviePlayback& b = Playback();
  uint64_t due;
  if (b.audio_active) {
    const uint64_t played = MovieVoiceSamplesPlayed();
    // The played count falls once the voice has finished the end-of-stream buffer.
    if (b.frames_submitted == b.sample_frames && played < b.last_played) b.reached = true;
    b.last_played = played;
    if (b.reached || played >= b.sample_frames) return kMovieAllDue;
    due = played * kMoviePicturesPerSecond / kMovieSampleRate;
  } else {
    if (b.frequency == 0) return kMovieAllDue;
    due = (now - b.start_counter) * kMoviePicturesPerSecond / b.frequency;
  }
  return due >= kMovieAllDue ? kMovieAllDue : static_cast<uint32_t>(due);
}

void MovieSubmitAudio(void) {
  MoviePlayback& b = Playback();
  if (!b.audio_active || !b.samples) return;
  while (b.frames_submitted < b.sample_frames) {
    const uint64_t remaining = b.sample_frames - b.frames_submitted;
    const uint32_t count = remaining < kMovieAudioChunkFrames ? static_cast<uint32_t>(remaining) : kMovieAudioChunkFrames;
    const bool last = count == remaining;
    // The voice's queue is short: the rest follows on later calls.
    if (!MovieVoiceSubmit(b.samples + b.frames_submitted * 2, count, last)) break;
    b.frames_submitted += count;
  }
  if (b.frames_submitted == b.sample_frames) {
    free(b.samples);  // the voice holds its own copies
    b.samples = nullptr;
  }
}

const uint8_t* MovieAdvance(void) {
  MoviePlayer& p = g_movie_player;
  MoviePlayback& b = p.playback;
  if (p.finished) return nullptr;
  if (!b.decoder && !StartPlayback()) return nullptr;
  MovieSubmitAudio();
  const uint32_t due = MovieDueIndex(MovieHostCounter());
  bool took = false;
  MovieHostRingLock(true);
  // Of several due pictures only the newest is shown.
  while (b.shown <= due && b.ring.queued > 0) {
    b.current = b.ring.buffers[b.ring.read];
    b.ring.read = (b.ring.read + 1) % kMovieRingSlots;
    --b.ring.queued;
    ++b.shown;
    took = true;
  }
  const bool ended = b.ring.queued == 0 && b.shown <= due && b.ring.ended;
  MovieHostRingUnlock(true);
  if (took) MovieHostRingWakeAll();
  if (ended) {
    fprintf(stderr, "[HOSTFMV] presenter ended at frame %u\n", b.shown);
    fflush(stderr);
    MovieStopDecoder();
    p.finished = 1;
    g_movie_force_game_end = 1;
  }
  return b.shown ? b.current : nullptr;
}

void MovieDecodeThread(void) {
  MoviePlayback& b = Playback();
  MovieRing& ring = b.ring;
  for (;;) {
    MovieHostRingLock(true);
    while (!ring.stop && ring.queued >= kMovieRingMaxQueued) MovieHostRingWait();
    if (ring.stop) {
      MovieHostRingUnlock(true);
      return;
    }
    uint8_t* slot = ring.buffers[(ring.read + ring.queued) % kMovieRingSlots];
    MovieHostRingUnlock(true);
    const Mpeg1Frame* frame = Mpeg1DecodeFrame(b.decoder);
    if (frame) MovieConvertFrame(frame, slot, kMoviePicturePitch);
    MovieHostRingLock(true);
    if (!frame) {
      ring.ended = true;
      MovieHostRingUnlock(true);
      return;
    }
    ++ring.queued;
    MovieHostRingUnlock(true);
  }
}

void MovieStopDecoder(void) {
  MoviePlayback& b = Playback();
  if (b.decode_thread) {
    MovieHostRingLock(true);
    b.ring.stop = true;
    MovieHostRingUnlock(true);
    MovieHostRingWakeAll();
    MovieHostJoinThread(b.decode_thread);
    b.decode_thread = nullptr;
  }
  if (b.decoder) {
    Mpeg1DecoderDestroy(b.decoder);
    b.decoder = nullptr;
  }
}

void MovieDropPlayback(void) {
  MoviePlayback& b = Playback();
  MovieStopDecoder();
  b.current = nullptr;
  MovieVoiceDestroy();
  free(b.samples);
  SetAudio(b, nullptr, 0);
  b.shown = 0;
}
