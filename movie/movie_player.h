// The movie player's state and the room's private calls, shared by its files and
// its native tests.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct MoviePlayer {
  uint8_t active;
  uint8_t finished;
  uint8_t pending;
  uint8_t presenter_failed;
  char selected[kMovieNameBytes];
  uint64_t last_tick;  // performance-counter value of the last vblank tick, 0 = none
  MovieLoaderBlock loader;
};

extern MoviePlayer g_movie_player;

// Control (movie_control.cpp).
void MovieSelect(const char* text);
void MovieStop(void);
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
void MovieJoinLoader(void);
// Hands the loaded video stream to the caller, who frees it; the block forgets it.
uint8_t* MovieLoaderTakeVideo(uint64_t* size);

// Ends the movie and hands the screen back (the presenter's).
void MovieEnd(void);

// Host seams (movie_host_win.cpp; fakes in the native tests).
uint64_t MovieHostCounter(void);
uint64_t MovieHostCounterFrequency(void);
bool MovieHostFileExists(const char* path);
// Starts MovieLoaderThread on a thread of its own; false when none can be made.
bool MovieHostStartLoaderThread(void** handle);
void MovieHostJoinThread(void* handle);
