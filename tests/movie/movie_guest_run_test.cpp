// The whole program on the synthetic guest, on its movie scene's output: the start
// hook's lines, the selection of the host movie, and the states of the scene's own
// movie-player object (forced to their end only with movies off).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

constexpr char kMovieLine[] = "[MOVIE] mwPlyStartFname(0x";
constexpr char kMovieName[] = "\"d:\\qrvn\\synthetic_movie.sfd\")\n";
constexpr char kSelected[] = "[HOSTFMV] selected qrvn\\synthetic_movie.sfd\n";

bool LineEndsWith(const std::string& out, size_t at, const std::string& tail) {
  const size_t end = out.find('\n', at);
  return end != std::string::npos && end + 1 >= at + tail.size() && out.compare(end + 1 - tail.size(), tail.size(), tail) == 0;
}

std::string States(const synthetic::GuestRun& run) {
  return child::ReadFile(run.saves + L"\\TitleData\\qrvn_movies.txt");
}

TEST(MovieGuestRun, SelectsTheHostMovieOnceAndLeavesTheGamesPlayerRunning) {
  const synthetic::GuestRun run = synthetic::Run(L"mguest");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  const std::string& out = run.result.output;
  const size_t first = out.find(kMovieLine);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_TRUE(LineEndsWith(out, first, kMovieName)) << out;
  const size_t selected = out.find(kSelected, first);
  ASSERT_NE(selected, std::string::npos) << out;
  // The same movie again: its line, and nothing selected before the next start.
  const size_t second = out.find(kMovieLine, selected);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_TRUE(LineEndsWith(out, second, kMovieName)) << out;
  const size_t third = out.find(kMovieLine, second + 1);
  ASSERT_NE(third, std::string::npos) << out;
  EXPECT_GT(out.find("[HOSTFMV] selected", second), third) << out;
  EXPECT_EQ(States(run), "2 4") << out;
  EXPECT_NE(run.scenes.find("movies PASS\r\n"), std::string::npos) << run.scenes << out;
}

TEST(MovieGuestRun, MoviesOffEndsTheGamesMovieAtOnce) {
  const synthetic::GuestRun run = synthetic::Run(L"mguestoff", "[General]\r\nMovies=0\r\n");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  const std::string& out = run.result.output;
  EXPECT_NE(out.find(kMovieLine), std::string::npos) << out;
  EXPECT_EQ(out.find("[HOSTFMV]"), std::string::npos) << out;
  EXPECT_EQ(States(run), "3 6") << out;
  EXPECT_NE(run.scenes.find("movies PASS\r\n"), std::string::npos) << run.scenes << out;
}

}  // namespace
