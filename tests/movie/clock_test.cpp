// The movie clock and decode thread with an injected movie voice, counter, threads and
// ring lock: when each picture is due, the end, the late presenter, refused streams,
// the ring under a consumer at random intervals, and the colour conversion.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_player.h"
#include "movie/mpeg1.h"
#include "tools/movie/movie_writers.h"
#include "translated/conventions.h"

// ---- Fakes of the neighbours ------------------------------------------------------
namespace fake {
// Replaces the host, voice and ring lock functions the movie player calls, then plays small
// generated clips through the player. Time stands still unless a test moves the counter or the
// played sample count, so the exact moment a picture is due can be checked. The loader and decode
// threads, the lock and the condition are real, and tests wait for the decoder before they expect
// a due picture. Each picture has its own flat colour, by which the converted buffer is
// recognised. The last part checks colour conversion alone, with guest memory mapped for the
// game's tables.
uint64_t counter = 1000;
constexpr uint64_t kFrequency = 10000000;  // as under Wine
bool voice_can_start = true;
bool voice = false;
// Nothing lowers this by itself; a test sets it to 0 to say that the voice has played its buffers.
int voice_queued = 0;  // buffers the voice has not played yet
constexpr int kVoiceQueue = 4;
std::vector<uint32_t> chunks;
std::vector<bool> end_flags;
uint64_t played = 0;
int voice_destroys = 0;
// A real lock, because the decode thread really runs beside the test.
std::shared_mutex ring_lock;
// The plain condition_variable only waits on a unique_lock of a std::mutex; this kind accepts the
// shared_mutex directly.
std::condition_variable_any ring_condition;
}  // namespace fake

volatile long g_frame_heartbeat = 0;
bool MovieVoiceCreate(void) {
  // With voice_can_start false no voice appears, and the caller gets false.
  if (fake::voice_can_start) fake::voice = true;
  return fake::voice;
}
bool MovieVoiceSubmit(const int16_t* frames, uint32_t count, bool end_of_stream) {
  if (!fake::voice || !frames || count < 1 || count > kMovieAudioChunkFrames) return false;
  // A full voice refuses the chunk without recording it, so the player has to keep it and offer it
  // again on a later call.
  if (fake::voice_queued >= fake::kVoiceQueue) return false;
  ++fake::voice_queued;
  fake::chunks.push_back(count);
  fake::end_flags.push_back(end_of_stream);
  return true;
}
// Set directly by the tests; submitting chunks does not move it.
uint64_t MovieVoiceSamplesPlayed(void) { return fake::played; }
void MovieVoiceDestroy(void) {
  fake::voice = false;
  ++fake::voice_destroys;
}
void MoviePresentFrame(void) {}
void MovieEnd(void) {}
uint64_t MovieHostCounter(void) { return fake::counter; }
uint64_t MovieHostCounterFrequency(void) { return fake::kFrequency; }
bool MovieHostFileExists(const char* path) { return access(path, R_OK) == 0; }
// The handle owns a heap-allocated thread, which MovieHostJoinThread joins and deletes, so each
// handle must be joined exactly once.
bool MovieHostStartThread(void (*procedure)(void), void** handle) {
  *handle = new std::thread(procedure);
  return true;
}
void MovieHostJoinThread(void* handle) {
  std::thread* t = static_cast<std::thread*>(handle);
  t->join();
  delete t;
}
void MovieHostSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool MovieHostRingLockInit(void) { return true; }
void MovieHostRingLock(bool exclusive) {
  if (exclusive) {
    fake::ring_lock.lock();
  } else {
    fake::ring_lock.lock_shared();
  }
}
void MovieHostRingUnlock(bool exclusive) {
  if (exclusive) {
    fake::ring_lock.unlock();
  } else {
    fake::ring_lock.unlock_shared();
  }
}
// The wait calls unlock() and then lock() on the mutex, so the caller must hold it exclusively,
// not shared, and holds it exclusively again on return. It may also wake without a notify, so the
// caller has to test its condition again.
void MovieHostRingWait(void) { fake::ring_condition.wait(fake::ring_lock); }
void MovieHostRingWakeAll(void) { fake::ring_condition.notify_all(); }

namespace {

using namespace moviefix;

constexpr int kMacroblocks = (720 / 16) * (480 / 16);

// Picture k of a clip is flat luma LumaOf(k) on grey chroma.
int LumaOf(int k) { return 20 + 3 * k; }
// The BT.601 luma term alone, as grey chroma adds nothing, so blue, green and red are equal. Luma
// 20 gives 4 * 76309 >> 16 = 4 and luma 23 gives 8, so neighbouring pictures differ. From picture
// 72 on the value clamps to 255 and pictures can no longer be told apart; the longest clip here
// has 60.
int BgrOf(int luma) { return std::min(255, std::max(0, ((luma - 16) * 76309) >> 16)); }

// Gives every macroblock of a picture the same DC value. Sizes are rounded up to whole
// macroblocks: 720 x 480 is 45 * 30 = 1350 of them.
std::vector<uint8_t> FlatClip(int pictures, int width = 720, int height = 480) {
  std::vector<std::vector<int>> dc;
  const int mbs = ((width + 15) / 16) * ((height + 15) / 16);
  for (int k = 0; k < pictures; ++k) dc.push_back(std::vector<int>(static_cast<size_t>(mbs), LumaOf(k)));
  return WriteFlatIntraStream(width, height, dc, 8, -1, 5);
}

// The picture a converted buffer shows, -1 when it is none of them or not flat.
int PictureShown(const uint8_t* bgra, int pictures) {
  if (!bgra) return -1;
  const size_t last = kMoviePictureBytes - 4;
  // Looks at the first, middle and last pixel, so a buffer that is only partly overwritten by
  // another picture gives -1. The mask brings the middle offset down to the start of a 4-byte
  // pixel.
  for (size_t at : {size_t{0}, last / 2 & ~size_t{3}, last})
    if (bgra[at] != bgra[0] || bgra[at + 1] != bgra[0] || bgra[at + 2] != bgra[0]) return -1;
  for (int k = 0; k < pictures; ++k)
    if (bgra[0] == BgrOf(LumaOf(k))) return k;
  return -1;
}

// Gives each test its own working directory and a cleared player. The player is one global object,
// so its threads must be stopped before the next test clears it.
class MovieClock : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/movie_clock_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    // The player opens its files by relative path, so the working directory decides which clips it
    // finds.
    ASSERT_EQ(chdir(dir), 0);
    Reset();
  }
  void TearDown() override {
    // The decode and loader threads are finished before the directory they read from is removed.
    // The test also leaves the directory first, because it was the current one.
    MovieStopDecoder();
    MovieDropPlayback();
    MovieJoinLoader();
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(system(("rm -rf " + folder_).c_str()), 0);
  }
  static void Reset() {
    MovieRing kept = g_movie_player.playback.ring;  // the buffers live for the process
    // Takes no lock and wipes the thread handles, so no player thread may be running here. Without
    // the copy above, the pointers to the ring's buffers would be lost as well.
    memset(&g_movie_player, 0, sizeof g_movie_player);
    for (uint32_t i = 0; i < kMovieRingSlots; ++i) g_movie_player.playback.ring.buffers[i] = kept.buffers[i];
    g_movie_force_game_end = 0;
    fake::counter = 1000;
    fake::voice_can_start = true;
    fake::voice = false;
    fake::voice_queued = 0;
    fake::chunks.clear();
    fake::end_flags.clear();
    fake::played = 0;
    fake::voice_destroys = 0;
  }
  // The backslashes are ordinary characters on this platform: the result is one file named
  // assets\qrvn\clip.sfd in the test's directory, and no subdirectory has to be made.
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen((std::string("assets\\") + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // Waits until the decode thread has queued what it can (the ring full or the stream
  // decoded), so that what is due is also there.
  static void WaitForDecoder() {
    MovieRing& r = g_movie_player.playback.ring;
    // Gives up after 5000 sleeps of 1 ms, so a stuck decoder makes the test fail and not hang.
    for (int i = 0; i < 5000; ++i) {
      MovieHostRingLock(false);
      const bool settled = r.ended || r.queued == kMovieRingMaxQueued;
      MovieHostRingUnlock(false);
      if (settled) return;
      MovieHostSleepMs(1);
    }
    ADD_FAILURE() << "the decode thread did not settle";
  }
  // The counter value at which n/30 s have passed since playback started.
  static uint64_t At(uint64_t n) {
    // Rounds up, so that At(n) is the first tick at which picture n is due and At(n) - 1 is still
    // too early. For n = 1, 10000000 / 30 is 333333.3 and the result is start + 333334.
    return g_movie_player.playback.start_counter + (n * fake::kFrequency + kMoviePicturesPerSecond - 1) / kMoviePicturesPerSecond;
  }
  std::string folder_;
};

// Stereo, so two samples for each frame; a repeating ramp from -1000 to 999 that is the same on
// every run.
std::vector<int16_t> Tone(uint32_t frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  return s;
}

TEST_F(MovieClock, WithoutSoundPictureNIsDueAtNThirtiethsAndTheLastStaysUntilTheEnd) {
  constexpr int kPictures = 10;
  Write("qrvn\\clip.sfd", PackSfd(FlatClip(kPictures), {}, {}));
  MovieSelect("d:\\qrvn\\clip.sfd");
  testing::internal::CaptureStderr();
  // The first call does the whole start: it takes the loaded streams, starts the decoder and shows
  // picture 0 without waiting for time to pass.
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[HOSTFMV] ADX audio unavailable; using video clock\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[HOSTFMV] embedded presenter streaming assets\\qrvn\\clip.sfd at 30.00 fps\n"), std::string::npos)
      << log;
  EXPECT_FALSE(fake::voice);
  for (int n = 1; n < kPictures; ++n) {
    WaitForDecoder();
    // One tick before its time picture n must not appear yet, even though the decoder already has
    // it ready.
    fake::counter = At(n) - 1;
    EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), n - 1) << n;
    fake::counter = At(n);
    EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), n) << n;
  }
  // The last picture stays until its own time has passed.
  WaitForDecoder();
  fake::counter = At(kPictures) - 1;
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), kPictures - 1);
  EXPECT_FALSE(g_movie_player.finished);
  fake::counter = At(kPictures);
  testing::internal::CaptureStderr();
  // The call that ends the movie still hands out the last picture; only the call after it gives
  // null.
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), kPictures - 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[HOSTFMV] presenter ended at frame 10\n");
  EXPECT_TRUE(g_movie_player.finished);
  // A movie played to its end asks the game to end its own one too; a stream that could not start
  // leaves this at 0.
  EXPECT_EQ(g_movie_force_game_end, 1);
  EXPECT_EQ(g_movie_player.playback.decode_thread, nullptr);
  EXPECT_EQ(g_movie_player.playback.decoder, nullptr);
  EXPECT_EQ(MovieAdvance(), nullptr);
}

TEST_F(MovieClock, WithSoundPictureNIsDueAfterN1600SamplesAndAFallingCountShowsTheRest) {
  constexpr int kPictures = 12;
  constexpr uint32_t kFrames = 16000;  // 10 pictures of sound; the last 2 come after it
  Write("qrvn\\clip.sfd", PackSfd(FlatClip(kPictures), EncodeAdx(Tone(kFrames), kFrames, 500), {}));
  MovieSelect("d:\\qrvn\\clip.sfd");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[HOSTFMV] ADX audio started (16000 samples, 48 kHz stereo)\n"), std::string::npos) << log;
  // The voice takes four chunks; the rest waits for room.
  EXPECT_EQ(fake::chunks, (std::vector<uint32_t>{2048, 2048, 2048, 2048}));
  // Half of the 16000 frames were handed over, 4 * 2048 = 8192, so the decoded sound has to stay
  // in memory.
  ASSERT_NE(g_movie_player.playback.samples, nullptr);
  for (int n = 1; n < 10; ++n) {
    WaitForDecoder();
    fake::voice_queued = 0;  // the voice played its buffers
    // At 48000 samples and 30 pictures a second a picture lasts 1600 samples, so one sample less
    // must still show the previous picture. The host counter is not moved in this loop: the sound
    // alone drives the clock.
    fake::played = static_cast<uint64_t>(n) * 1600 - 1;
    EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), n - 1) << n;
    fake::played = static_cast<uint64_t>(n) * 1600;
    EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), n) << n;
  }
  // Every chunk went out, the end-of-stream flag on the last only, and the samples
  // were freed.
  EXPECT_EQ(fake::chunks, (std::vector<uint32_t>{2048, 2048, 2048, 2048, 2048, 2048, 2048, 1664}));
  // Seven chunks of 2048 make 14336, and the remaining 1664 bring it to 16000. The flag must be on
  // the last one only, as it tells the voice that the stream is over.
  EXPECT_EQ(fake::end_flags, (std::vector<bool>{false, false, false, false, false, false, false, true}));
  EXPECT_EQ(g_movie_player.playback.samples, nullptr);
  // The voice finished its end-of-stream buffer: its count drops, and the remaining
  // pictures come as fast as they decode.
  fake::played = 0;
  WaitForDecoder();
  testing::internal::CaptureStderr();
  // The count falls from 14400 to 0. Pictures 10 and 11 are still to come, and this single call
  // takes both and ends the movie.
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), kPictures - 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[HOSTFMV] presenter ended at frame 12\n");
  EXPECT_TRUE(g_movie_player.playback.reached);
  EXPECT_TRUE(g_movie_player.finished);
}

TEST_F(MovieClock, ALatePresenterTakesAllDuePicturesShowsTheNewestAndStillEnds) {
  constexpr int kPictures = 20;
  Write("qrvn\\clip.sfd", PackSfd(FlatClip(kPictures), {}, {}));
  MovieSelect("d:\\qrvn\\clip.sfd");
  EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), 0);
  // Called every third of a second: at most the seven queued are there to take.
  const int expect[] = {7, 14, 19};
  for (int call = 1; call <= 3; ++call) {
    WaitForDecoder();
    // By the time, pictures 10, 20 and 30 would be due. Picture 0 is already shown, so the first
    // call takes 1 to 7, the second 8 to 14 and the third the last five, 15 to 19.
    fake::counter = At(static_cast<uint64_t>(call) * 10);
    const uint32_t before = g_movie_player.playback.shown;
    EXPECT_EQ(PictureShown(MovieAdvance(), kPictures), expect[call - 1]) << call;
    EXPECT_LE(g_movie_player.playback.shown - before, kMovieRingMaxQueued) << call;
  }
  // The third call is past the end time, 20 pictures, and has emptied the stream, so it also
  // finishes the movie.
  EXPECT_TRUE(g_movie_player.finished);
  EXPECT_EQ(g_movie_player.playback.shown, 20u);
}

TEST_F(MovieClock, StreamsThatCannotStartFinishWithTheirLineAndLeaveTheGamesMovie) {
  // A valid stream whose only problem is its size: it is found and loaded, and then refused when
  // the decoder starts.
  Write("qrvn\\small.sfd", PackSfd(FlatClip(2, 640, 480), {}, {}));
  // A video packet header that announces 40 bytes with a single byte behind it, so no video can be
  // taken from it.
  Write("qrvn\\broken.sfd", {0, 0, 1, 0xE0, 0, 40, 1});
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"d:\\qrvn\\small.sfd", "[HOSTFMV] decoder startup failed\n"},
      {"d:\\qrvn\\missing.sfd", "[HOSTFMV] qrvn\\missing.sfd video stream not found\n"},
      {"d:\\qrvn\\broken.sfd", "[HOSTFMV] qrvn\\broken.sfd video stream not found\n"},
  };
  for (const Case& c : cases) {
    Reset();
    MovieSelect(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MovieAdvance(), nullptr) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_TRUE(g_movie_player.finished) << c.name;
    // No host movie was shown, so the game's own movie must be left to play.
    EXPECT_EQ(g_movie_force_game_end, 0) << c.name;
    EXPECT_EQ(g_movie_player.playback.decoder, nullptr) << c.name;
    EXPECT_EQ(g_movie_player.playback.decode_thread, nullptr) << c.name;
    EXPECT_EQ(g_movie_player.loader.video, nullptr) << c.name;
  }
}

TEST_F(MovieClock, TheLoaderIsRestartedOnlyWhenItLoadedAnotherName) {
  Write("qrvn\\a.sfd", PackSfd(FlatClip(2), {}, {}));
  Write("qrvn\\b.sfd", PackSfd(FlatClip(3), {}, {}));
  struct Case {
    const char* selected;
    const char* streams;
  } cases[] = {{"qrvn\\b.sfd", "streaming assets\\qrvn\\b.sfd"}, {"QRVN\\A.SFD", "streaming assets\\qrvn\\a.sfd"}};
  for (const Case& c : cases) {
    Reset();
    MovieSelect("d:\\qrvn\\a.sfd");
    // Changes the selection behind the loader's back, after it was started for a.sfd. The first
    // case needs a new load; the second differs only in upper and lower case, and the log must
    // still show the name that was loaded.
    snprintf(g_movie_player.selected, sizeof g_movie_player.selected, "%s", c.selected);
    testing::internal::CaptureStderr();
    EXPECT_NE(MovieAdvance(), nullptr) << c.selected;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.streams), std::string::npos) << log;
    // The next round's Reset wipes the thread handle, so the thread has to be joined before it.
    MovieStopDecoder();
  }
}

TEST_F(MovieClock, StoppingJoinsADecodeThreadWaitingOnAFullRingAndDropsTheSound) {
  // Thirty pictures are far more than the ring holds, so the decode thread ends up waiting for
  // room.
  Write("qrvn\\clip.sfd", PackSfd(FlatClip(30), EncodeAdx(Tone(4000), 4000, 500), {}));
  MovieSelect("d:\\qrvn\\clip.sfd");
  ASSERT_NE(MovieAdvance(), nullptr);
  WaitForDecoder();
  EXPECT_EQ(g_movie_player.playback.ring.queued, kMovieRingMaxQueued);
  EXPECT_TRUE(g_movie_player.playback.audio_active);
  // Has to wake the waiting decode thread before it joins it; otherwise this call would never
  // return.
  MovieDropPlayback();  // a new selection's first frame
  EXPECT_EQ(g_movie_player.playback.decode_thread, nullptr);
  EXPECT_EQ(g_movie_player.playback.decoder, nullptr);
  EXPECT_EQ(g_movie_player.playback.current, nullptr);
  EXPECT_EQ(g_movie_player.playback.samples, nullptr);
  EXPECT_FALSE(g_movie_player.playback.audio_active);
  EXPECT_EQ(g_movie_player.playback.shown, 0u);
  // The voice is destroyed exactly once, together with the samples and the playback state.
  EXPECT_EQ(fake::voice_destroys, 1);
}

TEST_F(MovieClock, RingUnderAConsumerAtRandomIntervalsNeverWritesAQueuedOrShownSlot) {
  constexpr int kPictures = 60;
  Write("qrvn\\clip.sfd", PackSfd(FlatClip(kPictures), {}, {}));
  MovieSelect("d:\\qrvn\\clip.sfd");
  // A fixed seed repeats the same pauses and time steps on each run, although the threads may
  // still interleave differently.
  std::mt19937 random(7);
  const uint8_t* shown = MovieAdvance();
  ASSERT_EQ(PictureShown(shown, kPictures), 0);
  int last = 0;
  uint64_t picture_time = 0;
  // Time moves by one picture per call on average, so 60 pictures need far fewer than 2000 calls;
  // the limit only ends a run that is stuck.
  for (int call = 0; call < 2000 && !g_movie_player.finished; ++call) {
    // Pauses long and short, so that the ring runs both full and empty.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    // The picture on screen was not written while it was shown.
    ASSERT_EQ(PictureShown(shown, kPictures), last) << "call " << call;
    // Steps of 0, 1 or 2 pictures, so that some calls find nothing due and others have to take
    // two.
    picture_time += random() % 3;
    fake::counter = At(picture_time);
    shown = MovieAdvance();
    const int now = PictureShown(shown, kPictures);
    // Each taken picture is the next of the stream: no queued slot was overwritten.
    ASSERT_EQ(now, static_cast<int>(g_movie_player.playback.shown) - 1) << "call " << call;
    // A later call may repeat the picture but must not go back to an earlier one.
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_TRUE(g_movie_player.finished);
  EXPECT_EQ(last, kPictures - 1);
}

// ---- Colour ------------------------------------------------------------------------

constexpr uint32_t kModeWord = 0x105663C, kSelector = 0x105666C, kTableWord = 0x1056674;
constexpr size_t kGuestBytes = 0x4004000;  // 64 MiB and a little: a table just outside ends past it

// Backs the guest address space with a mapping of its own, so tests can place the mode words and
// tables at the guest addresses the conversion reads.
class MovieColour : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anonymous memory starts as zeros and is backed by real pages only where it is touched, so
    // the large size costs little.
    guest_ = static_cast<uint8_t*>(mmap(nullptr, kGuestBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(guest_, MAP_FAILED);
    xbox_SetGuestBase(reinterpret_cast<uintptr_t>(guest_));
  }
  void TearDown() override {
    // The base is cleared before the memory goes away, so that no guest access can reach the
    // unmapped range.
    xbox_SetGuestBase(0);
    munmap(guest_, kGuestBytes);
  }
  // Copied bytewise because one case puts its table at an odd address, where a plain 32-bit or
  // 16-bit store would be misaligned.
  void Word(uint32_t address, uint32_t v) { memcpy(guest_ + address, &v, 4); }
  void Value(uint32_t address, int16_t v) { memcpy(guest_ + address, &v, 2); }
  // Tables whose sums tell them from BT.601: Y, Cb and Cr each add their own part.
  static int16_t YEntry(int v, int k) { return static_cast<int16_t>(v * 64 + (k - 1) * 640); }
  // Zero at 128, so grey adds nothing. The factor k + 1 gives each colour byte its own weight,
  // which shows up a mixed order of blue, green and red.
  static int16_t CbEntry(int v, int k) { return static_cast<int16_t>((v - 128) * 16 * (k + 1)); }
  static int16_t CrEntry(int v, int k) { return static_cast<int16_t>((128 - v) * 8 * (k + 1)); }
  // Writes three tables of 0x800 bytes each: 256 entries of 8 bytes, of which three 16-bit values
  // are colour parts. The sentinels go into the unused fourth value of entry 0 of the Y and Cb
  // tables. All three end at t + 0x1800, so a table at 0x3FFE800 ends exactly at 0x4000000.
  void WriteTables(uint32_t t, int16_t y_sentinel, int16_t cb_sentinel) {
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 3; ++k) {
        Value(t + v * 8 + k * 2, YEntry(v, k));
        Value(t + 0x800 + v * 8 + k * 2, CbEntry(v, k));
        Value(t + 0x1000 + v * 8 + k * 2, CrEntry(v, k));
      }
    Value(t + 6, y_sentinel);
    Value(t + 0x806, cb_sentinel);
  }
  uint8_t* guest_ = nullptr;
};

// A 2 x 2 picture: one chroma sample, four luma samples.
struct TinyFrame {
  // The planes have the size of a whole macroblock although only 2 x 2 pixels count, so the row
  // stride, 16, differs from the picture width.
  uint8_t y[16 * 16] = {}, cb[8 * 8] = {}, cr[8 * 8] = {};
  Mpeg1Frame frame{};
  TinyFrame(const uint8_t luma[4], uint8_t cb_value, uint8_t cr_value) {
    y[0] = luma[0];
    y[1] = luma[1];
    // Index 16 is the start of the second row.
    y[16] = luma[2];
    y[17] = luma[3];
    cb[0] = cb_value;
    cr[0] = cr_value;
    // Cr is given before Cb. The frame points into the arrays of this object, so a copied
    // TinyFrame would still refer to the original's samples.
    frame = {2, 2, {16, 16, y}, {8, 8, cr}, {8, 8, cb}};
  }
};

TEST_F(MovieColour, BT601OnHandComputedPixels) {
  // Y 100, Cb 90, Cr 200: cr 72, cb -38; r = 7530984 >> 16 = 114, g = 2860404 >> 16 = 43,
  // b = -5023638 >> 16 = -77, y = 6409956 >> 16 = 97: B 20, G 54, R 211.
  // Y 235, Cb 240, Cr 16: cr -112, cb 112; r = -179, g = -48, b = 225, y = 254:
  // B 255 (479), G 255 (302), R 75. Y 16 on grey: black.
  struct Case {
    uint8_t y, cb, cr;
    uint8_t bgr[3];
  } cases[] = {{100, 90, 200, {20, 54, 211}}, {235, 240, 16, {255, 255, 75}}, {16, 128, 128, {0, 0, 0}}};
  for (const Case& c : cases) {
    const uint8_t luma[4] = {c.y, c.y, c.y, c.y};
    TinyFrame f(luma, c.cb, c.cr);
    uint8_t out[2 * 8] = {};
    // A filler that none of the expected colours contains, so that an untouched fourth byte can be
    // recognised.
    memset(out, 0x5A, sizeof out);
    MovieConvertFrame(&f.frame, out, 8);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(out[p * 4 + 0], c.bgr[0]) << int(c.y) << " pixel " << p;
      EXPECT_EQ(out[p * 4 + 1], c.bgr[1]) << int(c.y) << " pixel " << p;
      EXPECT_EQ(out[p * 4 + 2], c.bgr[2]) << int(c.y) << " pixel " << p;
      EXPECT_EQ(out[p * 4 + 3], 0x5A);  // the fourth byte is not written
    }
  }
}

TEST_F(MovieColour, TheGamesTablesOnlyWhenModeAddressAndSentinelsAllowThem) {
  struct Case {
    const char* name;
    uint32_t mode, selector, t;
    int16_t y_sentinel, cb_sentinel;
    bool tables;
  } cases[] = {
      {"mode 33", 33, 0, 0x200000, 0x3FC0, 0, true},
      {"mode 49", 49, 0, 0x200000, 0x3FC0, 0, true},
      {"mode 65", 65, 0, 0x200000, 0x3FC0, 0, true},
      {"mode 4097", 4097, 0, 0x200000, 0x3FC0, 0, true},
      {"mode 17, selector 1", 17, 1, 0x200000, 0x3FC0, 0, true},
      {"mode 17, selector 0", 17, 0, 0x200000, 0x3FC0, 0, false},
      {"mode 0", 0, 1, 0x200000, 0x3FC0, 0, false},
      {"mode 34", 34, 1, 0x200000, 0x3FC0, 0, false},
      {"lowest table", 33, 0, 0x10000, 0x3FC0, 0, true},
      {"highest table", 33, 0, 0x3FFE800, 0x3FC0, 0, true},
      {"below the lowest", 33, 0, 0xFFF8, 0x3FC0, 0, false},
      {"above the highest", 33, 0, 0x3FFE801, 0x3FC0, 0, false},
      {"Y sentinel wrong", 33, 0, 0x200000, 0x3FBF, 0, false},
      {"Cb sentinel wrong", 33, 0, 0x200000, 0x3FC0, 1, false},
  };
  // Four different lumas over one shared chroma pair, so a swapped pixel or row gives a wrong
  // result.
  const uint8_t luma[4] = {40, 90, 160, 230};
  const uint8_t cb = 100, cr = 170;
  TinyFrame f(luma, cb, cr);
  uint8_t bt601[16];
  // Has to run before the first case writes a mode word. The fourth bytes of this buffer are never
  // set and are not compared below.
  MovieConvertFrame(&f.frame, bt601, 8);  // no mode word yet: BT.601
  for (const Case& c : cases) {
    // Clears only the two ranges the cases write to, the control words with the low tables and the
    // top of memory, so no table of an earlier case remains.
    memset(guest_, 0, 0x2000000);
    memset(guest_ + 0x3FF0000, 0, kGuestBytes - 0x3FF0000);
    Word(kModeWord, c.mode);
    Word(kSelector, c.selector);
    Word(kTableWord, c.t);
    WriteTables(c.t, c.y_sentinel, c.cb_sentinel);
    // Asked separately from the conversion, so that a failure shows whether the decision or the
    // arithmetic is wrong.
    EXPECT_EQ(MovieGameTablesUsable(), c.tables) << c.name;
    uint8_t out[16];
    memset(out, 0x5A, sizeof out);
    MovieConvertFrame(&f.frame, out, 8);
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < 4; ++k) {
        int expect;
        if (!c.tables) {
          expect = k == 3 ? 0x5A : bt601[p * 4 + k];
        } else if (k == 3) {
          // The game's table path writes an opaque fourth byte, unlike BT.601, which leaves the
          // filler there.
          expect = 255;
        } else {
          // For luma 40, Cb 100 and Cr 170 the first byte is 1920 - 448 - 336 = 1136, and 1136 >>
          // 6 = 17.
          const int sum = YEntry(luma[p], k) + CbEntry(cb, k) + CrEntry(cr, k);
          expect = std::min(255, std::max(0, sum >> 6));
        }
        EXPECT_EQ(out[p * 4 + k], expect) << c.name << " pixel " << p << " byte " << k;
      }
  }
}

}  // namespace
