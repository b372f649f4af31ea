// The Online tab's decisions, kept apart from Dear ImGui so they are tested natively.
#include "ui/overlay_online_rules.h"

#include <cstdio>
#include <cstring>

namespace {

// Both the match line and the Testing session line take their battle word from here; every
// non-zero tag reads as "Tag".
const char* BattleName(int32_t tag) { return tag ? "Tag" : "Single"; }

}  // namespace

OverlayOnlineLayout OverlayOnlineLayoutFor(const NetplayStatus& s) {
  const bool offline = s.state == LOBBY_OFFLINE;
  const bool hosting = s.state == LOBBY_HOSTING;
  const bool connected = s.state == LOBBY_CONNECTED;
  const bool in_match = s.state == LOBBY_IN_MATCH;
  const bool host = s.is_host != 0;
  OverlayOnlineLayout l{};
  // Waiting is tested before desync, so a match with both flags set shows the waiting tone.
  // Outside a match the waiting flag is ignored and desync alone can change the tone.
  if (in_match && s.waiting) {
    l.tone = OVERLAY_TONE_WAITING;
  } else if (s.desync) {
    l.tone = OVERLAY_TONE_DESYNC;
  } else {
    l.tone = OVERLAY_TONE_PLAIN;
  }
  l.your_code = hosting || (connected && host);
  l.joiner_field = hosting;
  l.join_section = offline;
  l.start_session = connected && host;
  l.joiner_note = connected && !host;
  l.disconnect = !offline;
  // Set before battle_disabled, which reads it. A connected joiner therefore finds the battle type
  // locked already in the lobby, while a host finds it locked only once the match runs.
  l.host_picks = !offline && !host;
  l.battle_disabled = in_match || l.host_picks;
  l.delay_disabled = in_match;
  l.match_line = in_match;
  l.testing_disabled = !offline;
  return l;
}

void OverlayMatchLine(const NetplayStatus& s, char* out, size_t size) {
  // A negative lead keeps its sign, so -1.5 reads "-1.5 frames ahead of the other side".
  std::snprintf(out, size, "%s Battle online, %.1f frames ahead of the other side", BattleName(s.match_battle_type),
                s.frames_ahead);
}

void OverlayBuildLine(uint32_t build_id, char* out, size_t size) {
  std::snprintf(out, size, "(build %08X)", build_id);
}

const char* OverlayVersionAdvice(bool self_built) {
  return self_built ? "Self-built: only the same build (same code and compiler) can join. Others use the release."
                    : "Both players need the same release; Check for Updates fetches the newest.";
}

int OverlayDelaySliderValue(int delay) {
  if (delay < OVERLAY_DELAY_MIN) return OVERLAY_DELAY_MIN;
  if (delay > OVERLAY_DELAY_MAX) return OVERLAY_DELAY_MAX;
  return delay;
}

void OverlayTakeLastJoin(const char* last_join, char* field, size_t size) {
  // A size of 0 leaves the field untouched, and a null text empties it. A field of 64 bytes keeps
  // at most 63 characters and the terminator.
  if (size) std::snprintf(field, size, "%s", last_join ? last_join : "");
}

void OverlayTestingReset(OverlayTestingState* state) {
  *state = OverlayTestingState{};
  // Zero would mean a finished listing that found nothing, and OverlayReplayRefresh would then not
  // list until Refresh was pressed.
  state->replay_count = -1;
}

bool OverlayReplayRefresh(OverlayTestingState* state, OverlayReplayLister list, bool refresh_pressed) {
  // A count of 0 also counts as listed, so an empty result is not read again at each draw.
  if (state->replay_count >= 0 && !refresh_pressed) return false;
  int count = list ? list(state->replays, OVERLAY_REPLAY_CAPACITY) : 0;
  // The lister's answer is forced into 0..32 before it is used as an index limit: -1 becomes 0 and
  // 40 becomes 32.
  if (count < 0) count = 0;
  if (count > OVERLAY_REPLAY_CAPACITY) count = OVERLAY_REPLAY_CAPACITY;
  // Ends every name inside its own slot, so a name that fills the slot cannot run on into the next
  // one.
  for (int i = 0; i < count; ++i) state->replays[i][kReplayNameSize - 1] = 0;
  state->replay_count = count;
  if (state->selected >= count || state->selected < 0) state->selected = 0;
  return true;
}

const char* OverlaySelectedReplay(const OverlayTestingState* state) {
  // After an empty listing selected is 0, so it is the count test that gives null here. The
  // returned name lies inside the state and changes with the next refresh.
  if (state->replay_count <= 0 || state->selected < 0 || state->selected >= state->replay_count) return nullptr;
  return state->replays[state->selected];
}

// Only stores the role, any non-zero value as 1. The armed flag comes back unchanged, and
// re-arming is left to the caller.
bool OverlayTestingChooseRole(OverlayTestingState* state, int role, bool armed) {
  state->role = role ? 1 : 0;
  return armed;
}

OverlayTestingLayout OverlayTestingLayoutFor(const SessionStatus& s) {
  OverlayTestingLayout l{};
  l.running = s.state == SESSION_RUNNING;
  l.controls_locked = l.running;
  // The flags build on each other: diverged needs replay_progress, which needs a running session,
  // so a divergence frame left in an ended session shows nothing.
  l.replay_progress = l.running && s.replaying;
  l.diverged = l.replay_progress && s.divergence_frame != kSessionNoDivergence;
  return l;
}

void OverlayTestingStateLine(const SessionStatus& s, char* out, size_t size) {
  const char* words = "Off";
  if (s.state == SESSION_ARMED) words = "Armed - waiting for the Versus character select";
  if (s.state == SESSION_RUNNING) words = "Session running";
  std::snprintf(out, size, "State: %s", words);
}

void OverlayTestingSessionLine(const SessionStatus& s, char* out, size_t size) {
  std::snprintf(out, size, "%s Battle, %s path, frame %u", BattleName(s.tag), s.role ? "joiner" : "host", s.frame);
}

void OverlayTestingDigestLine(const SessionStatus& s, char* out, size_t size) {
  // The cast makes the argument match %llX whatever type the digest has. Short values are padded
  // to 16 digits, so 0xAB ends in "00AB".
  std::snprintf(out, size, "Digest %016llX", static_cast<unsigned long long>(s.last_digest));
}

void OverlayReplayProgressLine(const SessionStatus& s, char* out, size_t size) {
  if (s.divergence_frame != kSessionNoDivergence) {
    std::snprintf(out, size, "Replay frame %u / %u - diverged at frame %u", s.frame, s.replay_frames,
                  s.divergence_frame);
  } else {
    std::snprintf(out, size, "Replay frame %u / %u - matching", s.frame, s.replay_frames);
  }
}
