// Online play's public interface: what other rooms may call.
#pragma once

#include <cstdint>

int NetplayStartup(void);
void NetplayShutdown(void);
void NetplayReadBootFile(void);
void HandoffResume(void);

// The ports online play makes the game see: the session's mask when it has one, else
// the mask given; and the ports that count as present without a host device.
uint32_t NetplayFilterPadMask(uint32_t mask);
uint32_t NetplayForcedPadMask(void);

// Microseconds the present hook adds to its next frame's due time (0: none).
int32_t NetplayGetPacingHint(void);
// The determinism check of the MXCSR after a host call the game made.
void NetplayCheckMxcsrAfterHostCall(void);

// ---- The lobby's pump: once per call of the game's pad-building routine.
void NetplayPump(void);
// Diagnostics, the lobby pump and the session frame, before the game builds its pads.
void NetplayPadBuilderTick(void);

// ---- Lobby states.
enum LobbyState : int {
  LOBBY_OFFLINE = 0,
  LOBBY_HOSTING = 1,
  LOBBY_CONNECTING = 2,
  LOBBY_CONNECTED = 3,
  LOBBY_IN_MATCH = 4,
};

// ---- Requests from the overlay and the control files; taken by the next pump.
void LobbyRequestHost(uint16_t port);
void LobbyRequestJoin(const char* text);
void LobbyRequestStartSession(void);
void LobbyRequestDisconnect(void);

// The lobby's copies, for the overlay's Online tab.
uint16_t LobbyGetPort(void);
const char* LobbyGetLastJoin(void);
int LobbyGetDelayAuto(void);
int LobbyGetDelay(void);
void LobbySetDelay(int automatic, int frames);
void LobbySetBattleType(int tag);
bool LobbySaveSettings(void);

// ---- Section "Online" of the settings file.
void SettingsLoadOnline(void);
bool SettingsReloadOnline(void);  // true when the settings file exists
bool SettingsSaveOnline(void);    // five keys; ShowStats is written by its setter
uint16_t SettingsGetPort(void);
int SettingsGetDelayAuto(void);
int SettingsGetDelay(void);
const char* SettingsGetLastJoin(void);
int SettingsGetDiag(void);
int SettingsGetShowStats(void);
void SettingsSetDelay(int automatic, int frames);
void SettingsSetDiag(int flag);
void SettingsSetLastJoin(const char* text);
void SettingsSetShowStats(int flag);

// ---- What online play tells the user.
constexpr int kNetplayStatusTextSize = 160;
constexpr int kNetplayMessageSize = 200;
constexpr int kNetplayHintSize = 240;
constexpr int kNetplayJoinCodeSize = 40;
constexpr int kNetplayNoteSize = 122;

struct NetplayStatus {
  int32_t state;  // LobbyState
  int32_t is_host;
  char status_text[kNetplayStatusTextSize];
  char last_message[kNetplayMessageSize];
  char hint[kNetplayHintSize];
  uint16_t port;  // the lobby port while Offline, else the bound port
  char own_join_code[kNetplayJoinCodeSize];
  char note[kNetplayNoteSize];
  float ping_ms;
  int32_t input_delay;
  int32_t delay_auto;
  int32_t match_battle_type;  // 0 Single, 1 Tag
  int32_t battle_type;
  uint32_t frame;
  float frames_ahead;
  int32_t waiting;
  int32_t desync;
};

void NetplayGetStatus(NetplayStatus* status);
// Duration 0: untimed (stays until replaced). Answers the expiry tick, 0 for untimed.
uint32_t NetplaySetBanner(const char* text, uint32_t duration_ms);
// The text the overlay draws now; false when there is none or the buffer is below 2.
bool NetplayGetBanner(char* out, int size);
void NetplayPostMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NetplayLogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Bounded formatting: the length written, or -1; callers store the final NUL themselves.
int NetplayFormat(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- The two identities two programs compare before they play together.
uint32_t NetplayGetBuildId(void);
uint64_t NetplayGetGameFilesHash(void);

// ---- The lockstep session, as the overlay's Testing section drives it.
enum SessionState : int {
  SESSION_OFF = 0,
  SESSION_ARMED = 1,
  SESSION_RUNNING = 2,
};
constexpr int kSessionPathSize = 260;
constexpr int kSessionStatusTextSize = 200;
constexpr uint32_t kSessionNoDivergence = 0xFFFFFFFFu;
constexpr uint32_t kReplayNameSize = 128;

struct SessionStatus {
  int32_t state;  // SessionState
  int32_t role;
  int32_t tag;
  uint32_t frame;
  uint64_t last_digest;
  uint32_t sessions_completed;
  char digest_path[kSessionPathSize];
  int32_t replaying;
  uint32_t replay_frames;
  uint32_t divergence_frame;
  char status_text[kSessionStatusTextSize];
};

// Role 0 is the host's path, 1 the joiner's.
int SessionArm(int armed, int role);
int SessionIsArmed(void);
void SessionSetMirror(int flag);
int SessionGetMirror(void);
void SessionSetRecordReplays(int flag);
int SessionGetRecordReplays(void);
void SessionGetStatus(SessionStatus* status);
void ReplayRequestLoad(const char* path);
// The replay files of the current folder, newest first.
int ReplayListFiles(char (*out)[kReplayNameSize], int max);

// ---- Guest RAM dumps and dirty-page counts, for desync hunting.
// At most 32 characters of the tag are kept (null: untagged); the next tick writes the dump.
void NetplayRequestDump(const char* tag);
const char* NetplayGetLastDumpPath(void);  // "" when none was written
int NetplayGetDirtyPagesEnabled(void);
void NetplaySetDirtyPagesEnabled(int flag);
const char* NetplayGetDirtyPagesText(void);  // the last count's line, "" before the first
