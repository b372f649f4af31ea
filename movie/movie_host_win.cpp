// The movie player's host calls: the counter, file attributes, threads and the ring's
// lock and condition.
#include <windows.h>

#include "movie/movie_player.h"

namespace {

// One lock and one condition serve the whole process, so they may be set up again only while no
// thread holds or waits on them.
SRWLOCK g_ring_lock;
CONDITION_VARIABLE g_ring_condition;

// CreateThread needs this signature, so the plain procedure travels as the thread's parameter and
// is called from here.
DWORD WINAPI ThreadEntry(LPVOID procedure) {
  reinterpret_cast<void (*)(void)>(procedure)();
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

bool MovieHostStartThread(void (*procedure)(void), void** handle) {
  // A failed start also stores null in *handle; MovieStartLoader then runs the loader on the
  // calling thread.
  HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, reinterpret_cast<LPVOID>(procedure), 0, nullptr);
  *handle = thread;
  return thread != nullptr;
}

void MovieHostJoinThread(void* handle) {
  WaitForSingleObject(handle, INFINITE);
  // The handle is dead after this, so a caller must forget it, as MovieWaitLoader does.
  CloseHandle(handle);
}

void MovieHostSleepMs(uint32_t ms) { Sleep(ms); }

bool MovieHostRingLockInit(void) {
  InitializeSRWLock(&g_ring_lock);
  InitializeConditionVariable(&g_ring_condition);
  return true;
}

void MovieHostRingLock(bool exclusive) {
  if (exclusive) {
    AcquireSRWLockExclusive(&g_ring_lock);
  } else {
    AcquireSRWLockShared(&g_ring_lock);
  }
}

// The flag must match the one given to MovieHostRingLock, since each mode has its own release
// call.
void MovieHostRingUnlock(bool exclusive) {
  if (exclusive) {
    ReleaseSRWLockExclusive(&g_ring_lock);
  } else {
    ReleaseSRWLockShared(&g_ring_lock);
  }
}

// Flags of 0 mean the lock is held exclusively. It is released during the sleep and held again on
// return; wakes can be spurious, so callers must test their condition again.
void MovieHostRingWait(void) { SleepConditionVariableSRW(&g_ring_condition, &g_ring_lock, INFINITE, 0); }

void MovieHostRingWakeAll(void) { WakeAllConditionVariable(&g_ring_condition); }
