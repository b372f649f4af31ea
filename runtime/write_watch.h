// The write watch on one guest dword (QRVNE_WATCHVA): its part of the fault handler.
#pragma once

enum class WatchOutcome {
  kNotWatched,   // not the watch's exception: the handler's other cases decide
  kResolved,     // the watch took it; the thread goes on
  kStrayStep,    // a single step nobody asked for: reported as any other exception
};

// Runs first in the fault handler (Windows exception pointers).
WatchOutcome WriteWatchHandle(void* exception_pointers);
