// The movie player's control with fakes for its neighbours: names, the state table,
// the start and stop hooks on a guest stack, the loader and the vblank tick's rate.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "movie/movie.h"
#include "movie/movie_player.h"
#include "runtime/guest_access.h"
#include "tools/movie/movie_writers.h"

// ---- Fakes of the neighbours ------------------------------------------------------
namespace fake {
int movies = 1;
int voice_destroys = 0;
int presents = 0;
int ends = 0;
int loader_starts = 0;
bool threads = true;
uint64_t counter = 1;
constexpr uint64_t kFrequency = 10000000;  // as under Wine
uint32_t volume_player = 0, volume = 0, started_name = 0;
int volume_calls = 0, start_calls = 0, stop_calls = 0;
}  // namespace fake

volatile long g_frame_heartbeat = 0;
int SettingsGetMovies(void) { return fake::movies; }
void MovieVoiceDestroy(void) { ++fake::voice_destroys; }
void MoviePresentFrame(void) { ++fake::presents; }
void MovieEnd(void) {
  ++fake::ends;
  g_movie_player.finished = 1;
  g_movie_player.active = 0;
}
uint64_t MovieHostCounter(void) { return fake::counter; }
uint64_t MovieHostCounterFrequency(void) { return fake::kFrequency; }
bool MovieHostFileExists(const char* path) { return access(path, R_OK) == 0; }
bool MovieHostStartThread(void (*procedure)(void), void** handle) {
  ++fake::loader_starts;
  if (!fake::threads) return false;
  *handle = new std::thread(procedure);
  return true;
}
void MovieHostJoinThread(void* handle) {
  std::thread* t = static_cast<std::thread*>(handle);
  t->join();
  delete t;
}

// The replaced guest bodies: each pops its return address, as the guest's do.
void sub_0030E0E0(void) {
  ++fake::volume_calls;
  fake::volume_player = GuestLoad32(g_esp + 4);
  fake::volume = GuestLoad32(g_esp + 8);
  g_ebx = g_esi = g_edi = g_sehebp = 0xBADBAD;  // the callee may use them
  g_esp += 4;
}
void sub_0031BBB0(void) {
  ++fake::start_calls;
  fake::started_name = GuestLoad32(g_esp + 8);
  g_eax = 0;
  g_esp += 4;
}
void sub_000F9A10(void) {
  ++fake::stop_calls;
  g_eax = 7;
  g_esp += 4;
}

namespace {

constexpr uint64_t kGuestSize = 1 << 20;
constexpr uint32_t kStackTop = 0x80000, kText = 0x90000, kPlayer = 0x1234;

class MovieControl : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint8_t* memory = nullptr;
    if (!memory) {
      // A base whose low 32 bits are 0, so every guest value is offset from it.
      void* p = mmap(reinterpret_cast<void*>(0x3F0000000000ull), kGuestSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      ASSERT_NE(p, MAP_FAILED);
      memory = static_cast<uint8_t*>(p);
    }
    memset(memory, 0, kGuestSize);
    xbox_SetGuestBase(reinterpret_cast<uintptr_t>(memory));
    MovieJoinLoader();
    memset(&g_movie_player, 0, sizeof g_movie_player);
    g_movie_force_game_end = 0;
    fake::movies = 1;
    fake::voice_destroys = fake::presents = fake::ends = fake::loader_starts = 0;
    fake::volume_calls = fake::start_calls = fake::stop_calls = 0;
    fake::threads = true;
    fake::counter = 1;
  }
  void TearDown() override { MovieJoinLoader(); }

  // Calls the start hook as the game does: mwPlyStartFname(player, name).
  void Start(uint32_t player, const char* name) {
    uint32_t text = 0;
    if (name) {
      text = kText;
      memcpy(GuestHostPointer(text), name, strlen(name) + 1);
    }
    g_esp = kStackTop;
    GuestPushValue(text);
    GuestPushValue(player);
    GuestPushValue(0xCAFE);  // return address
    g_ebx = 1;
    g_esi = 2;
    g_edi = 3;
    g_sehebp = 4;
    xbox_HookMwPlyStartFname();
    EXPECT_EQ(g_esp, kStackTop - 8) << "the replaced body's pop stands";
    EXPECT_EQ(g_ebx + g_esi * 10 + g_edi * 100 + g_sehebp * 1000, 4321u);
  }
};

TEST_F(MovieControl, NamesBelowTheAssetsFolder) {
  struct {
    const char* text;
    const char* name;
  } names[] = {{"d:\\qrvn\\qrvn_op.sfd", "qrvn\\qrvn_op.sfd"},
               {"qrvn/x.sfd", "qrvn/x.sfd"},
               {"\\qrvn\\x.sfd", "qrvn\\x.sfd"},
               {"//\\x.sfd", "x.sfd"},
               {"a:b:\\c.sfd", "c.sfd"}};
  for (const auto& n : names) EXPECT_STREQ(MovieFileNameOf(n.text), n.name) << n.text;

  char path[kMovieNameBytes];
  EXPECT_TRUE(MovieAssetPath("qrvn\\x.sfd", path));
  EXPECT_STREQ(path, "assets\\qrvn\\x.sfd");
  for (const char* missing : {"..\\x.sfd", "qrvn\\..\\qrvn\\x.sfd", "qrvn/.../x.sfd", ".", "qrvn\\.\\x.sfd", "x/.."}) {
    EXPECT_FALSE(MovieAssetPath(missing, path)) << missing;
    EXPECT_STREQ(path, "") << missing;
  }
  EXPECT_TRUE(MovieAssetPath("qrvn\\..x.sfd", path));  // dots and more: a file name
  const std::string fits(kMovieNameChars - strlen("assets\\"), 'a'), over = fits + "b";
  EXPECT_TRUE(MovieAssetPath(fits.c_str(), path));
  EXPECT_FALSE(MovieAssetPath(over.c_str(), path));  // a cut path would name another file
}

TEST_F(MovieControl, TheStateTable) {
  MoviePlayer& p = g_movie_player;
  // idle -> start with movies on: active, pending, not finished.
  Start(kPlayer, "d:\\qrvn\\one.sfd");
  EXPECT_EQ(fake::volume_calls, 1);
  EXPECT_EQ(fake::volume_player, kPlayer);
  EXPECT_EQ(fake::volume, static_cast<uint32_t>(-960));
  EXPECT_EQ(fake::started_name, kText);
  EXPECT_TRUE(p.active && p.pending && !p.finished);
  EXPECT_STREQ(p.selected, "qrvn\\one.sfd");
  EXPECT_TRUE(MovieIsActive());
  EXPECT_TRUE(MovieOwnsScreen());
  EXPECT_EQ(fake::loader_starts, 1);
  // The same name (any case) changes nothing.
  Start(kPlayer, "D:\\QRVN\\ONE.SFD");
  EXPECT_EQ(fake::loader_starts, 1);
  EXPECT_EQ(fake::start_calls, 2);
  // Another name: pending again, a new loader.
  p.pending = 0;
  Start(kPlayer, "d:\\qrvn\\two.sfd");
  EXPECT_TRUE(p.active && p.pending);
  EXPECT_EQ(fake::loader_starts, 2);
  // A null name only silences the game's player and runs the body.
  Start(kPlayer, nullptr);
  EXPECT_EQ(fake::volume_calls, 4);
  EXPECT_EQ(fake::loader_starts, 2);
  // A player of 0 is not silenced.
  Start(0, nullptr);
  EXPECT_EQ(fake::volume_calls, 4);
  // Finished but pending still owns the screen; finished alone does not.
  p.finished = 1;
  EXPECT_FALSE(MovieIsActive());
  EXPECT_TRUE(MovieOwnsScreen());
  p.pending = 0;
  EXPECT_FALSE(MovieOwnsScreen());
  p.finished = 0;
  // The stop hook: the voice goes, the movie ends, the game's body answers.
  g_esp = kStackTop;
  GuestPushValue(0);
  xbox_HookGameMovieStop();
  EXPECT_EQ(fake::voice_destroys, 1);
  EXPECT_EQ(fake::ends, 1);
  EXPECT_EQ(fake::stop_calls, 1);
  EXPECT_EQ(g_eax, 7u);
  EXPECT_TRUE(!p.active && p.finished);
  // Stopping with nothing active touches nothing of the movie.
  g_esp = kStackTop;
  GuestPushValue(0);
  xbox_HookGameMovieStop();
  EXPECT_EQ(fake::voice_destroys, 1);
  EXPECT_EQ(fake::stop_calls, 2);
  // Movies off: idle, force-end 1, no loader; a selection clears it again.
  fake::movies = 0;
  Start(kPlayer, "d:\\qrvn\\three.sfd");
  EXPECT_EQ(g_movie_force_game_end, 1);
  EXPECT_FALSE(p.active);
  EXPECT_EQ(fake::loader_starts, 2);
  fake::movies = 1;
  Start(kPlayer, "d:\\qrvn\\three.sfd");
  EXPECT_EQ(g_movie_force_game_end, 0);
  EXPECT_TRUE(p.active);
}

TEST_F(MovieControl, VblankTicksPresentAtMostSixtyTimesASecond) {
  Start(kPlayer, "d:\\qrvn\\tick.sfd");
  const long beats = g_frame_heartbeat;
  fake::counter = 1000;
  for (int i = 0; i < 200; ++i) {
    MovieVblankTick();
    fake::counter += fake::kFrequency / 60 / 201;  // 200 ticks within 1/60 s
  }
  EXPECT_EQ(fake::presents, 1);
  EXPECT_EQ(g_frame_heartbeat, beats + 1);
  fake::counter = 1000 + (fake::kFrequency + 59) / 60;  // a full sixtieth later
  MovieVblankTick();
  EXPECT_EQ(fake::presents, 2);
  // Nothing while the movie does not own the screen.
  g_movie_player.finished = 1;
  g_movie_player.pending = 0;
  fake::counter += fake::kFrequency;
  MovieVblankTick();
  EXPECT_EQ(fake::presents, 2);
}

class MovieLoader : public MovieControl {
 protected:
  void SetUp() override {
    MovieControl::SetUp();
    char dir[] = "/tmp/movie_loader_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    ASSERT_EQ(chdir(dir), 0);
  }
  void TearDown() override {
    MovieControl::TearDown();
    ASSERT_EQ(chdir("/"), 0);
    std::string cmd = "rm -rf " + folder_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The loader's path as it is on this side: one file name with backslashes.
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen((std::string("assets\\") + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string folder_;
};

TEST_F(MovieLoader, ReadsDemultiplexesAndDecodesTheSound) {
  using namespace moviefix;
  const std::vector<uint8_t> video = WriteFlatIntraStream(32, 32, {{50, 60, 70, 80}}, 8, -1, 5);
  std::vector<int16_t> samples(100 * 2, 1000);
  Write("qrvn\\movie.sfd", PackSfd(video, EncodeAdx(samples, 100, 500), {}));
  Write("qrvn\\silent.sfd", PackSfd(video, {1, 2, 3}, {}));
  for (bool threads : {true, false}) {
    fake::threads = threads;
    MovieStartLoader("qrvn\\movie.sfd");
    MovieLoaderBlock& b = g_movie_player.loader;
    if (b.thread) MovieHostJoinThread(b.thread);
    b.thread = nullptr;
    EXPECT_TRUE(b.demultiplexed);
    EXPECT_STREQ(b.path, "assets\\qrvn\\movie.sfd");
    ASSERT_EQ(b.video_size, video.size());
    EXPECT_EQ(memcmp(b.video, video.data(), video.size()), 0);
    EXPECT_TRUE(b.audio_ready);
    EXPECT_EQ(b.sample_frames, 100u);
    uint64_t taken_size = 0;
    uint8_t* taken = MovieLoaderTakeVideo(&taken_size);
    EXPECT_EQ(taken_size, video.size());
    EXPECT_EQ(b.video, nullptr);  // freed once: by the taker
    free(taken);
    MovieStartLoader("qrvn\\silent.sfd");  // joins and frees the previous one
    if (b.thread) MovieHostJoinThread(b.thread);
    b.thread = nullptr;
    EXPECT_TRUE(b.demultiplexed);
    EXPECT_FALSE(b.audio_ready);
    EXPECT_EQ(b.samples, nullptr);
    for (const char* missing : {"qrvn\\none.sfd", "qrvn\\..\\qrvn\\movie.sfd"}) {
      MovieStartLoader(missing);
      if (b.thread) MovieHostJoinThread(b.thread);
      b.thread = nullptr;
      EXPECT_FALSE(b.demultiplexed) << missing;
      EXPECT_STREQ(b.path, "") << missing;
    }
  }
}

}  // namespace
