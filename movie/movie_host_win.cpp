// The movie player's host calls: the counter, file attributes and the loader thread.
#include <windows.h>

#include "movie/movie_player.h"

namespace {

DWORD WINAPI LoaderThreadEntry(LPVOID) {
  MovieLoaderThread();
  return 0;
}

}  // namespace

uint64_t MovieHostCounter(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

uint64_t MovieHostCounterFrequency(void) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<uint64_t>(frequency.QuadPart);
}

bool MovieHostFileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool MovieHostStartLoaderThread(void** handle) {
  HANDLE thread = CreateThread(nullptr, 0, LoaderThreadEntry, nullptr, 0, nullptr);
  *handle = thread;
  return thread != nullptr;
}

void MovieHostJoinThread(void* handle) {
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}
