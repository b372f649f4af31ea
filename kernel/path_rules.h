// Console path rules: which host folder a console path names, what follows the
// prefix, and whether that rest stays inside its folder. Pure: builds natively.
#pragma once

#include <cstddef>
#include <cstdint>

enum XboxPathRoot : int32_t {
  XBOX_PATH_GAME = 0,        // disc drive: the game root
  XBOX_PATH_TITLE_DATA = 1,  // T: under the save root
  XBOX_PATH_USER_DATA = 2,   // U: under the save root
  XBOX_PATH_CACHE = 3,       // Z: under the save root
};

struct XboxPathMatch {
  XboxPathRoot root;
  size_t rest_offset;   // the text after the prefix
  size_t shown_offset;  // the path after any dropped "\??\", as logged
};

// Matches the prefix rows in their order, dropping "\??\" before a drive letter
// and trying again. False for a path no row names (shown_offset is still set).
bool xbox_MatchXboxPath(const char* path, XboxPathMatch* match);

// The folder under the save root for a save row ("TitleData", "TitleData_netplay",
// "UserData", "UserData_netplay", "Cache"); null for the game root.
const char* xbox_SaveSubfolder(XboxPathRoot root, bool redirect);

// True when no component of the relative path could leave the folder it is joined
// to: no component of only dots, none ending in a dot or a space (the host folds
// those into "." or ".."), no colon (a drive or a stream), and none whose name before
// the first dot is a device the host opens in any folder (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$, CLOCK$, any case). Both separators count.
bool xbox_PathRestStaysInside(const uint16_t* rest, size_t length);
