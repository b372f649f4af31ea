// One overlay frame on the back buffer: set-up on first use, the counter, the ping
// display, online play's banner and the menu. No library frame when nothing draws.
#include <windows.h>
#include <d3d11.h>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <cstdio>
#include <cstring>

#include "netplay/netplay.h"
#include "ui/overlay.h"

namespace {

// Draws one frame of on-screen extras with Dear ImGui over whatever is already in the back buffer.
// OverlayRenderFrameOn is the entry: it stores the caller's snapshot and window for the accessors,
// leaves early when nothing is to be shown, sets the library up on the first frame that needs it,
// then draws between NewFrame and Render. The menu reads the same stored snapshot and changes the
// shared input state through OverlayInput. Viewports are saved before drawing and put back last.
constexpr UINT MAX_SAVED_VIEWPORTS = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
// The appended text is 18 characters plus the terminator, so the longest accepted directory gives
// 227 + 18 + 1 = 246 bytes, within the 260 of MAX_PATH.
constexpr size_t FONT_PATH_LIMIT = 227;  // leaves room for "\Fonts\arialbd.ttf" in MAX_PATH
constexpr float FPS_OUTLINE_UNIT = 16.0f;
constexpr float PING_OUTLINE_UNIT = 14.0f;
constexpr float BANNER_TOP = 24.0f;
constexpr float BANNER_PADDING = 32.0f;
constexpr float BANNER_ALPHA = 0.75f;
const ImU32 COLOUR_BLACK = IM_COL32(0, 0, 0, 255);
const ImU32 COLOUR_YELLOW = IM_COL32(255, 255, 0, 255);
const ImU32 COLOUR_WHITE = IM_COL32(255, 255, 255, 255);

bool g_initialised = false;
void* g_overlay_main_window = nullptr;
OverlayOnlineView g_online{};
ImFont* g_large_font = nullptr;
OverlayInputState g_input = [] {
  OverlayInputState s;
  OverlayInputReset(&s);
  return s;
}();

bool FileExists(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Each failure undoes the finished steps in reverse order and leaves g_initialised false, so the
// next frame with something to draw tries again from the start.
bool Initialise(const OverlayTarget& t) {
  if (!t.window || !t.device || !t.context) return false;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  // A null name stops the library from writing window positions to a settings file.
  io.IniFilename = nullptr;
  ImGui::StyleColorsDark();
  // Added first so that it is Fonts[0], which the menu's widgets use by default and HudFont falls
  // back to.
  io.Fonts->AddFontDefault();
  // A missing font file would stop the library, so it is looked for first.
  char path[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too small; both fall
  // outside this range, and the path is then not used.
  if (length >= 1 && length <= FONT_PATH_LIMIT) {
    std::strcat(path, "\\Fonts\\arialbd.ttf");
    if (FileExists(path)) g_large_font = io.Fonts->AddFontFromFileTTF(path, OVERLAY_LARGE_FONT_PIXELS);
  }
  if (!ImGui_ImplWin32_Init(t.window)) {
    ImGui::DestroyContext();
    // The font belonged to the context's atlas, so the pointer must not outlive DestroyContext.
    g_large_font = nullptr;
    return false;
  }
  if (!ImGui_ImplDX11_Init(t.device, t.context)) {
    ImGui_ImplWin32_Shutdown();
    ImGui::DestroyContext();
    g_large_font = nullptr;
    return false;
  }
  g_initialised = true;
  return true;
}

OverlayRect Viewport() {
  const ImGuiViewport* v = ImGui::GetMainViewport();
  return {v->Pos.x, v->Pos.y, v->Pos.x + v->Size.x, v->Pos.y + v->Size.y};
}

ImFont* HudFont() { return g_large_font ? g_large_font : ImGui::GetIO().Fonts->Fonts[0]; }

void OutlinedText(ImDrawList* list, ImFont* font, float size, ImVec2 at, float unit, ImU32 colour, const char* text) {
  // The outline grows with the text: size 32 with unit 16 puts the black copies 2 pixels away.
  // Eight copies surround the centre, and the coloured text goes on last to stay on top.
  const float step = size / unit;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx || dy) list->AddText(font, size, ImVec2(at.x + dx * step, at.y + dy * step), COLOUR_BLACK, text);
    }
  }
  list->AddText(font, size, at, colour, text);
}

void DrawFpsCounter(float fps) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f", fps);
  const OverlayRect vp = Viewport();
  ImFont* font = HudFont();
  const float size = OverlayFpsTextSize(vp.bottom - vp.top);
  // FLT_MAX and a wrap width of 0 measure the text as a single unwrapped line.
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  ImVec2 at;
  OverlayFpsPosition(SettingsGetFpsCorner(), vp, extent.x, extent.y, &at.x, &at.y);
  OutlinedText(ImGui::GetForegroundDrawList(), font, size, at, FPS_OUTLINE_UNIT, COLOUR_YELLOW, text);
}

void DrawPingHud(const OverlayOnlineView& online) {
  if (!SettingsGetShowStats() || !online.peer_connected) return;
  char lines[2][64];
  OverlayPingLines(online.ping_ms, online.delay_frames, lines[0], sizeof(lines[0]), lines[1], sizeof(lines[1]));
  const OverlayRect vp = Viewport();
  ImFont* font = HudFont();
  const float size = OverlayPingTextSize(vp.bottom - vp.top);
  const float right = OverlayPingRightEdge(vp);
  // The counter's state and corner are passed in because both displays share the screen, and the
  // first line's height depends on them.
  float y = OverlayPingFirstLineTop(vp, SettingsGetFpsCounter() != 0, SettingsGetFpsCorner());
  for (const char* line : lines) {
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, line);
    // Subtracting each line's own width aligns both on the right: an edge at 1900 and a width of
    // 120 start the text at 1780.
    OutlinedText(ImGui::GetForegroundDrawList(), font, size, ImVec2(right - extent.x, y), PING_OUTLINE_UNIT,
                 COLOUR_WHITE, line);
    y += extent.y;
  }
}

void DrawBanner(const char* text) {
  const ImGuiViewport* v = ImGui::GetMainViewport();
  // The pivot of 0.5 centres the banner on the given point, whatever its width.
  ImGui::SetNextWindowPos(ImVec2(v->Pos.x + v->Size.x * 0.5f, v->Pos.y + BANNER_TOP), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  // Only the width is fixed, text plus padding, so 200 pixels of text gives 232. A height of 0
  // leaves the height to the automatic fit.
  ImGui::SetNextWindowSize(ImVec2(ImGui::CalcTextSize(text).x + BANNER_PADDING, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(BANNER_ALPHA);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##netplay_banner", nullptr, flags)) ImGui::TextUnformatted(text);
  ImGui::End();
}

}  // namespace

bool OverlayIsInitialised(void) { return g_initialised; }
void* OverlayMainWindow(void) { return g_overlay_main_window; }
const OverlayOnlineView& OverlayOnline(void) { return g_online; }
OverlayInputState* OverlayInput(void) { return &g_input; }

bool OverlayRenderFrameOn(const OverlayTarget& t, const OverlayOnlineView& online) {
  const bool fps_on = SettingsGetFpsCounter() != 0;
  const bool ping_on = SettingsGetShowStats() && online.peer_connected;
  // Stored before any early return, so the accessors give current values even on frames that draw
  // nothing.
  g_online = online;
  g_overlay_main_window = t.window;
  if (!g_input.menu_open && !fps_on && !online.has_banner && !ping_on) return false;
  if (!g_initialised && !Initialise(t)) return false;
  if (!t.back_buffer || !t.context) return false;

  D3D11_VIEWPORT saved[MAX_SAVED_VIEWPORTS];
  // In and out value: the array's capacity going in, the number of bound viewports coming out.
  UINT saved_count = MAX_SAVED_VIEWPORTS;
  t.context->RSGetViewports(&saved_count, saved);
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplWin32_NewFrame();
  ImGui::NewFrame();
  if (fps_on) DrawFpsCounter(t.fps);
  DrawPingHud(online);
  if (online.has_banner) DrawBanner(online.banner);
  if (g_input.menu_open) OverlayDrawMenu();
  ImGui::Render();

  ID3D11RenderTargetView* views[1] = {t.back_buffer};
  t.context->OMSetRenderTargets(1, views, nullptr);
  D3D11_VIEWPORT whole{0, 0, static_cast<float>(t.width), static_cast<float>(t.height), 0.0f, 1.0f};
  t.context->RSSetViewports(1, &whole);
  ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
  // The target goes back before the viewports, so the saved viewports are the last ones set.
  if (t.restore_main_target) t.restore_main_target();
  if (saved_count > 0) t.context->RSSetViewports(saved_count, saved);
  return true;
}
