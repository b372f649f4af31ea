// The control files beside the executable: small text files, read and deleted, through
// which tests and developers drive online play without the overlay.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/session.h"

namespace {

// Turns small text files into calls on the lobby, the session and the diagnostic flags. Path joins
// a file name to the control folder, which is looked up once and then kept in g_folder.
// NetplayRunControlFile reads one command a line and hands its words to RunCommand, while
// NetplayReadBootFile reads all its lines before it starts a session. Files that carry orders are
// removed after reading so that they are not run again; NetplayControlFileExists leaves its file
// in place, which makes that file a switch.
constexpr int kFolderSize = 260;
constexpr int kControlLineSize = 200;  // 199 characters and the NUL
constexpr int kBootLineSize = 320;
constexpr char kControlFile[] = "netplay_ctl.on";
constexpr char kBootFile[] = "netplay_boot.on";

char g_folder[kFolderSize];
bool g_folder_known = false;

// No separator is put between folder and name, so the folder must end in one, or be empty, which
// makes the path relative to the current directory. False means the path was cut and must not be
// opened.
bool Path(const char* name, char* out, int size) {
  const int n = snprintf(out, static_cast<size_t>(size), "%s%s", NetplayControlFolder(), name);
  return n >= 0 && n < size;
}

// The files are opened in binary mode, so a line can end in CR LF. With neither present, strcspn
// lands on the NUL and nothing changes.
void CutLineEnd(char* line) { line[strcspn(line, "\r\n")] = 0; }

// Text without a leading number gives 0, so "mirror" with no argument acts as "mirror 0".
int Number(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

void LogLobbyStatus() {
  NetplayStatus s;
  NetplayGetStatus(&s);
  fprintf(stderr, "[netplay] lobby: state %d, %s, port %u, battle %d, code '%s' (%s), ping %.0f ms, delay %d | %s | %s | %s\n",
          s.state, s.is_host ? "host" : "joiner", s.port, s.battle_type, s.own_join_code, s.note, s.ping_ms,
          s.input_delay, s.status_text, s.last_message, s.hint);
  fflush(stderr);
}

// words counts the command too; missing words arrive as empty strings. "arm 1 joiner" calls
// SessionArm(1, 1), and another third word, or none, passes 0 as the side. An unknown command does
// nothing.
void RunCommand(const char* command, const char* argument, const char* third, int words) {
  if (strcmp(command, "arm") == 0) {
    SessionArm(Number(argument), strcmp(third, "joiner") == 0 ? 1 : 0);
  } else if (strcmp(command, "mirror") == 0) {
    SessionSetMirror(Number(argument));
  } else if (strcmp(command, "record") == 0) {
    SessionSetRecordReplays(Number(argument));
  } else if (strcmp(command, "replay") == 0) {
    if (words >= 2) ReplayRequestLoad(argument);
  } else if (strcmp(command, "screens") == 0) {
    // Off is -1 because 0 means no override, in which case netplay_screens.on decides.
    g_netplay_diag.screens_override = Number(argument) != 0 ? 1 : -1;
  } else if (strcmp(command, "p2neutral") == 0) {
    g_netplay_diag.p2neutral = Number(argument) != 0;
  } else if (strcmp(command, "host") == 0) {
    LobbyRequestHost(words >= 2 ? static_cast<uint16_t>(Number(argument)) : LobbyGetPort());
  } else if (strcmp(command, "join") == 0) {
    if (words >= 2) LobbyRequestJoin(argument);
  } else if (strcmp(command, "disconnect") == 0) {
    LobbyRequestDisconnect();
  } else if (strcmp(command, "start") == 0) {
    LobbyRequestStartSession();
  } else if (strcmp(command, "battle") == 0) {
    LobbySetBattleType(Number(argument));
  } else if (strcmp(command, "delay") == 0) {
    // "delay auto" passes true and 0, "delay 3" passes false and 3.
    LobbySetDelay(strcmp(argument, "auto") == 0, Number(argument));
  } else if (strcmp(command, "status") == 0) {
    LogLobbyStatus();
  }
}

}  // namespace

NetplayDiagFlags g_netplay_diag;

const char* NetplayControlFolder(void) {
  if (!g_folder_known) {
    // The host function leaves the buffer alone when it fails, so this empty string is what
    // remains. The folder counts as known even then and is not looked up again.
    g_folder[0] = 0;
    NetplayHostExecutableFolder(g_folder, sizeof(g_folder));
    g_folder[sizeof(g_folder) - 1] = 0;
    g_folder_known = true;
  }
  return g_folder;
}

// Null forgets the folder, so the next NetplayControlFolder call asks the host again.
void NetplaySetControlFolder(const char* folder) {
  if (!folder) {
    g_folder_known = false;
    return;
  }
  snprintf(g_folder, sizeof(g_folder), "%s", folder);
  g_folder_known = true;
}

int NetplayControlFileExists(const char* name) {
  char path[kFolderSize + 64];
  if (!name || !Path(name, path, sizeof(path))) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

int NetplayTakeControlFile(const char* name, char* out_line, int size) {
  char path[kFolderSize + 64];
  if (!name || !Path(name, path, sizeof(path))) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  // An empty file still counts as taken: the answer is 1 with an empty line.
  if (out_line && size > 0) {
    out_line[0] = 0;
    if (!fgets(out_line, size, f)) out_line[0] = 0;
    CutLineEnd(out_line);
  }
  fclose(f);
  remove(path);
  return 1;
}

void NetplayRunControlFile(void) {
  char path[kFolderSize + 64];
  if (!Path(kControlFile, path, sizeof(path))) return;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  char line[kControlLineSize];
  while (fgets(line, sizeof(line), f)) {
    // A line longer than the buffer goes on in the next read: its rest is dropped.
    if (!strchr(line, '\n') && !feof(f)) {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    CutLineEnd(line);
    char command[16] = {};
    char argument[160] = {};
    char third[16] = {};
    // Each width is one less than its array, which leaves room for the NUL. A blank line gives
    // EOF, hence the test for less than 1.
    const int words = sscanf(line, "%15s %159s %15s", command, argument, third);
    if (words < 1) continue;
    if (SettingsGetDiag()) {
      fprintf(stderr, "[netplay] ctl: %s %s %s\n", command, argument, third);
      fflush(stderr);
    }
    RunCommand(command, argument, third, words);
  }
  fclose(f);
  remove(path);
}

void NetplayReadBootFile(void) {
  char path[kFolderSize + 64];
  if (!Path(kBootFile, path, sizeof(path))) return;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  enum { NONE, RECORD, REPLAY } choice = NONE;
  uint32_t seed = 0;
  bool mirror = false;
  // Holds the longest join: 259 characters of folder, 279 of name and the NUL make 539 of 548
  // bytes.
  char replay[kFolderSize + 288] = {};
  char line[kBootLineSize];
  while (fgets(line, sizeof(line), f)) {
    CutLineEnd(line);
    char word[16] = {};
    char argument[280] = {};
    const int words = sscanf(line, "%15s %279s", word, argument);
    if (words < 1) continue;
    if (strcmp(word, "record") == 0 && words == 2) {
      // The last record or replay line wins. The seed is hexadecimal: "record 1F" gives 31.
      choice = RECORD;
      seed = static_cast<uint32_t>(strtoul(argument, nullptr, 16));
    } else if (strcmp(word, "replay") == 0 && words == 2) {
      choice = REPLAY;
      snprintf(replay, sizeof(replay), "%s%s", NetplayControlFolder(), argument);
    } else if (strcmp(word, "mirror") == 0) {
      mirror = true;
    }
  }
  fclose(f);
  remove(path);
  // A mirror line alone starts nothing and changes no setting.
  if (choice == NONE) return;
  SessionSetMirror(mirror);
  if (choice == RECORD) SessionSetRecordReplays(1);
  if (!SessionStartBoot(seed, choice == REPLAY ? replay : nullptr)) {
    fprintf(stderr, "[netplay] boot session NOT started (%s)\n", choice == REPLAY ? replay : "record");
    fflush(stderr);
  }
}
