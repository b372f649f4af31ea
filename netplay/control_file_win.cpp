// The executable's folder, where the control files lie.
#include <windows.h>

#include <cstring>

#include "netplay/lobby.h"

// Writes the executable's folder, closing backslash included, because names are appended directly;
// on failure, truncation or a short buffer, out stays untouched.
void NetplayHostExecutableFolder(char* out, int size) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (length == 0 || length >= sizeof(path) || size <= 0) return;
  char* slash = strrchr(path, '\\');
  if (!slash) return;
  slash[1] = 0;
  if (strlen(path) < static_cast<size_t>(size)) strcpy(out, path);
}
