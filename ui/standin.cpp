// Stand-in for the installer until the setup screen is built: the game counts as
// installed when "QRVN.xbe" is in the assets folder; the setup screen cannot run.
// The version advice until the update checker lands: one text for every pair of tags.
#include <windows.h>

#include <cstdio>

#include "ui/ui.h"

bool SetupRequiredFilesPresent(const wchar_t* assets_folder) {
  wchar_t path[MAX_PATH];
  if (_snwprintf(path, MAX_PATH, L"%ls\\QRVN.xbe", assets_folder) < 0) return false;
  path[MAX_PATH - 1] = 0;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetupScreenRun(void*, const wchar_t*) { return false; }

intptr_t SetupWndProc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }
intptr_t OverlayWndProc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

bool OverlayTakeProfileDirty(void) { return false; }

void UpdateVersionAdvice(const char*, const char*, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", "Both of you should use the newest netplay release from the GitHub Releases page.");
}
