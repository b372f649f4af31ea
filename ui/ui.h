// The setup and overlay room's public interface: what other rooms may call.
#pragma once

#include <cstddef>
#include <cstdint>

bool SetupRequiredFilesPresent(const wchar_t* assets_folder);
bool SetupScreenRun(void* main_window, const wchar_t* assets_folder);
// Window procedures offered the main window's messages; nonzero when they took one.
intptr_t SetupWndProc(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t OverlayWndProc(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Draws the overlay into the back buffer during composition.
void OverlayRenderFrame(void);
// True once after the overlay changed the game's profile (the present hook saves it).
bool OverlayTakeProfileDirty(void);
// The advice for two players whose builds differ, from their release tags; always
// terminated within `size`.
void UpdateVersionAdvice(const char* own_tag, const char* peer_tag, char* out, size_t size);

// The files an installed game has; start-up and the installer check them all.
struct RequiredFile {
  const char* name;  // relative, forward slashes
  uint64_t size;     // exact
};
constexpr int kRequiredFileCount = 31;
extern const RequiredFile kRequiredFileTable[kRequiredFileCount];
