// What the Online tab and its Testing section show, enable and say for one snapshot of
// online play, without Dear ImGui or a window. Private to the setup and overlay room;
// ui/overlay_online.cpp draws from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/netplay.h"

constexpr size_t OVERLAY_JOIN_TEXT_SIZE = 64;  // 63 characters
constexpr size_t OVERLAY_DUMP_TAG_SIZE = 33;   // 32 characters
constexpr int OVERLAY_REPLAY_CAPACITY = 32;
constexpr int OVERLAY_DELAY_MIN = 1;
constexpr int OVERLAY_DELAY_MAX = 8;
constexpr const char* OVERLAY_NETPLAY_RELEASE = "netplay-v1.0.1";

enum OverlayStatusTone : int32_t {
  OVERLAY_TONE_PLAIN = 0,
  OVERLAY_TONE_WAITING = 1,  // in a match, waiting for the other player
  OVERLAY_TONE_DESYNC = 2,
};

// The Online tab's sections and their enabled states for one status snapshot.
struct OverlayOnlineLayout {
  OverlayStatusTone tone;
  bool your_code;        // hosting, or connected as host
  bool joiner_field;     // hosting: the other player's code and "Reach out"
  bool join_section;     // offline: the code field, "Join" and "Host"
  bool start_session;    // the host while connected
  bool joiner_note;      // the joiner while connected
  bool disconnect;       // anything but offline
  bool battle_disabled;  // in a match, or a joiner's lobby
  bool host_picks;       // a joiner's lobby: the host chooses the battle type
  bool delay_disabled;   // in a match
  bool match_line;       // in a match
  bool testing_disabled; // any lobby at all
};

OverlayOnlineLayout OverlayOnlineLayoutFor(const NetplayStatus& status);
// "%s Battle online, %.1f frames ahead of the other side".
void OverlayMatchLine(const NetplayStatus& status, char* out, size_t size);
// "(build %08X)".
void OverlayBuildLine(uint32_t build_id, char* out, size_t size);
// The note under the version: a self-built program plays only the same build.
const char* OverlayVersionAdvice(bool self_built);
// The slider's value for the lobby's delay, inside its range.
int OverlayDelaySliderValue(int delay);
// The code field's text after "Last code": the last join text, cut to fit the field.
void OverlayTakeLastJoin(const char* last_join, char* field, size_t size);

// ---- Testing section.
struct OverlayTestingState {
  char replays[OVERLAY_REPLAY_CAPACITY][kReplayNameSize];
  int replay_count;  // -1 until the first listing
  int selected;
  int role;          // 0 host path, 1 joiner path
  char dump_tag[OVERLAY_DUMP_TAG_SIZE];
};

void OverlayTestingReset(OverlayTestingState* state);
using OverlayReplayLister = int (*)(char (*out)[kReplayNameSize], int max);
// Lists the replay files at the first draw and whenever Refresh was pressed; a selection
// past the new count goes back to the first entry. True when the list was read.
bool OverlayReplayRefresh(OverlayTestingState* state, OverlayReplayLister list, bool refresh_pressed);
// The name to load, or null when there is none to choose.
const char* OverlaySelectedReplay(const OverlayTestingState* state);
// A role radio button pressed: the new role, and whether the session must be re-armed with it.
bool OverlayTestingChooseRole(OverlayTestingState* state, int role, bool armed);

struct OverlayTestingLayout {
  bool running;          // session state Running
  bool controls_locked;  // role, arming and "Replay selected" while Running
  bool replay_progress;  // running a replay
  bool diverged;         // the replay left the recording
};

OverlayTestingLayout OverlayTestingLayoutFor(const SessionStatus& status);
// "State: %s" with the state's words ("Off" for any unknown state).
void OverlayTestingStateLine(const SessionStatus& status, char* out, size_t size);
// "%s Battle, %s path, frame %u".
void OverlayTestingSessionLine(const SessionStatus& status, char* out, size_t size);
void OverlayTestingDigestLine(const SessionStatus& status, char* out, size_t size);
// "Replay frame %u / %u - matching", or "... - diverged at frame %u".
void OverlayReplayProgressLine(const SessionStatus& status, char* out, size_t size);
