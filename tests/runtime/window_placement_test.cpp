// Placement of the framed main window in the monitor's work area.
#include <gtest/gtest.h>

#include "runtime/window_placement.h"

TEST(WindowPlacement, CentresInTheWorkAreaTruncatingTowardZero) {
  struct Case {
    WindowRect work;
    int32_t width, height;
    int32_t x, y;
  };
  const Case cases[] = {
      {{0, 0, 1280, 984}, 870, 519, 205, 232},
      {{0, 0, 1280, 1024}, 656, 519, 312, 252},
      {{100, 40, 1380, 1064}, 870, 519, 305, 292},      // a work area that does not start at 0
      {{-1920, 0, 0, 1040}, 870, 519, -1395, 260},      // a monitor left of the primary
      {{0, 0, 800, 600}, 870, 519, -35, 40},            // wider than the work area: up and left by half
      {{0, 0, 801, 500}, 870, 519, -34, -9},            // odd excess truncates toward zero
  };
  for (const Case& c : cases) {
    int32_t x = 0, y = 0;
    WindowCentreInWorkArea(c.work, c.width, c.height, &x, &y);
    EXPECT_EQ(x, c.x) << c.work.left << "," << c.work.top;
    EXPECT_EQ(y, c.y) << c.work.left << "," << c.work.top;
  }
}

TEST(WindowPlacement, ClientWidthFollowsWidescreen) {
  EXPECT_EQ(WindowFramedClientWidth(1), 854);
  EXPECT_EQ(WindowFramedClientWidth(0), 640);
}
