// The program's overlay frame: the renderer's device and back buffer, and online
// play's status and banner, handed to the frame that draws on any device.
#include "netplay/netplay.h"
#include "renderer/renderer.h"
#include "ui/overlay.h"
#include "ui/ui.h"

namespace {

OverlayOnlineView OnlineViewNow(void) {
  NetplayStatus status{};
  NetplayGetStatus(&status);
  OverlayOnlineView view{};
  view.has_banner = NetplayGetBanner(view.banner, static_cast<int>(sizeof(view.banner)));
  view.peer_connected = status.state == LOBBY_CONNECTED || status.state == LOBBY_IN_MATCH;
  view.ping_ms = status.ping_ms;
  view.delay_frames = status.input_delay;
  view.lobby_offline = status.state == LOBBY_OFFLINE;
  view.status = status;
  return view;
}

}  // namespace

void OverlayRenderFrame(void) {
  OverlayTarget target{};
  target.window = HostGetWindow();
  target.device = HostGetD3D11Device();
  target.context = HostGetD3D11Context();
  target.back_buffer = HostGetBackBufferView();
  target.width = HostGetBackBufferWidth();
  target.height = HostGetBackBufferHeight();
  target.fps = HostGetFps();
  target.restore_main_target = HostRestoreMainTarget;
  OverlayRenderFrameOn(target, OnlineViewNow());
}
