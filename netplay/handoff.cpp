// The session hand-off's flows: the host's start, the joiner's answer, the restart, the
// resume at the next start-up and the boot wait. The files and the process live in
// handoff_win.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/handoff.h"
#include "netplay/lobby.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"
#include "runtime/runtime.h"

namespace {

// Carries a connected lobby across a restart of both programs. The host gathers its settings and
// saves into g_pending and sends them; the joiner writes them to its own hand-off file, queues an
// answer and schedules its restart. A matching acceptance makes the host write its file and
// restart as well. At the next start-up HandoffResume reads the file, applies it and reconnects to
// the stored peer, while HandoffBootWait keeps the lobby pumped until a time limit. The steps
// share g_lobby, and the session id ties an answer to its record.
constexpr uint32_t kBannerMs = 8000;
constexpr uint32_t kJoinerRestartMs = 700;
constexpr uint32_t kBootWaitMs = 60000;
constexpr uint32_t kFinalRestartMs = 5000;
constexpr uint32_t kRefusedSessionId = 1;
constexpr uint32_t kRandShift = 65536;
constexpr char kStartingBanner[] = "Starting the online session: both games restart.";

// Owns its files' data from HandoffStart until the answer arrives or HandoffFreeRecord drops it,
// because the host writes its own hand-off file from it only after the joiner has accepted.
HandoffRecord g_pending;  // the host's record while its hand-off is pending

void Answer(uint32_t session_id, bool ok) {
  // A record that could not be parsed has no id to echo, so a nonzero placeholder is used instead
  // of 0.
  g_lobby.answer_session_id = session_id ? session_id : kRefusedSessionId;
  g_lobby.answer_ok = ok ? 1 : 0;
  g_lobby.answer_send_tick = 0;
}

// Fills in what differs between the two sides, so each program calls this on its own copy just
// before writing it. The address goes in high byte first: 0x01020304 becomes 1, 2, 3, 4, and
// HandoffResume puts it together in the same order.
void CompleteFor(HandoffRecord* record, uint8_t role) {
  record->own_port = g_lobby.bound_port;
  record->role = role;
  const uint32_t ip = g_lobby.peer.ip;
  record->peer_ip[0] = static_cast<uint8_t>(ip >> 24);
  record->peer_ip[1] = static_cast<uint8_t>(ip >> 16);
  record->peer_ip[2] = static_cast<uint8_t>(ip >> 8);
  record->peer_ip[3] = static_cast<uint8_t>(ip);
  record->peer_port = g_lobby.peer.port;
}

uint32_t RandomWord() {
  // Multiplication binds tighter than ^, so rand() lands in the upper half and both clocks are
  // mixed over the result: a rand() of 3 contributes 0x30000.
  return static_cast<uint32_t>(rand()) * kRandShift ^ NetplayNowMs() ^ static_cast<uint32_t>(NetplayPerfCounter());
}

void ScheduleRestart(uint32_t delay_ms) {
  g_lobby.restart_scheduled = true;
  g_lobby.restart_due_tick = NetplayNowMs() + delay_ms;
}

}  // namespace

void HandoffStart(void) {
  if (!g_lobby.is_host || g_lobby.state != LOBBY_CONNECTED) {
    NetplayPostMessage("Connect to the other player first.");
    return;
  }
  // g_pending must not be replaced while an answer to it may still arrive.
  if (g_lobby.outgoing.active || g_lobby.handoff_pending) {
    NetplayPostMessage("A session start is already in progress.");
    return;
  }
  HandoffFree(&g_pending);
  HandoffRecord& r = g_pending;
  r.build_id = NetplayGetBuildId();
  r.battle_type = static_cast<uint8_t>(g_lobby.battle_type ? 1 : 0);
  // The automatic delay is turned into a number here, so the record carries the host's choice and
  // not the setting.
  r.input_delay = static_cast<uint8_t>(g_lobby.delay_auto ? NetplayAutoInputDelay() : g_lobby.delay);
  r.session_id = RandomWord();
  r.second_seed = RandomWord();
  memcpy(r.layout, g_lobby.joiner_layout, sizeof(r.layout));
  r.layout_byte = g_lobby.joiner_layout_byte;
  r.language = static_cast<uint8_t>(SettingsGetSystemLanguage());
  r.widescreen = SettingsVideoFlags() != 0 ? 1 : 0;
  bool collected = HandoffCollectSaves(&r, "UserData");
  // The call stands before && so that TitleData is collected even after UserData failed, while the
  // earlier failure is kept.
  collected = HandoffCollectSaves(&r, "TitleData") && collected;
  if (!collected) {
    HandoffFree(&g_pending);
    NetplayPostMessage("A save file could not be read or is not allowed in a session (at most %u files).",
                       static_cast<unsigned>(kHandoffMaxFiles));
    return;
  }
  // The first pass only measures. A size of 0 leaves bytes null, which ends in the same failure
  // branch as a failed allocation or a refused transfer.
  const uint32_t size = HandoffSerialize(&r, nullptr, 0);
  uint8_t* bytes = size ? static_cast<uint8_t*>(malloc(size)) : nullptr;
  const bool sent = bytes && HandoffSerialize(&r, bytes, size) == size &&
                    LobbyStartTransfer(TRANSFER_SESSION_HANDOFF, bytes, size);
  free(bytes);
  if (!sent) {
    HandoffFree(&g_pending);
    NetplayPostMessage("The session data is too large to send.");
    return;
  }
  g_lobby.handoff_pending = true;
  g_lobby.handoff_send_tick = NetplayNowMs();
  NetplayPostMessage("Starting the online session (%u save files): both games restart...", r.file_count);
  NetplaySetBanner(kStartingBanner, kBannerMs);
}

void HandoffFreeRecord(void) {
  HandoffFree(&g_pending);
  g_lobby.handoff_pending = false;
}

void HandoffOnSessionRecord(const uint8_t* bytes, uint32_t size) {
  HandoffRecord record;
  // A refused parse leaves the record empty, so this exit has nothing to free.
  if (const char* reason = HandoffParse(&record, bytes, size)) {
    Answer(kRefusedSessionId, false);
    NetplayPostMessage("The session from the host was refused (%s).", reason);
    return;
  }
  if (record.build_id != NetplayGetBuildId()) {
    Answer(record.session_id, false);
    NetplayPostMessage(
        "The host runs a different build of the game: both players need the same netplay release (Check for "
        "Updates in the Online tab).");
    HandoffFree(&record);
    return;
  }
  CompleteFor(&record, 1);
  // The file must exist before the acceptance is queued: the host restarts on that answer, and
  // this program could not follow it without the file.
  if (HandoffWriteFile(&record)) {
    Answer(record.session_id, true);
    NetplayPostMessage("The host started the online session: restarting...");
    NetplaySetBanner(kStartingBanner, kBannerMs);
    // Answer only stores the reply in g_lobby, and a restart closes the socket, so the restart
    // waits 700 ms.
    ScheduleRestart(kJoinerRestartMs);
  } else {
    Answer(record.session_id, false);
    NetplayPostMessage("Could not write the session hand-off next to the game (is its folder writable?).");
  }
  HandoffFree(&record);
}

void HandoffOnSessionAnswer(const uint8_t* payload, uint32_t length) {
  // The payload is the session id in four little-endian bytes, then one byte that is nonzero for
  // acceptance. A repeated answer stops here because the first one cleared handoff_pending.
  if (!payload || length < 5 || !g_lobby.handoff_pending) return;
  if (LoadLe32(payload) != g_pending.session_id) return;
  g_lobby.handoff_pending = false;
  if (payload[4]) {
    CompleteFor(&g_pending, 0);
    if (HandoffWriteFile(&g_pending)) {
      // Comes back only when the new process could not be started; the record is then freed below.
      HandoffRestartProgram();
    } else {
      NetplayPostMessage("Could not write the session hand-off.");
    }
    HandoffFree(&g_pending);
    return;
  }
  HandoffFree(&g_pending);
  NetplayPostMessage("The other player's game could not take the session (see its Online tab).");
  NetplaySetBanner("The other player's game could not take the online session.", kBannerMs);
}

void HandoffRestartProgram(void) {
  g_lobby.restart_scheduled = false;
  g_lobby.restart_due_tick = 0;
  fprintf(stderr, "[NETPLAY] restarting into the online session\n");
  fflush(stderr);
  // The process ends without the shut-down, so a permanent port mapping must go now.
  NetplayUpnpStopAndWait();
  // The socket is closed before the new process starts, because that process asks for the same
  // port again through own_port.
  LobbyCloseSocket();
  g_lobby.public_known = false;
  const unsigned long error = HandoffSpawnProgram();
  NetplayPostMessage("Could not restart the game (error %lu).", error);
}

void HandoffResume(void) {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  const int read = HandoffReadFile(&bytes, &size);
  if (read == 0) return;
  // The file is still there, so resuming from it would bring the same session back at every later
  // start.
  if (read < 0) {
    fprintf(stderr, "[NETPLAY] session hand-off ignored (it could not be deleted)\n");
    return;
  }
  HandoffRecord record;
  const char* reason = HandoffParse(&record, bytes, size);
  free(bytes);
  if (!reason && record.build_id != NetplayGetBuildId()) reason = "a different build";
  if (reason) {
    fprintf(stderr, "[NETPLAY] session hand-off ignored (%s)\n", reason);
    HandoffFree(&record);
    return;
  }
  const int joiner = record.role == 1;
  const int tag = HandoffBattleType(&record);
  // This comes before any setting or save is touched, so a refusal leaves the program as it was.
  if (!SessionStartOnlineBoot(joiner ? 1 : 0, tag)) {
    HandoffFree(&record);
    return;
  }
  if (record.language != SettingsGetSystemLanguage()) SettingsSetSystemLanguage(record.language);
  const int widescreen = record.widescreen ? 1 : 0;
  if (widescreen != (SettingsVideoFlags() != 0 ? 1 : 0)) SettingsSetWidescreen(widescreen);
  fprintf(stderr, "[NETPLAY] session settings from the host: language %u, %s\n", record.language,
          widescreen ? "widescreen" : "4:3");
  if (!HandoffWriteSessionSaves(&record)) {
    NetplayPostMessage("The host's save files could not be written into the session folder.");
    // The resume carries on after this failure; the flag makes the first HandoffBootWait call give
    // up instead of waiting out the minute.
    g_lobby.online_boot_failed = true;
  }
  g_lobby.battle_type = tag;
  g_lobby.handoff_input_delay = HandoffInputDelay(&record);
  g_lobby.online_session_mode = true;
  g_lobby.resume_tick = NetplayNowMs();
  const NetAddress peer = {static_cast<uint32_t>(record.peer_ip[0]) << 24 |
                               static_cast<uint32_t>(record.peer_ip[1]) << 16 |
                               static_cast<uint32_t>(record.peer_ip[2]) << 8 | record.peer_ip[3],
                           record.peer_port};
  char code[kJoinCodeBuffer] = {};
  NetplayEncodeJoinCode(&peer, 1, code);
  g_lobby.lobby_port = record.own_port;
  // The host opens its lobby on the old port and also joins the peer, so both sides reach out to
  // each other; the joiner only joins.
  if (!joiner) LobbyRequestHost(record.own_port);
  LobbyRequestJoin(code);
  SessionSetBootWait(HandoffBootWait);
  NetplayPostMessage("Restarted into the online session; waiting for the other player's game...");
  fprintf(stderr, "[NETPLAY] resumed the online session as %s, %u files\n", joiner ? "joiner" : "host",
          record.file_count);
  fflush(stderr);
  HandoffFree(&record);
}

// Answers 0 to be called again and -1 once it has given up. It does not detect the peer's return
// itself.
int HandoffBootWait(void) {
  const uint32_t now = NetplayNowMs();
  if (!g_lobby.online_boot_failed && NetplayMsSince(now, g_lobby.resume_tick) <= kBootWaitMs) {
    NetplayPump();
    HandoffBootWaitPass();
    return 0;
  }
  if (!g_lobby.online_boot_failed) NetplayPostMessage("The other player's game did not come back.");
  // Leaving clears an untimed banner, so the banner follows the leave.
  LobbyLeave();
  char banner[kNetplayStatusTextSize];
  NetplayFormat(banner, sizeof(banner), "%s The game restarts on your own profile.", g_lobby.last_message);
  banner[sizeof(banner) - 1] = 0;
  NetplaySetBanner(banner, 0);
  g_lobby.online_session_mode = false;
  // HandoffReadFile has already deleted the hand-off file, so the next start finds none and runs
  // as an ordinary one. The five seconds leave the banner time to be read.
  ScheduleRestart(kFinalRestartMs);
  return -1;
}
