// The setup screen's process-wide state: the main thread's, except the worker's
// progress record (installer.h gives its rules). Private to the room and its tests.
#pragma once

#include <cstdint>

#include "ui/installer.h"

constexpr int kSetupImagePathCapacity = 260;
constexpr int kSetupImagePathUtf8Capacity = 780;
constexpr int kSetupMessageCapacity = 512;

enum SetupScreenStage : int32_t { kSetupIdle = 0, kSetupWorking = 1, kSetupInstalled = 2 };

struct SetupScreen {
  int32_t stage;
  int32_t active;  // while SetupScreenRun runs
  void* window;
  const wchar_t* assets_folder;
  wchar_t image_path[kSetupImagePathCapacity];
  char image_path_utf8[kSetupImagePathUtf8Capacity];
  char error[kSetupMessageCapacity];
  void* worker;
  bool worker_result;
  char worker_message[kSetupMessageCapacity];
  InstallProgress progress;
};

extern SetupScreen g_setup_screen;

// Takes a chosen or dropped image: its path in both forms, and the error cleared.
void SetupChooseImage(const wchar_t* path);
