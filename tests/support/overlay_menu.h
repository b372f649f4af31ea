// The overlay's menu as the window tests find it in a capture: its title bar, and spots
// given as offsets from that bar's top-left corner (Dear ImGui lays its default font
// and style out to the pixel, the same on every machine). Native (POSIX) test code.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/x_screen.h"

namespace xscreen {

constexpr Rgb kTabActive = {51, 105, 173};
constexpr int kMenuWidth = 560;

struct Spot {
  int dx, dy;
};
constexpr Spot kTabGeneral = {32, 35}, kTabControls = {101, 35}, kTabVideo = {159, 35}, kTabProfile = {214, 35},
               kTabExtras = {273, 35}, kTabOnline = {328, 35};

// The menu's title bar, when the menu is shown: the first rows that are mostly its colour.
inline Box TitleBar(const Picture& p) {
  Box title;
  for (int y = 0; y < p.height; ++y) {
    const Box row = Find(p, kTitleActive, y, y + 1);
    const bool bar = !row.Empty() && row.x1 - row.x0 + 1 >= kMenuWidth - 4;
    if (bar && title.Empty()) title = row;
    if (bar) title.y1 = y;
    if (!bar && !title.Empty()) break;
  }
  return title;
}

inline bool MenuShown(const Picture& p) { return !TitleBar(p).Empty(); }

class Menu {
 public:
  explicit Menu(const std::string& window) : window_(window) {}
  // Waits for the menu to show and stay in one place, and takes its position.
  bool Locate(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Box previous;
    const auto settled = [&](const Picture& p) {
      const Box now = TitleBar(p);
      const bool same = !now.Empty() && now.x0 == previous.x0 && now.y0 == previous.y0;
      previous = now;
      return same;
    };
    const Picture p = CaptureUntil(window_, settled, limit);
    title_ = TitleBar(p);
    return settled(p);
  }
  void Click(Spot spot) const { xscreen::Click(window_, title_.x0 + spot.dx, title_.y0 + spot.dy); }
  // Clicks until a capture shows the click's effect: a click a slow frame missed is repeated.
  template <typename Check>
  bool ClickUntil(Spot spot, Check check, int attempts = 3) const {
    for (int i = 0; i < attempts; ++i) {
      Click(spot);
      if (check(CaptureUntil(window_, check, std::chrono::seconds(3)))) return true;
    }
    return false;
  }
  bool ShowsTab(const Picture& p, Spot tab) const { return Near(At(p, {tab.dx, tab.dy - 6}), kTabActive); }
  bool ChooseTab(Spot tab) const {
    return ClickUntil(tab, [&](const Picture& p) { return ShowsTab(p, tab); });
  }
  void RightClick(Spot spot) const { xscreen::RightClick(window_, title_.x0 + spot.dx, title_.y0 + spot.dy); }
  Rgb At(const Picture& p, Spot spot) const { return p.At(title_.x0 + spot.dx, title_.y0 + spot.dy); }
  const Box& title() const { return title_; }

 private:
  std::string window_;
  Box title_;
};

}  // namespace xscreen
