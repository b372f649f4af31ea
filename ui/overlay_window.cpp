// The overlay's share of the main window procedure: Escape opens and closes the menu,
// F9 flips the ping display, the cursor hides over the game, and while the menu is
// open the library takes the keys and the mouse it wants.
#include <windows.h>

#include <imgui.h>
#include <imgui_impl_win32.h>

#include "input/input.h"
#include "netplay/netplay.h"
#include "ui/overlay.h"
#include "ui/ui.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wparam,
                                                             LPARAM lparam);

namespace {

HWND g_overlay_window = nullptr;  // the main window, as last seen by the window procedure

bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP;
}

bool IsMouseMessage(UINT message) {
  return (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) || message == WM_MOUSEHWHEEL;
}

}  // namespace

void OverlayRefreshCursor(void) {
  HWND window = g_overlay_window;
  if (!window || !IsWindow(window)) return;
  POINT cursor;
  RECT client;
  if (!GetCursorPos(&cursor) || !ScreenToClient(window, &cursor) || !GetClientRect(window, &client)) return;
  if (!PtInRect(&client, cursor)) return;
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

intptr_t OverlayWndProc(void* window_pointer, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND window = static_cast<HWND>(window_pointer);
  g_overlay_window = window;
  OverlayInputState* input = OverlayInput();
  if (message == WM_KEYDOWN) {
    switch (OverlayRuleHotKey(input, static_cast<uint32_t>(wparam), lparam)) {
      case OVERLAY_HOTKEY_MENU_TOGGLED:
        PadSetKeyboardBlocked(input->menu_open);
        OverlayRefreshCursor();
        return 1;
      case OVERLAY_HOTKEY_REBIND_CANCELLED:
        return 1;
      case OVERLAY_HOTKEY_SHOW_STATS:
        SettingsSetShowStats(!SettingsGetShowStats());
        return 1;
      case OVERLAY_HOTKEY_NONE:
        break;
    }
  }
  if (message == WM_SETCURSOR && LOWORD(lparam) == HTCLIENT && !input->menu_open) {
    SetCursor(nullptr);
    return 1;
  }
  if (!OverlayIsInitialised() || !input->menu_open) return 0;
  if (message == WM_KEYDOWN) OverlayRuleCaptureKey(input, static_cast<uint32_t>(wparam));
  ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam);
  const ImGuiIO& io = ImGui::GetIO();
  if (IsKeyMessage(message)) return io.WantCaptureKeyboard ? 1 : 0;
  if (IsMouseMessage(message)) return io.WantCaptureMouse ? 1 : 0;
  return 0;
}
