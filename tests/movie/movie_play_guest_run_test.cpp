// The whole program on the synthetic guest, on its movie-play scene's output: each
// movie's lines in order up to the screen going back to the game, the missing movie,
// and the stop routine ending a movie on its call. The null audio device plays fast,
// so only order and ends are checked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

constexpr char kReleased[] = "[MVPRES] movie finished -- screen released to the game\n";

// Finds each line in turn, each after the one before; answers where the last ends.
size_t ExpectInOrder(const std::string& out, size_t from, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    const size_t at = out.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing after " << from << ": " << line << "\n" << out;
    if (at == std::string::npos) return std::string::npos;
    from = at + strlen(line);
  }
  return from;
}

TEST(MoviePlayGuestRun, PlaysEachMovieToItsEndAndHandsTheScreenBack) {
  const synthetic::GuestRun run = synthetic::Run(L"mplay");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  const std::string& out = run.result.output;
  size_t at = ExpectInOrder(out, 0,
                            {"[MOVIE] mwPlyStartFname(0x", "[HOSTFMV] selected qrvn\\synthetic_movie.sfd\n",
                             "[MVPRES] initialized (720x480 -> window)\n",
                             "[HOSTFMV] ADX audio started (48000 samples, 48 kHz stereo)\n",
                             "[HOSTFMV] embedded presenter streaming ", " at 30.00 fps\n",
                             "[HOSTFMV] presenter ended at frame 30\n", kReleased});
  ASSERT_NE(at, std::string::npos);
  at = ExpectInOrder(out, at,
                     {"[HOSTFMV] selected qrvn\\synthetic_silent.sfd\n",
                      "[HOSTFMV] ADX audio unavailable; using video clock\n", "[HOSTFMV] embedded presenter streaming ",
                      " at 30.00 fps\n", "[HOSTFMV] presenter ended at frame 30\n", kReleased,
                      "[HOSTFMV] selected qrvn\\missing.sfd\n", "[HOSTFMV] qrvn\\missing.sfd video stream not found\n"});
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(child::ReadFile(run.saves + L"\\TitleData\\qrvn_movie_play.txt"), "2 4") << out;
  // The stopped movie: streaming, then the screen back on the stop's call, no end of
  // its own and no movie line after it.
  at = ExpectInOrder(out, at, {"[HOSTFMV] selected qrvn\\synthetic_movie.sfd\n", "[HOSTFMV] embedded presenter streaming "});
  ASSERT_NE(at, std::string::npos);
  const size_t released = out.find(kReleased, at);
  ASSERT_NE(released, std::string::npos) << out;
  EXPECT_EQ(out.substr(at, released - at).find("[HOSTFMV] presenter ended"), std::string::npos) << out;
  const std::string after = out.substr(released + strlen(kReleased));
  EXPECT_EQ(after.find("[HOSTFMV]"), std::string::npos) << out;
  EXPECT_EQ(after.find("[MVPRES]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[MVPRES] init FAILED"), std::string::npos) << out;
  EXPECT_NE(run.scenes.find("movie_play PASS\r\n"), std::string::npos) << run.scenes << out;
}

}  // namespace
