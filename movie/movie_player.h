// The movie player's state and the room's private calls, shared by its files and
// its native tests.
#pragma once

#include <cstddef>
#include <cstdint>

struct Mpeg1Frame;
struct Mpeg1VideoDecoder;

// A movie name or file path with its NUL.
constexpr size_t kMovieNameBytes = 260;
constexpr size_t kMovieNameChars = kMovieNameBytes - 1;

// What the loader thread fills for one movie; cleared before each loader starts.
struct MovieLoaderBlock {
  void* thread;
  char name[kMovieNameBytes];
  char path[kMovieNameBytes];
  bool demultiplexed;
  uint8_t* video;
  uint64_t video_size;
  int16_t* samples;  // interleaved stereo frames
  uint64_t sample_frames;
  bool audio_ready;
};

// The movies' pictures: 720 x 480 in 32-bit BGRA.
constexpr int kMoviePictureWidth = 720;
constexpr int kMoviePictureHeight = 480;
constexpr int kMoviePicturePitch = kMoviePictureWidth * 4;
constexpr size_t kMoviePictureBytes = static_cast<size_t>(kMoviePicturePitch) * kMoviePictureHeight;
// The ring of converted pictures; the slot after the queued ones holds the picture on
// screen, so at most one fewer than the slots are queued.
constexpr uint32_t kMovieRingSlots = 8;
constexpr uint32_t kMovieRingMaxQueued = kMovieRingSlots - 1;
// Pictures are timed at this rate whatever the stream declares.
constexpr uint32_t kMoviePicturesPerSecond = 30;
constexpr uint32_t kMovieSampleRate = 48000;
// Frames a movie-voice submission carries at most.
constexpr uint32_t kMovieAudioChunkFrames = 2048;
// Every decoded picture is due.
constexpr uint32_t kMovieAllDue = 0xFFFFFFFFu;

// Read index, queued count and the two flags are touched only under the ring lock; the
// decode thread writes only slot (read + queued) mod 8.
struct MovieRing {
  uint8_t* buffers[kMovieRingSlots];  // allocated once per process
  uint32_t read;
  uint32_t queued;
  bool stop;
  bool ended;
};

struct MoviePlayback {
  Mpeg1VideoDecoder* decoder;
  void* decode_thread;
  MovieRing ring;
  uint32_t shown;     // pictures taken from the ring since playback started
  uint8_t* current;   // the picture on screen, a ring buffer
  int16_t* samples;   // interleaved stereo frames, freed once all are submitted
  uint64_t sample_frames;
  uint64_t frames_submitted;
  uint64_t last_played;
  bool reached;       // the voice played everything: show the rest as they decode
  bool audio_active;
  uint64_t start_counter;
  uint64_t frequency;
};

struct MoviePlayer {
  uint8_t active;
  uint8_t finished;
  uint8_t pending;
  uint8_t presenter_failed;
  char selected[kMovieNameBytes];
  uint64_t last_tick;  // performance-counter value of the last vblank tick, 0 = none
  MovieLoaderBlock loader;
  MoviePlayback playback;
};

extern MoviePlayer g_movie_player;

// Control (movie_control.cpp).
void MovieSelect(const char* text);
void MovieStop(void);
// Movie names compare ignoring case, as the game's file system does.
bool MovieSameName(const char* a, const char* b);
// The part of a guest movie path that names the file below the assets folder.
const char* MovieFileNameOf(const char* text);
// The vblank tick's rate rule: true when a tick at now may present.
bool MovieTickDue(uint64_t now, uint64_t frequency);

// Loader (movie_loader.cpp).
// "assets\<name>"; false when the name cannot name a file there (a component of only
// dots, or a path longer than the buffer), which counts as a missing file.
bool MovieAssetPath(const char* name, char* out);
void MovieLoaderThread(void);
void MovieStartLoader(const char* name);
// Waits for the loader thread and closes it; its results stay in the block.
void MovieWaitLoader(void);
void MovieJoinLoader(void);
// Hands the loaded video stream to the caller, who frees it; the block forgets it.
uint8_t* MovieLoaderTakeVideo(uint64_t* size);

// Presenter (movie_presenter_win.cpp): resources made once, on the first movie frame.
struct ID3D11Device;
bool MoviePresenterInit(ID3D11Device* device, int width, int height);
// Copies a picture into the presenter's texture; a failed map keeps the previous one.
void MovieUploadFrame(const uint8_t* picture, int pitch);
// Draws the texture into the guest target, 4:3 on black.
void MoviePresenterDraw(void);
void MovieRestoreViewport(void);
// Ends the movie: black frames, then the screen goes back to the game.
void MovieEnd(void);

// Clock and decode thread (movie_clock.cpp).
// The per-frame step: the picture to show, or null while none is due or the movie has
// finished.
const uint8_t* MovieAdvance(void);
void MovieSubmitAudio(void);
// Stops and joins the decode thread, then destroys the decoder.
void MovieStopDecoder(void);
void MovieDecodeThread(void);
// Drops the old movie before a new selection's first frame: decoder, picture on
// screen, voice and samples.
void MovieDropPlayback(void);
// The picture index due now (kMovieAllDue: every decoded picture).
uint32_t MovieDueIndex(uint64_t now);

// Colour (movie_color.cpp): the game's tables when it has valid ones, else BT.601.
void MovieConvertFrame(const Mpeg1Frame* frame, uint8_t* out, int pitch);
bool MovieGameTablesUsable(void);

// Host seams (movie_host_win.cpp; fakes in the native tests).
uint64_t MovieHostCounter(void);
uint64_t MovieHostCounterFrequency(void);
bool MovieHostFileExists(const char* path);
// Starts the procedure on a thread of its own; false when none can be made.
bool MovieHostStartThread(void (*procedure)(void), void** handle);
void MovieHostJoinThread(void* handle);
void MovieHostSleepMs(uint32_t ms);
// The ring's lock (shared or exclusive) and its condition, made afresh per movie.
bool MovieHostRingLockInit(void);
void MovieHostRingLock(bool exclusive);
void MovieHostRingUnlock(bool exclusive);
// Waits on the condition with the exclusive lock held.
void MovieHostRingWait(void);
void MovieHostRingWakeAll(void);
