// The overlay drawn over the game with Dear ImGui: its frame, heads-up displays and
// window procedure. Private to the setup and overlay room. The frame takes the
// device, the back buffer and online play's view from its caller, so that it runs on
// any device (the program's or a test's).
#pragma once

#include <cstdint>

#include "netplay/netplay.h"
#include "ui/overlay_rules.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;

struct OverlayTarget {
  void* window;  // HWND
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  ID3D11RenderTargetView* back_buffer;
  uint32_t width, height;
  float fps;
  void (*restore_main_target)(void);  // may be null
};

// What the overlay shows of online play.
struct OverlayOnlineView {
  bool has_banner;
  char banner[200];
  bool peer_connected;  // the lobby Connected or in a match
  float ping_ms;
  int32_t delay_frames;
  bool lobby_offline;  // no lobby: the update check may run
  NetplayStatus status;  // the frame's one snapshot, for the Online tab
};

constexpr float OVERLAY_LARGE_FONT_PIXELS = 64.0f;

// Draws one overlay frame; returns whether a library frame was drawn.
bool OverlayRenderFrameOn(const OverlayTarget& target, const OverlayOnlineView& online);
bool OverlayIsInitialised(void);
OverlayInputState* OverlayInput(void);
void* OverlayMainWindow(void);                  // the window of the last frame (HWND)
const OverlayOnlineView& OverlayOnline(void);  // online play as of the last frame
// The menu's window and tabs, drawn inside an overlay frame while the menu is open.
void OverlayDrawMenu(void);
void OverlayRefreshCursor(void);
// The Performance window beside the menu, while the performance monitor is on.
void OverlayDrawPerfWindow(float menu_x, float menu_y, float menu_width, float menu_height);
// The "Check for Updates" row of the General and Online tabs.
void UpdateDrawCheckRow(void);
// The Online tab's body and, below it, its Testing section (disabled by the menu while a lobby runs).
void OverlayDrawOnlineTab(void);
void OverlayDrawTestingSection(void);
// The status line after a Save: "Saved %s" or "Could not write %s" with the file's name.
void OverlaySetSaveStatus(bool ok, const char* path);
