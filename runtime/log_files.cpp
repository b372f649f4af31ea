// Where stderr, the program's log, goes: the rotated "qrvne_log.txt", the null
// device, or wherever the caller already sent it; the kernel log follows the
// Logging setting.
#include <windows.h>

#include <cstdio>

#include "kernel/kernel.h"
#include "runtime/runtime.h"

namespace {

const char kLogName[] = "qrvne_log.txt";
const char kNullDevice[] = "NUL";
constexpr int32_t kKeptLogs = 5;
constexpr size_t kNameCapacity = 260;

struct LogState {
  int logging;
  bool redirect_permitted;  // stderr had no handle or was a console at start-up
};
LogState g_log = {1, false};

}  // namespace

void LogInit(void) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A character device that is no console (the null device a restarting parent leaves)
  // counts as no stderr at all, so a restarted program still logs.
  const bool absent = handle == nullptr || handle == INVALID_HANDLE_VALUE ||
                      (GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode));
  g_log.redirect_permitted = absent || GetConsoleMode(handle, &mode);
  g_log.logging = GetPrivateProfileIntA("General", "Logging", 1, SettingsIniPath()) != 0 ? 1 : 0;
  if (g_log.redirect_permitted && g_log.logging) LogRotate(kLogName, kKeptLogs);
  LogRedirectStderr();
}

void LogRedirectStderr(void) {
  if (g_log.redirect_permitted) {
    fflush(stderr);
    if (freopen(g_log.logging ? kLogName : kNullDevice, "w", stderr)) setvbuf(stderr, nullptr, _IONBF, 0);
  }
  xbox_KernelLogEnable(g_log.logging);
}

void LogRotate(const char* name, int32_t keep) {
  if (!name || keep < 1) return;
  char from[kNameCapacity];
  char to[kNameCapacity];
  LogNumberedName(to, sizeof(to), name, keep);
  DeleteFileA(to);
  for (int32_t n = keep - 1; n >= 1; --n) {
    LogNumberedName(from, sizeof(from), name, n);
    LogNumberedName(to, sizeof(to), name, n + 1);
    MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
  }
  LogNumberedName(to, sizeof(to), name, 1);
  MoveFileExA(name, to, MOVEFILE_REPLACE_EXISTING);
}

int LogGetEnabled(void) { return g_log.logging; }

void LogSetEnabled(int enabled) {
  const int flag = enabled ? 1 : 0;
  if (flag == g_log.logging) return;
  g_log.logging = flag;
  LogRedirectStderr();
}

int LogSaveSetting(void) {
  return WritePrivateProfileStringA("General", "Logging", g_log.logging ? "1" : "0", SettingsIniPath()) != 0;
}
