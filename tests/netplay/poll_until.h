// Polling helper of the Windows-side netplay tests: runs `step` each millisecond
// until `done` holds or `limit_ms` has passed.
#pragma once

#include <windows.h>

template <typename Step, typename Done>
bool PollUntil(DWORD limit_ms, Step step, Done done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limit_ms) return false;
    step();
    Sleep(1);
  }
  return true;
}
