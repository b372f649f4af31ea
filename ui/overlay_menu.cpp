// The overlay menu: its window, the settings tabs, the Controls tab's rebinding, the
// Extras tab's unlockables and the update check row.
#include <windows.h>

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "runtime/runtime.h"
#include "ui/overlay.h"
#include "ui/unlockables.h"
#include "ui/update.h"

namespace {

// Draws the menu as one window with a tab bar, rebuilt every frame from the current settings. Most
// controls follow one pattern: read a getter into a local, let the widget edit it, and call the
// setter when the widget reports a change, so edits apply at once and Save is a separate step.
// Results of resets, saves, rebinds and unlocks go to the status text in the shared input state.
// OverlayDrawMenu must run between the library's NewFrame and Render.
constexpr float MENU_WIDTH = 560.0f, MENU_HEIGHT = 460.0f;
constexpr float FPS_CORNER_WIDTH = 140.0f;
constexpr float PERF_FIELD_WIDTH = 60.0f;
constexpr float CONTROL_COLUMN_WIDTH = 140.0f;
constexpr float QUIT_BOTTOM_GAP = 24.0f;
constexpr int DEFAULT_PERF_THRESHOLD = 20;
constexpr int DEFAULT_INTERNAL_RESOLUTION = 3;
const ImVec4 REBIND_COLOUR(0.55f, 0.38f, 0.10f, 1.0f);
const ImVec4 QUIT_COLOUR(0.70f, 0.12f, 0.12f, 1.0f);
const ImVec4 QUIT_HOVERED(0.85f, 0.18f, 0.18f, 1.0f);
const ImVec4 QUIT_PRESSED(0.55f, 0.08f, 0.08f, 1.0f);

enum ResetSave { BAR_NONE = 0, BAR_RESET = 1, BAR_SAVE = 2 };

const char* const FPS_CORNERS[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
const char* const WINDOW_TYPES[] = {"Windowed", "Borderless fullscreen"};
const char* const ASPECT_RATIOS[] = {"4:3", "16:9"};
const char* const RESOLUTIONS[] = {"1x (480p)", "2x (960p)", "3x (1440p)"};  // values 1..3
const char* const LANGUAGES[] = {"English", "Japanese"};                   // values 1..2

// Holds the number being typed across frames, apart from the setting itself, until the edit is
// finished.
int g_perf_edit = DEFAULT_PERF_THRESHOLD;
bool g_perf_edit_active = false;
bool g_wipe_armed = false;
// Starts at zero so that the first draw counts as a resize and centres the window.
ImVec2 g_last_viewport_size(0, 0);

OverlayInputState* Input() { return OverlayInput(); }
void Status(const char* text) { OverlaySetStatus(Input(), text); }

// Returns which button was pressed this frame. The tabs call it before their own widgets, so a
// reset already shows in the controls drawn below it in the same frame.
int DrawResetSaveBar() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* status = Input()->status;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(status[0] ? status : "");
  // Room for two labels, padding on both sides of each button and one gap. Labels of 119 and 28
  // with padding 4 and spacing 8 need 119 + 28 + 16 + 8 = 171, so a right edge of 552 starts the
  // buttons at 381.
  const float buttons = ImGui::CalcTextSize("Reset to defaults").x + ImGui::CalcTextSize("Save").x +
                        style.FramePadding.x * 4 + style.ItemSpacing.x;
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - buttons);
  int pressed = BAR_NONE;
  if (ImGui::Button("Reset to defaults")) pressed = BAR_RESET;
  ImGui::SameLine();
  if (ImGui::Button("Save")) pressed = BAR_SAVE;
  return pressed;
}

bool Combo(const char* label, int* index, const char* const* items, int count) {
  return ImGui::Combo(label, index, items, count);
}

void DrawGeneralTab() {
  const int bar = DrawResetSaveBar();
  if (bar == BAR_RESET) {
    LogSetEnabled(1);
    SettingsSetMovies(1);
    SettingsSetFpsCounter(0);
    SettingsSetFpsCorner(0);
    SettingsSetPerfThreshold(DEFAULT_PERF_THRESHOLD);
    SettingsSetPerfMonitor(0);
    Status("General settings reset to defaults");
  } else if (bar == BAR_SAVE) {
    // Success is reported only if all four saves succeed; the first failure ends the chain, and
    // the saves after it are not attempted.
    const bool ok = LogSaveSetting() && SettingsSaveMovies() && SettingsSaveFps() && SettingsSavePerf();
    OverlaySetSaveStatus(ok, SettingsIniPath());
  }
  ImGui::Separator();
  bool flag = LogGetEnabled() != 0;
  if (ImGui::Checkbox("Write log files", &flag)) LogSetEnabled(flag);
  // The checkbox is worded the other way round from the setting, so the value is inverted both
  // when read and when written.
  flag = !SettingsGetMovies();
  if (ImGui::Checkbox("Disable FMV playback", &flag)) SettingsSetMovies(!flag);
  flag = SettingsGetFpsCounter() != 0;
  if (ImGui::Checkbox("Show FPS counter", &flag)) SettingsSetFpsCounter(flag);
  ImGui::SameLine();
  // Reads the setting again after the checkbox, so the corner list is enabled in the same frame
  // the counter is switched on.
  ImGui::BeginDisabled(!SettingsGetFpsCounter());
  ImGui::SetNextItemWidth(FPS_CORNER_WIDTH);
  int corner = SettingsGetFpsCorner();
  if (Combo("##fps_corner", &corner, FPS_CORNERS, IM_ARRAYSIZE(FPS_CORNERS))) SettingsSetFpsCorner(corner);
  ImGui::EndDisabled();
  flag = SettingsGetPerfMonitor() != 0;
  if (ImGui::Checkbox("Performance monitor", &flag)) SettingsSetPerfMonitor(flag);
  ImGui::SameLine();
  ImGui::BeginDisabled(!SettingsGetPerfMonitor());
  // The setting is copied in only while the field is not being edited; otherwise it would
  // overwrite the typed digits each frame. The flag comes from the previous frame, as the field is
  // drawn below.
  if (!g_perf_edit_active) g_perf_edit = SettingsGetPerfThreshold();
  ImGui::SetNextItemWidth(PERF_FIELD_WIDTH);
  // Steps of 0 remove the plus and minus buttons.
  ImGui::InputInt("ms##perf_threshold", &g_perf_edit, 0, 0);
  g_perf_edit_active = ImGui::IsItemActive();
  // Applied when the field is left after an edit, so typing 150 does not set 1 and then 15 on the
  // way.
  if (ImGui::IsItemDeactivatedAfterEdit()) SettingsSetPerfThreshold(g_perf_edit);
  ImGui::EndDisabled();

  UpdateDrawCheckRow();
  // "Quit Game" sits above the version line at the tab's foot, never higher than where it is.
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float button_height = ImGui::GetFrameHeight();
  // With a content bottom of 452, a line of 17 and a button of 19, the button goes to 452 - 24 -
  // 17 - 19 = 392. If the rows above already reach 410, it stays at 410.
  const float foot = ImGui::GetWindowContentRegionMax().y - QUIT_BOTTOM_GAP - line - button_height;
  if (foot > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(foot);
  const float quit_width = ImGui::CalcTextSize("Quit Game").x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x - quit_width) * 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Button, QUIT_COLOUR);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, QUIT_HOVERED);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, QUIT_PRESSED);
  // Posting only queues the close message, so this frame is finished before the window handles it.
  if (ImGui::Button("Quit Game")) PostMessageW(static_cast<HWND>(OverlayMainWindow()), WM_CLOSE, 0, 0);
  ImGui::PopStyleColor(3);
  ImGui::SetCursorPosY(ImGui::GetWindowContentRegionMax().y - line);
  ImGui::TextDisabled("v%s", "1.0.1");
}

void DrawControlsTab() {
  // A reference to the shared state: index is the control waiting for an input, or -1 when none
  // is.
  OverlayRebind& rebind = Input()->rebind;
  const int bar = DrawResetSaveBar();
  if (bar == BAR_RESET) {
    PadMappingReset();
    // Ends any pending wait, so that the next input cannot overwrite a mapping just reset.
    rebind.index = -1;
    Status("Mapping reset to defaults");
  } else if (bar == BAR_SAVE) {
    OverlaySetSaveStatus(PadMappingSave(nullptr), PadMappingPath());
  }
  ImGui::Separator();
  // Clear and a finished rebind write straight into this array; there is no setter call.
  PadBinding* bindings = PadMappingBindings();
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("##pad", 2, flags)) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Xbox control", ImGuiTableColumnFlags_WidthFixed, CONTROL_COLUMN_WIDTH);
    ImGui::TableSetupColumn("Bound to", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    const char* previous_group = nullptr;
    for (uint32_t control = 0; control < PAD_CONTROL_COUNT; ++control) {
      const char* group = PadControlGroup(control);
      // A heading row appears whenever the group name differs from the row before, so controls of
      // one group must be adjacent or their heading repeats.
      if (!previous_group || std::strcmp(group, previous_group) != 0) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(group);
        previous_group = group;
      }
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(PadControlName(control));
      ImGui::TableSetColumnIndex(1);
      // Buttons are labelled with their binding, and two controls can have the same one; the
      // pushed number keeps their identifiers apart.
      ImGui::PushID(static_cast<int>(control));
      char name[64];
      // Taken once before the button, because a click changes rebind.index and the colour must be
      // popped exactly when it was pushed.
      const bool waiting = rebind.index == static_cast<int32_t>(control);
      if (waiting) {
        std::snprintf(name, sizeof(name), "[ press an input ]");
        ImGui::PushStyleColor(ImGuiCol_Button, REBIND_COLOUR);
      } else {
        PadBindingName(bindings[control], name, sizeof(name));
      }
      if (ImGui::Button(name, ImVec2(ImGui::GetContentRegionAvail().x, 0))) {
        // Drops what an earlier wait had captured. Clicking the waiting row cancels it, while
        // clicking another row moves the wait there.
        rebind.capture = 0;
        rebind.captured_key = 0;
        rebind.index = waiting ? -1 : static_cast<int32_t>(control);
      }
      if (waiting) ImGui::PopStyleColor();
      // The popup attaches to the last item, so this has to follow the binding button directly. It
      // opens on a right click.
      if (ImGui::BeginPopupContextItem("##ctx")) {
        if (ImGui::MenuItem("Clear")) bindings[control] = {PAD_BINDING_UNBOUND, 0};
        ImGui::EndPopup();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Copied first, since the step below receives the rebind state by pointer and the number is
  // still needed afterwards.
  const int32_t control = rebind.index;
  PadBinding binding{};
  // Runs once a frame while a control waits, and only while this tab is drawn. A true result means
  // that binding holds the new input.
  if (control >= 0 && OverlayRebindStep(&rebind, PadGetDeviceState, &binding)) {
    bindings[control] = binding;
    char bound[64], text[OVERLAY_STATUS_CAPACITY];
    PadBindingName(binding, bound, sizeof(bound));
    std::snprintf(text, sizeof(text), "%s bound to %s", PadControlName(static_cast<uint32_t>(control)), bound);
    Status(text);
  }
}

void DrawVideoTab() {
  const int bar = DrawResetSaveBar();
  if (bar == BAR_RESET) {
    WindowSetMode(1);
    SettingsSetWidescreen(1);
    SettingsSetInternalResolution(DEFAULT_INTERNAL_RESOLUTION);
    Status("Video settings reset to defaults");
  } else if (bar == BAR_SAVE) {
    OverlaySetSaveStatus(SettingsSaveVideo(), SettingsIniPath());
  }
  ImGui::Separator();
  int mode = SettingsGetWindowMode() ? 1 : 0;
  // The second test skips the mode change when the entry picked is the one already in use.
  if (Combo("Window type", &mode, WINDOW_TYPES, IM_ARRAYSIZE(WINDOW_TYPES)) && mode != SettingsGetWindowMode()) {
    WindowSetMode(mode);
  }
  int wide = SettingsGetWidescreen() ? 1 : 0;
  if (Combo("Aspect ratio", &wide, ASPECT_RATIOS, IM_ARRAYSIZE(ASPECT_RATIOS))) SettingsSetWidescreen(wide);
  // The setting counts from 1 and the list from 0: a stored 3 selects entry 2, "3x (1440p)", and
  // picking it stores 2 + 1 = 3.
  int resolution = SettingsGetInternalResolution() - 1;
  if (Combo("Internal resolution", &resolution, RESOLUTIONS, IM_ARRAYSIZE(RESOLUTIONS))) {
    SettingsSetInternalResolution(resolution + 1);
  }
}

void DrawProfileTab() {
  const int bar = DrawResetSaveBar();
  if (bar == BAR_RESET) {
    SettingsSetSystemLanguage(1);
    Status("Profile settings reset to defaults");
  } else if (bar == BAR_SAVE) {
    OverlaySetSaveStatus(SettingsSaveSystemLanguage(), SettingsIniPath());
  }
  ImGui::Separator();
  // Only 2 selects Japanese; any other stored value is shown as English.
  int language = SettingsGetSystemLanguage() == 2 ? 1 : 0;
  if (Combo("System language", &language, LANGUAGES, IM_ARRAYSIZE(LANGUAGES))) {
    SettingsSetSystemLanguage(language + 1);
  }
}

void ExtrasResult(OverlayExtrasAction action, int changed) {
  char text[OVERLAY_STATUS_CAPACITY];
  OverlayExtrasStatusText(action, changed, text, sizeof(text));
  Status(text);
}

void DrawExtrasTab() {
  if (!ImGui::CollapsingHeader("Unlockables", ImGuiTreeNodeFlags_DefaultOpen)) return;
  UnlockStatus s{};
  // Without a profile the tab ends here, so none of the unlock or wipe buttons can be pressed.
  if (!OverlayGetUnlockStatus(&s)) {
    ImGui::TextDisabled("No player profile loaded yet. Get past the title screen first.");
    return;
  }
  ImGui::Text("Hidden characters: %d of %d unlocked", s.hidden_unlocked, 3);
  if (ImGui::Button("Unlock all characters")) ExtrasResult(OVERLAY_EXTRAS_CHARACTERS, OverlayUnlockCharacters());
  ImGui::Text("Costumes: %d of %d characters", s.costumes_complete, s.costume_characters);
  if (ImGui::Button("Unlock all costumes")) ExtrasResult(OVERLAY_EXTRAS_COSTUMES, OverlayUnlockCostumes());
  ImGui::Text("System voices: %d of %d unlocked", s.voices_unlocked, 5);
  if (ImGui::Button("Unlock all system voices")) ExtrasResult(OVERLAY_EXTRAS_VOICES, OverlayUnlockSystemVoices());
  ImGui::Separator();
  // Wiping takes two clicks in separate frames: arming happens in this branch, and the confirming
  // button is first drawn on the next frame.
  if (!g_wipe_armed) {
    if (ImGui::Button("Wipe unlockables")) g_wipe_armed = true;
  } else {
    if (ImGui::Button("Click again to wipe")) {
      ExtrasResult(OVERLAY_EXTRAS_WIPE, OverlayWipeUnlockables());
      g_wipe_armed = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) g_wipe_armed = false;
  }
  if (Input()->status[0]) ImGui::TextWrapped("%s", Input()->status);
}

}  // namespace

// Also used by the Online tab's Save buttons, so every save result has the same wording and place.
void OverlaySetSaveStatus(bool ok, const char* path) {
  char text[OVERLAY_STATUS_CAPACITY];
  OverlaySaveStatusText(ok, path, text, sizeof(text));
  Status(text);
}

// Drawn by both the General tab and the Online tab's version section. The button is disabled while
// a check runs or the lobby is not offline, and the second case also says why.
void UpdateDrawCheckRow(void) {
  const bool offline = OverlayOnline().lobby_offline;
  ImGui::BeginDisabled(!offline || UpdateCheckRunning());
  if (ImGui::Button("Check for Updates")) UpdateStartCheck();
  ImGui::EndDisabled();
  if (!offline) {
    ImGui::SameLine();
    ImGui::TextDisabled("Disconnect from online play first.");
  }
  char status[UPDATE_STATUS_CAPACITY];
  UpdateGetStatus(status, sizeof(status));
  if (status[0]) ImGui::TextWrapped("%s", status);
}

void OverlayDrawMenu(void) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const bool resized = viewport->Size.x != g_last_viewport_size.x || viewport->Size.y != g_last_viewport_size.y;
  g_last_viewport_size = viewport->Size;
  const ImVec2 centre(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f);
  // Recentred when the viewport size changes, for example from (640, 360) to (960, 540) when
  // 1280x720 becomes 1920x1080. Otherwise it is placed only on appearing, so a dragged window
  // stays where it was put.
  ImGui::SetNextWindowPos(centre, resized ? ImGuiCond_Always : ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(MENU_WIDTH, MENU_HEIGHT), ImGuiCond_Appearing);
  bool open = true;
  ImVec2 position, size;
  if (ImGui::Begin("Quorvane", &open, ImGuiWindowFlags_NoCollapse)) {
    if (ImGui::BeginTabBar("##tabs")) {
      if (ImGui::BeginTabItem("General")) {
        DrawGeneralTab();
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Controls")) {
        DrawControlsTab();
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Video")) {
        DrawVideoTab();
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Profile")) {
        DrawProfileTab();
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Extras")) {
        DrawExtrasTab();
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Online")) {
        OverlayDrawOnlineTab();
        // Disabled blocks nest and an inner one cannot enable again, so this locks the whole
        // testing section outside the offline state, whatever its own conditions say.
        ImGui::BeginDisabled(OverlayOnline().status.state != LOBBY_OFFLINE);
        OverlayDrawTestingSection();
        ImGui::EndDisabled();
        ImGui::EndTabItem();
      }
      ImGui::EndTabBar();
    }
  }
  // Read before End, while the menu is still the current window; the performance window is given
  // this rectangle afterwards.
  position = ImGui::GetWindowPos();
  size = ImGui::GetWindowSize();
  // Needed even when Begin returned false, unlike the tab calls, whose End belongs only to a true
  // result.
  ImGui::End();
  if (SettingsGetPerfMonitor()) OverlayDrawPerfWindow(position.x, position.y, size.x, size.y);
  if (!open) {
    // The title bar's close button only clears the local flag, so the shared state, the keyboard
    // block and the cursor are brought in line here.
    Input()->menu_open = false;
    PadSetKeyboardBlocked(false);
    OverlayRefreshCursor();
  }
}
