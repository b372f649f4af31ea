// Names of the kept logs: the number goes before the file name's extension.
#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

void LogNumberedName(char* out, size_t size, const char* name, int32_t number) {
  if (!out || size == 0) return;
  const char* dot = strrchr(name, '.');
  const char* backslash = strrchr(name, '\\');
  const char* slash = strrchr(name, '/');
  // A dot inside a folder name is not the file's extension.
  const bool extension = dot && (!backslash || dot > backslash) && (!slash || dot > slash);
  if (extension) {
    snprintf(out, size, "%.*s.%d%s", static_cast<int>(dot - name), name, number, dot);
  } else {
    snprintf(out, size, "%s.%d", name, number);
  }
}
