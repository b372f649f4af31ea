// Stand-in for online play's settings until they are built: only the ping display's
// flag, which the overlay's F9 flips, read from and written to [Online] `ShowStats`.
#include <windows.h>

#include "netplay/netplay.h"
#include "runtime/runtime.h"

namespace {
int g_show_stats = -1;  // -1 until read from the file
}

int SettingsGetShowStats(void) {
  if (g_show_stats < 0) g_show_stats = GetPrivateProfileIntA("Online", "ShowStats", 0, SettingsIniPath()) != 0;
  return g_show_stats;
}

void SettingsSetShowStats(int flag) {
  g_show_stats = flag != 0;
  WritePrivateProfileStringA("Online", "ShowStats", g_show_stats ? "1" : "0", SettingsIniPath());
}
