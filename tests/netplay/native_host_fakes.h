// What the native tests' stand-ins for the Windows side of the hand-off and the
// diagnostics do and saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netplay/handoff.h"

struct HandoffHostFake {
  // HandoffCollectSaves adds these (name, bytes) to the record under the folder asked for.
  std::vector<std::pair<std::string, std::string>> saves;
  bool write_ok = true;
  std::vector<std::string> written;  // each file HandoffWriteFile wrote
  std::string file;                  // what HandoffReadFile finds; empty: no file
  bool deletable = true;
  bool session_saves_ok = true;
  int session_saves_calls = 0;
  int spawns = 0;
  unsigned long spawn_error = 2;
  int boot_passes = 0;
  int language = 1;
  int widescreen = 0;
  int online_boot_result = 1;
  int online_boot_joiner = -1;
  int online_boot_tag = -1;
  int (*boot_wait)(void) = nullptr;
  std::string exe_folder = ".";
  std::vector<uint32_t> dumps;  // frames of the dumps written
  std::vector<std::string> dump_tags;
};
extern HandoffHostFake g_handoff_fake;
