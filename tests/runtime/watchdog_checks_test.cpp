// The watchdog's checks in order: a slow start-up is never a stall, a still heartbeat
// after the game's entry is, from the third unchanged check on, and reports stop at ten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/watchdog_checks.h"

namespace {

struct Check {
  long heartbeat;
  bool entered;
};

// The report each check makes: 0 none, else its seconds.
std::vector<int32_t> Checked(const std::vector<Check>& checks, WatchdogChecks* state) {
  std::vector<int32_t> out;
  for (const Check& c : checks) out.push_back(WatchdogCheck(state, c.heartbeat, c.entered));
  return out;
}

std::vector<Check> Repeat(long heartbeat, bool entered, int n) { return std::vector<Check>(n, Check{heartbeat, entered}); }

std::vector<Check> operator+(std::vector<Check> a, const std::vector<Check>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WatchdogChecks, ReportsStallsOnlyOnceTheGameIsEntered) {
  const struct {
    const char* name;
    std::vector<Check> checks;
    std::vector<int32_t> reports;
  } cases[] = {
      // Device creation and the rest of start-up taking 20 s at heartbeat 0.
      {"slow start-up", Repeat(0, false, 10), std::vector<int32_t>(10, 0)},
      // The entry starts the count afresh: the first report comes on the third check after it.
      {"stall after the entry", Repeat(0, false, 5) + Repeat(0, true, 5), {0, 0, 0, 0, 0, 0, 0, 0, 6, 8}},
      {"setup screen frames, then a still game", Repeat(1, false, 1) + Repeat(2, false, 1) + Repeat(2, true, 4),
       {0, 0, 0, 0, 0, 6}},
      {"presenting game", {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}, {0, 0, 0, 0, 0}},
      // A stall that ends and comes back is reported again from its own third check.
      {"two stalls", Repeat(5, true, 4) + Repeat(6, true, 4), {0, 0, 0, 6, 0, 0, 0, 6}},
      // Entered before the watchdog's first check: that check starts the count.
      {"entered from the first check", Repeat(7, true, 3), {0, 0, 0}},
  };
  for (const auto& c : cases) {
    WatchdogChecks state;
    EXPECT_EQ(Checked(c.checks, &state), c.reports) << c.name;
  }
}

TEST(WatchdogChecks, StopsAtTenReportsARun) {
  WatchdogChecks state;
  const std::vector<int32_t> out = Checked(Repeat(3, true, 30), &state);
  int32_t made = 0;
  int32_t last = 0;
  for (int32_t s : out) {
    if (s) ++made, last = s;
  }
  EXPECT_EQ(made, 10);
  EXPECT_EQ(state.reports, 10);
  EXPECT_EQ(last, 2 * 11 + 2);  // the tenth report: the twelfth unchanged check
  EXPECT_EQ(WatchdogCheck(&state, 4, true), 0);  // a change is still followed, but reports are spent
  EXPECT_EQ(Checked(Repeat(4, true, 5), &state), std::vector<int32_t>(5, 0));
}

}  // namespace
