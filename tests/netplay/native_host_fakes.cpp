// What the Windows side supplies to online play, for the native tests: no Winsock, no
// STUN host, UPnP requests only counted, and a version advice that names its tags.
#include <cstdio>

#include "netplay/lobby.h"
#include "ui/ui.h"

// There is no Windows table to hand out here, so tests that need sockets install the recording one
// from netplay_fakes.
const NetSocketOps* NetplayWinsockOps(void) { return nullptr; }
const StunHostOps* NetplayWinStunOps(void) { return nullptr; }
const MatchWaitOps* NetplayWinMatchWaitOps(void) { return nullptr; }
void NetplayHostExecutableFolder(char* out, int size) {
  if (out && size > 0) out[0] = 0;
}
void NetplayUpnpRequestMapping(uint16_t) {}
void NetplayUpnpStop(void) {}
void NetplayUpnpStopAndWait(void) {}
void NetplayUpnpGetStatus(UpnpStatus* out) { *out = {}; }

// A null tag prints as nothing, and snprintf cuts the text to fit and still terminates it.
void UpdateVersionAdvice(const char* own_tag, const char* peer_tag, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "advice(%s,%s)", own_tag ? own_tag : "", peer_tag ? peer_tag : "");
}

// Fixed values, so hashes and refusal texts come out the same on each run.
uint32_t NetplayGetBuildId(void) { return 0x1234ABCD; }
uint64_t NetplayGetGameFilesHash(void) { return 0x0123456789ABCDEFull; }

// ---- The hand-off's and the diagnostics' host side.
#include <cstring>

#include "kernel/kernel.h"
#include "netplay/diag.h"
#include "runtime/runtime.h"
#include "tests/netplay/native_host_fakes.h"

HandoffHostFake g_handoff_fake;
char g_pending_screenshot_path[SCREENSHOT_PATH_CAPACITY];

bool HandoffCollectSaves(HandoffRecord* record, const char* folder_name) {
  bool ok = true;
  // The slash belongs to the prefix, so that asking for folder "A" does not also pick up a save
  // named "AB/x".
  const std::string prefix = std::string(folder_name) + "/";
  for (const auto& save : g_handoff_fake.saves) {
    if (save.first.compare(0, prefix.size(), prefix) != 0) continue;
    // HandoffAddFile stands before `&& ok` so that it still runs after an earlier failure. One
    // refused save makes the result false but does not keep the later ones out.
    ok = HandoffAddFile(record, save.first.c_str(), save.second.data(), static_cast<uint32_t>(save.second.size())) &&
         ok;
  }
  return ok;
}
// snprintf returns the length the whole name needs, so a buffer too small to hold it and its
// terminator gives false.
bool HandoffFilePath(char* out, int size) { return snprintf(out, size, "%s", kHandoffFileName) < size; }
bool HandoffWriteFile(const HandoffRecord* record) {
  if (!g_handoff_fake.write_ok) return false;
  // The first call has no buffer and only measures; the second fills a string of exactly that
  // size.
  std::string bytes(HandoffSerialize(record, nullptr, 0), '\0');
  HandoffSerialize(record, reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()));
  g_handoff_fake.written.push_back(bytes);
  return true;
}
// Returns 1 with the bytes, 0 when there is no file, and -1 when there is one that cannot be
// deleted. In the last two cases the outputs stay null and zero. The buffer comes from malloc and
// nothing here keeps it, so it belongs to the caller.
int HandoffReadFile(uint8_t** out_bytes, uint32_t* out_size) {
  *out_bytes = nullptr;
  *out_size = 0;
  if (g_handoff_fake.file.empty()) return 0;
  if (!g_handoff_fake.deletable) return -1;
  *out_size = static_cast<uint32_t>(g_handoff_fake.file.size());
  *out_bytes = static_cast<uint8_t*>(malloc(*out_size));
  memcpy(*out_bytes, g_handoff_fake.file.data(), *out_size);
  // Reading takes the file away, so a second read finds none and returns 0.
  g_handoff_fake.file.clear();
  return 1;
}
bool HandoffWriteSessionSaves(const HandoffRecord*) {
  ++g_handoff_fake.session_saves_calls;
  return g_handoff_fake.session_saves_ok;
}
// Starts nothing: the attempt is counted and the error the test chose goes back to the caller.
unsigned long HandoffSpawnProgram(void) {
  ++g_handoff_fake.spawns;
  return g_handoff_fake.spawn_error;
}
void HandoffBootWaitPass(void) { ++g_handoff_fake.boot_passes; }

int SettingsGetSystemLanguage(void) { return g_handoff_fake.language; }
void SettingsSetSystemLanguage(int n) { g_handoff_fake.language = n; }
void SettingsSetWidescreen(int flag) { g_handoff_fake.widescreen = flag; }
uint32_t SettingsVideoFlags(void) { return g_handoff_fake.widescreen ? 0x10000u : 0u; }
void xbox_SetGuestProtectObserver(GuestProtectObserver) {}
float HostGetFps(void) { return 60.0f; }

const char* NetplayDumpFolder(void) { return g_handoff_fake.exe_folder.c_str(); }
bool NetplayHostRangeReadable(const void*, uint32_t) { return true; }
// The buffer must have room for kDumpGuestEnd bytes, all of which are zeroed.
void NetplaySnapshotGuestRam(uint8_t* buffer) { memset(buffer, 0, kDumpGuestEnd); }
// Frames and tags are added in pairs, so the same index in both lists describes one dump.
void NetplayWriteMemoryDump(const uint8_t*, uint32_t frame, const char* tag) {
  g_handoff_fake.dumps.push_back(frame);
  g_handoff_fake.dump_tags.push_back(tag ? tag : "");
}
void NetplayLocalClock(unsigned* hour, unsigned* minute, unsigned* second) {
  *hour = 12;
  *minute = 34;
  *second = 56;
}


// The [Online] section, held in memory.
namespace {
uint16_t g_port = 7000;
int g_delay_auto = 1;
int g_delay = 2;
char g_last_join[128];
}  // namespace
bool SettingsReloadOnline(void) { return false; }
bool SettingsSaveOnline(void) { return true; }
uint16_t SettingsGetPort(void) { return g_port; }
int SettingsGetDelayAuto(void) { return g_delay_auto; }
int SettingsGetDelay(void) { return g_delay; }
const char* SettingsGetLastJoin(void) { return g_last_join; }
// Switching to automatic leaves the stored number alone, so it is still there when automatic is
// turned off. An explicit delay is held to 1 through 8: 0 becomes 1 and 12 becomes 8.
void SettingsSetDelay(int automatic, int frames) {
  g_delay_auto = automatic != 0;
  if (!automatic) g_delay = frames < 1 ? 1 : frames > 8 ? 8 : frames;
}
// Null clears the text, and anything beyond 127 characters is cut off.
void SettingsSetLastJoin(const char* text) { snprintf(g_last_join, sizeof(g_last_join), "%s", text ? text : ""); }
