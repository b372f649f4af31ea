// The menu's Online tab and its Testing section: online play's status, the lobby's
// requests, battle type and input delay, the version, and the session test tools.
// Everything shown comes from one status snapshot taken for the frame.
#include <imgui.h>

#include <cstdio>

#include "netplay/netplay.h"
#include "ui/overlay.h"
#include "ui/overlay_online_rules.h"
#include "ui/update.h"

namespace {

// Draws the Online tab and the collapsible Testing section under it. Each takes a status, turns it
// into a layout of flags saying what to show or disable, and passes both to the drawing functions.
// Buttons do not touch the status: they call the lobby, session, replay or netplay functions, and
// the display follows once a later status reports the change. The join text and the testing
// choices are kept here between frames, since the widgets themselves are rebuilt each time.
constexpr float CODE_FIELD_WIDTH = 220.0f;
constexpr float DELAY_SLIDER_WIDTH = 120.0f;
constexpr float REPLAY_COMBO_WIDTH = 330.0f;
constexpr float DUMP_TAG_WIDTH = 200.0f;
const ImVec4 WAITING_COLOUR(1.0f, 0.8f, 0.3f, 1.0f);
const ImVec4 DESYNC_COLOUR(1.0f, 0.45f, 0.35f, 1.0f);

// One buffer behind both code fields and the "Last code" button, so text typed in one field is
// still there when the layout switches to the other.
char g_join_text[OVERLAY_JOIN_TEXT_SIZE] = {};
OverlayTestingState g_testing = [] {
  OverlayTestingState s;
  OverlayTestingReset(&s);
  return s;
}();

// A section's title: a line of text over a separator (the library has no separator text).
void SectionTitle(const char* text) {
  ImGui::Spacing();
  ImGui::TextUnformatted(text);
  ImGui::Separator();
}

void GreyedWrapped(const char* text) {
  // Wrapped text has no disabled variant in the library, so the disabled colour is pushed around
  // it.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The status text wraps short of the "Save" button at the right of its first line.
void DrawStatusRow(const NetplayStatus& status, OverlayStatusTone tone) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = ImGui::GetWindowContentRegionMax().x;
  // The button's width is worked out before it is drawn, as the text needs it for wrapping: a
  // label of 28 and padding of 4 give 36. With a right edge of 552 and spacing of 8, the text
  // wraps at 508.
  const float save_width = ImGui::CalcTextSize("Save").x + style.FramePadding.x * 2;
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(right - save_width - style.ItemSpacing.x);
  if (tone != OVERLAY_TONE_PLAIN) {
    ImGui::PushStyleColor(ImGuiCol_Text, tone == OVERLAY_TONE_WAITING ? WAITING_COLOUR : DESYNC_COLOUR);
  }
  ImGui::TextUnformatted(status.status_text);
  // The same test as for the push, which keeps the colour stack balanced.
  if (tone != OVERLAY_TONE_PLAIN) ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  const float below_text = ImGui::GetCursorPosY();
  // Goes back up to the first line for the button, after noting where the text ended.
  ImGui::SetCursorPos(ImVec2(right - save_width, start.y));
  if (ImGui::Button("Save")) OverlaySetSaveStatus(LobbySaveSettings(), SettingsIniPath());
  // Long text can end below the button; the next row then starts under the text instead of over
  // it.
  if (below_text > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(below_text);
}

// A code field whose Enter, like its button, sends the text to the lobby.
void DrawCodeField(const char* id, const char* hint, const char* button) {
  ImGui::SetNextItemWidth(CODE_FIELD_WIDTH);
  const bool entered = ImGui::InputTextWithHint(id, hint, g_join_text, sizeof(g_join_text),
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  // Drawn before the two results are combined. Placed inside the condition, the button would be
  // skipped on the frame Enter is pressed.
  const bool pressed = ImGui::Button(button);
  if (entered || pressed) LobbyRequestJoin(g_join_text);
}

void DrawCodeSections(const NetplayStatus& status, const OverlayOnlineLayout& layout) {
  if (layout.your_code) {
    SectionTitle("Your code");
    // While there is no code yet the title stands alone, without the code, Copy button or note.
    if (status.own_join_code[0]) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(status.own_join_code);
      ImGui::SameLine();
      if (ImGui::SmallButton("Copy")) ImGui::SetClipboardText(status.own_join_code);
      if (status.note[0]) ImGui::TextDisabled("%s", status.note);
    }
    if (layout.joiner_field) DrawCodeField("##joinercode", "the other player's code", "Reach out");
  }
  if (layout.join_section) {
    SectionTitle("Join");
    DrawCodeField("##code", "code or a.b.c.d:port", "Join");
    ImGui::SameLine();
    if (ImGui::Button("Host")) LobbyRequestHost(LobbyGetPort());
    const char* last = LobbyGetLastJoin();
    if (last && last[0]) {
      ImGui::SameLine();
      // Only fills the field; joining still takes Enter or the Join button.
      if (ImGui::SmallButton("Last code")) OverlayTakeLastJoin(last, g_join_text, sizeof(g_join_text));
    }
  }
}

void DrawBattleAndDelay(const NetplayStatus& status, const OverlayOnlineLayout& layout) {
  SectionTitle("Battle type");
  ImGui::BeginDisabled(layout.battle_disabled);
  // Brought down to 0 or 1 to match the two radio buttons. A click writes the button's own value
  // here before the setter reads it.
  int battle = status.battle_type ? 1 : 0;
  if (ImGui::RadioButton("Single", &battle, 0)) LobbySetBattleType(battle);
  ImGui::SameLine();
  if (ImGui::RadioButton("Tag", &battle, 1)) LobbySetBattleType(battle);
  ImGui::EndDisabled();
  if (layout.host_picks) {
    ImGui::SameLine();
    ImGui::TextDisabled("(the host picks)");
  }

  SectionTitle("Input delay");
  ImGui::BeginDisabled(layout.delay_disabled);
  // Mode and frame count are gathered from three widgets and sent in one call, so changing either
  // also sends the other as it stands.
  int automatic = LobbyGetDelayAuto() ? 1 : 0;
  int frames = OverlayDelaySliderValue(LobbyGetDelay());
  bool changed = ImGui::RadioButton("Auto (from the ping)", &automatic, 1);
  ImGui::SameLine();
  // The non-short-circuit form matters: with a plain "or", the remaining widgets would not be
  // drawn on a frame where an earlier one changed.
  changed |= ImGui::RadioButton("Manual", &automatic, 0);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(DELAY_SLIDER_WIDTH);
  changed |= ImGui::SliderInt("frames", &frames, OVERLAY_DELAY_MIN, OVERLAY_DELAY_MAX, "%d");
  if (changed) LobbySetDelay(automatic, frames);
  ImGui::EndDisabled();
}

void DrawVersion(void) {
  SectionTitle("Version");
  ImGui::TextUnformatted(OVERLAY_NETPLAY_RELEASE);
  ImGui::SameLine();
  char build[32];
  OverlayBuildLine(NetplayGetBuildId(), build, sizeof(build));
  ImGui::TextDisabled("%s", build);
  GreyedWrapped(OverlayVersionAdvice(UpdateIsSelfBuilt(OVERLAY_NETPLAY_RELEASE)));
  UpdateDrawCheckRow();
  ImGui::Separator();
}

void DrawReplays(const SessionStatus& session, const OverlayTestingLayout& layout) {
  SectionTitle("Replays");
  bool record = SessionGetRecordReplays() != 0;
  if (ImGui::Checkbox("Record each session to a replay file", &record)) SessionSetRecordReplays(record);
  const bool refresh = ImGui::Button("Refresh");
  // Called every frame with the button's result, so the list can also be filled without a press.
  // ReplayListFiles is passed as the function that does the listing.
  OverlayReplayRefresh(&g_testing, ReplayListFiles, refresh);
  if (g_testing.replay_count <= 0) {
    ImGui::TextDisabled("No replay files yet");
  } else {
    ImGui::SetNextItemWidth(REPLAY_COMBO_WIDTH);
    if (ImGui::BeginCombo("##replay", OverlaySelectedReplay(&g_testing))) {
      for (int i = 0; i < g_testing.replay_count; ++i) {
        // Compared before the click is handled, so the highlight moves to a newly picked entry on
        // the next frame.
        const bool chosen = i == g_testing.selected;
        if (ImGui::Selectable(g_testing.replays[i], chosen)) g_testing.selected = i;
        if (chosen) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    // Only the replay button is locked; the list can still be browsed while the controls are.
    ImGui::BeginDisabled(layout.controls_locked);
    if (ImGui::Button("Replay selected")) ReplayRequestLoad(OverlaySelectedReplay(&g_testing));
    ImGui::EndDisabled();
  }
  // Outside the list's branches, so progress is shown even when no files are listed. A diverged
  // replay has the same line in the desync colour.
  if (layout.replay_progress) {
    char line[128];
    OverlayReplayProgressLine(session, line, sizeof(line));
    if (layout.diverged) {
      ImGui::TextColored(DESYNC_COLOUR, "%s", line);
    } else {
      ImGui::TextUnformatted(line);
    }
  }
}

void DrawGuestRam(void) {
  SectionTitle("Guest RAM");
  ImGui::SetNextItemWidth(DUMP_TAG_WIDTH);
  ImGui::InputText("tag##dump", g_testing.dump_tag, sizeof(g_testing.dump_tag));
  ImGui::SameLine();
  if (ImGui::Button("Dump")) NetplayRequestDump(g_testing.dump_tag);
  // Both a null pointer and an empty text count as no dump to report.
  const char* last_dump = NetplayGetLastDumpPath();
  if (last_dump && last_dump[0]) ImGui::TextDisabled("Last dump: %s", last_dump);
  bool dirty = NetplayGetDirtyPagesEnabled() != 0;
  if (ImGui::Checkbox("Count dirty pages", &dirty)) NetplaySetDirtyPagesEnabled(dirty);
  const char* dirty_text = NetplayGetDirtyPagesText();
  if (dirty_text && dirty_text[0]) ImGui::TextDisabled("%s", dirty_text);
}

}  // namespace

void OverlayDrawOnlineTab(void) {
  // Refers to the frame's stored snapshot, so a request made by a button above does not change
  // what the rest of this tab shows in the same frame.
  const NetplayStatus& status = OverlayOnline().status;
  const OverlayOnlineLayout layout = OverlayOnlineLayoutFor(status);
  DrawStatusRow(status, layout.tone);
  if (status.last_message[0]) ImGui::TextWrapped("%s", status.last_message);
  DrawCodeSections(status, layout);
  if (layout.start_session) {
    if (ImGui::Button("Start online session")) LobbyRequestStartSession();
    ImGui::TextDisabled("both games restart; play anything from the title on");
  }
  if (layout.joiner_note) ImGui::TextDisabled("The host starts the online session; both games then restart.");
  // The layout flag is tested first, so the button is not drawn at all when there is nothing to
  // disconnect.
  if (layout.disconnect && ImGui::Button("Disconnect")) LobbyRequestDisconnect();
  if (status.hint[0]) ImGui::TextWrapped("%s", status.hint);
  DrawBattleAndDelay(status, layout);
  if (layout.match_line) {
    char line[128];
    OverlayMatchLine(status, line, sizeof(line));
    ImGui::TextUnformatted(line);
  }
  bool show = SettingsGetShowStats() != 0;
  if (ImGui::Checkbox("Show ping and input delay over the game (F9)", &show)) SettingsSetShowStats(show);
  DrawVersion();
}

void OverlayDrawTestingSection(void) {
  // A collapsed header ends the function before the session is queried or the replay list
  // refreshed.
  if (!ImGui::CollapsingHeader("Testing")) return;
  SessionStatus session{};
  SessionGetStatus(&session);
  const OverlayTestingLayout layout = OverlayTestingLayoutFor(session);

  ImGui::BeginDisabled(layout.controls_locked);
  // A local copy for the radio buttons; the kept role is left to OverlayTestingChooseRole.
  int role = g_testing.role;
  const bool chose_host = ImGui::RadioButton("Host path", &role, 0);
  ImGui::SameLine();
  const bool chose_joiner = ImGui::RadioButton("Joiner path", &role, 1);
  // A click alone does not arm a session: the chooser gets the new role and whether one is armed,
  // and only its true result leads to SessionArm, with the role as then kept in g_testing.
  if ((chose_host || chose_joiner) && OverlayTestingChooseRole(&g_testing, role, SessionIsArmed() != 0)) {
    SessionArm(1, g_testing.role);
  }
  ImGui::EndDisabled();
  // Sits between the two disabled blocks on purpose of its own state: mirroring can be switched
  // while the role and arming are locked.
  bool mirror = SessionGetMirror() != 0;
  if (ImGui::Checkbox("Player 2 mirrors Player 1 (one controller)", &mirror)) SessionSetMirror(mirror);
  ImGui::BeginDisabled(layout.controls_locked);
  bool armed = SessionIsArmed() != 0;
  if (ImGui::Checkbox("Arm local session", &armed)) SessionArm(armed, g_testing.role);
  ImGui::EndDisabled();
  bool diag = SettingsGetDiag() != 0;
  if (ImGui::Checkbox("Diagnostic logs", &diag)) SettingsSetDiag(diag);
  ImGui::SameLine();
  // The part after ## is not displayed but keeps this button's identifier apart from the "Save" in
  // the status row, which is in the same tab.
  if (ImGui::SmallButton("Save##online")) OverlaySetSaveStatus(SettingsSaveOnline(), SettingsIniPath());

  // One buffer serves three lines in turn; each is drawn before the next overwrites it.
  char line[160];
  OverlayTestingStateLine(session, line, sizeof(line));
  ImGui::TextUnformatted(line);
  if (layout.running) {
    OverlayTestingSessionLine(session, line, sizeof(line));
    ImGui::TextUnformatted(line);
    OverlayTestingDigestLine(session, line, sizeof(line));
    ImGui::TextUnformatted(line);
  }
  ImGui::Text("Sessions completed: %u", session.sessions_completed);
  if (session.digest_path[0]) ImGui::TextDisabled("Last log: %s", session.digest_path);

  DrawReplays(session, layout);
  if (session.status_text[0]) ImGui::TextWrapped("%s", session.status_text);
  DrawGuestRam();
}
