// A small program around the real lobby, for the two-process test: "lobby_driver host
// <folder>" hosts and writes its code to <folder>\code.txt; "lobby_driver join <folder>"
// joins with that code. Each writes what it saw to <folder>\<role>.txt and ends with 0
// when every step held.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/lobby.h"
#include "netplay/netplay_win.h"
#include "tests/netplay/poll_until.h"

namespace {

constexpr DWORD kStepMs = 5;
constexpr DWORD kLongWaitMs = 15000;
// Tighter than kLongWaitMs, so a slow join is told apart from a dead one: a connection after 1200
// ms ends the wait, has its time written, and then fails this limit.
constexpr DWORD kConnectLimitMs = 1000;

// Both globals are set in main before a role runs. Being globals, they can be used by the
// captureless lambdas and by Fail.
std::string g_folder;
FILE* g_out = nullptr;

// Waits must go through here and not through a bare Sleep, because NetplayPump is what takes the
// requests and moves the lobby on. False means the limit passed first.
template <typename F>
bool PumpUntil(F done, DWORD limit_ms) {
  return PollUntil(limit_ms, [] { NetplayPump(); Sleep(kStepMs - 1); }, done);  // a pump each kStepMs
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes under another name and then renames, because the other process polls for the final name
// and would otherwise see an empty or half-written file.
void WriteText(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  if (FILE* f = fopen(part.c_str(), "wb")) {
    fputs(text.c_str(), f);
    fclose(f);
    MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

// A missing file reads as empty text, which Join takes as "the host has not written its code yet".
std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

int Fail(const char* step) {
  fprintf(g_out, "FAILED %s (state %d, message \"%s\")\n", step, g_lobby.state, g_lobby.last_message);
  return 1;
}

// The two processes meet through files as well as datagrams: code.txt lets the joiner start,
// joiner_ready.txt lets the host break the connection, and joiner_done.txt lets it end. A file's
// presence is the signal, so the folder must not hold any of them from an earlier run.
int Host() {
  LobbyRequestHost(kLobbyFirstPort);
  if (!PumpUntil([] { return g_lobby.state == LOBBY_HOSTING; }, kLongWaitMs)) return Fail("hosting");
  NetplayStatus status;
  NetplayGetStatus(&status);
  fprintf(g_out, "hosting on %u code %s\n", g_lobby.bound_port, status.own_join_code);
  if (strlen(status.own_join_code) != 6) return Fail("a 6-character code");
  WriteText(g_folder + "\\code.txt", status.own_join_code);
  if (!PumpUntil([] { return g_lobby.state == LOBBY_CONNECTED; }, kLongWaitMs)) return Fail("connected");
  if (!PumpUntil([] { return g_lobby.rtt_samples > 0; }, kLongWaitMs)) return Fail("a ping");
  fprintf(g_out, "connected ping %.0f\n", g_lobby.rtt_ms);
  // Without this wait the host could drop the connection while the joiner still waits for its
  // first ping sample.
  if (!PumpUntil([] { return Exists(g_folder + "\\joiner_ready.txt"); }, kLongWaitMs)) return Fail("joiner ready");
  // Hosting anew while connected tells the peer first.
  LobbyRequestHost(kLobbyFirstPort);
  // A single pump, not a wait: the request must be carried out within the pump that takes it.
  NetplayPump();
  if (g_lobby.state != LOBBY_HOSTING || g_lobby.connected) return Fail("hosting again");
  fprintf(g_out, "hosting again\n");
  if (!PumpUntil([] { return Exists(g_folder + "\\joiner_done.txt"); }, kLongWaitMs)) return Fail("joiner done");
  fprintf(g_out, "passed\n");
  return 0;
}

int Join() {
  const std::string code_path = g_folder + "\\code.txt";
  std::string code;
  // The lambda stores what it read, so the text that ended the wait is the text joined with.
  if (!PumpUntil([&] { return !(code = ReadText(code_path)).empty(); }, kLongWaitMs)) return Fail("the host's code");
  fprintf(g_out, "joining with \"%s\"\n", code.c_str());
  // Taken after the code has arrived, so the time spent waiting for the host does not count
  // against the limit.
  const DWORD start = GetTickCount();
  LobbyRequestJoin(code.c_str());
  if (!PumpUntil([] { return g_lobby.state == LOBBY_CONNECTED; }, kLongWaitMs)) return Fail("connected");
  const DWORD took = GetTickCount() - start;
  fprintf(g_out, "connected after %lu ms\n", static_cast<unsigned long>(took));
  if (took > kConnectLimitMs) return Fail("connected within a second");
  if (!PumpUntil([] { return g_lobby.rtt_samples > 0; }, kLongWaitMs)) return Fail("a ping");
  fprintf(g_out, "ping %.0f\n", g_lobby.rtt_ms);
  WriteText(g_folder + "\\joiner_ready.txt", "ready");
  if (!PumpUntil([] { return g_lobby.state == LOBBY_OFFLINE; }, kLongWaitMs)) return Fail("offline");
  fprintf(g_out, "offline: %s\n", g_lobby.last_message);
  // Written before the message is checked, so a wrong message fails the joiner alone and does not
  // leave the host waiting 15 s.
  WriteText(g_folder + "\\joiner_done.txt", "done");
  if (strcmp(g_lobby.last_message, "The other player disconnected.") != 0) return Fail("the host's Leave");
  fprintf(g_out, "passed\n");
  return 0;
}

}  // namespace

// Exit codes: 0 passed, 1 a step failed, 2 too few arguments, 3 the result file could not be
// opened.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  g_folder = argv[2];
  g_out = fopen((g_folder + "\\" + role + ".txt").c_str(), "w");
  if (!g_out) return 3;
  // Unbuffered, so the steps written so far survive if the process is killed.
  setvbuf(g_out, nullptr, _IONBF, 0);
  // One settings file per role, since both processes share the folder. It must be named before
  // NetplayStartup, which loads the settings.
  NetplayUseSettingsFile((g_folder + "\\" + role + "_settings.ini").c_str());
  NetplayStartup();
  const int result = role == "host" ? Host() : Join();
  NetplayShutdown();
  fclose(g_out);
  return result;
}
