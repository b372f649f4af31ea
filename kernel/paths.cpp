// The game root and the save root behind the console's drives, the translation of
// console paths into host paths, and the online-play switch onto copies of the save
// folders.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "kernel/kernel.h"
#include "kernel/kernel_log.h"
#include "kernel/path_rules.h"

namespace {

constexpr uint32_t ROOT_CAPACITY = MAX_PATH;  // characters with the NUL
constexpr uint32_t HOST_PATH_CAPACITY = MAX_PATH;
// One UTF-16 unit takes at most three bytes in UTF-8.
constexpr uint32_t LOG_TEXT_CAPACITY = 3 * MAX_PATH;
constexpr uint32_t FAILURE_TEXT_CAPACITY = 128;
constexpr wchar_t DEFAULT_GAME_FOLDER[] = L"\\assets";
constexpr wchar_t APP_DATA_FOLDER[] = L"\\Quorvane";
constexpr wchar_t FALLBACK_SAVE_FOLDER[] = L"\\SaveData";

struct PathState {
  wchar_t game_root[ROOT_CAPACITY];
  wchar_t save_root[ROOT_CAPACITY];
  // Also set by a failed attempt, so the lazy start-up does not run again after one.
  bool initialised;
  bool failed;  // the roots could not be formed: every translation is refused
  char failure[FAILURE_TEXT_CAPACITY];
};
PathState g_paths;
std::atomic<uint32_t> g_redirect{0};

// Appends text to a NUL-terminated buffer; false (buffer untouched) when it would not fit.
bool Append(wchar_t* out, uint32_t capacity, const wchar_t* text) {
  const size_t have = wcslen(out), add = wcslen(text);
  // The NUL is counted: with capacity 260, 250 characters accept 9 more and refuse 10.
  if (have + add + 1 > capacity) return false;
  wmemcpy(out + have, text, add + 1);
  return true;
}

bool FromUtf8(const char* text, wchar_t* out, uint32_t capacity) {
  // The length of -1 converts the NUL too. The flag makes malformed bytes an error; without it
  // they would be replaced and could name a different folder.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(capacity)) > 0;
}

// A wide text as UTF-8 for the log; cut when it does not fit.
const char* ForLog(const wchar_t* text, char* out, uint32_t capacity) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr) <= 0) out[0] = 0;
  out[capacity - 1] = 0;
  return out;
}

// The current folder followed by a subfolder; false when it does not fit.
bool CurrentFolderPlus(const wchar_t* folder, wchar_t* out) {
  const DWORD n = GetCurrentDirectoryW(ROOT_CAPACITY, out);
  // When the buffer is too small the call answers the size it needs, so a large answer means the
  // text was not delivered.
  if (n == 0 || n >= ROOT_CAPACITY) {
    out[0] = 0;
    return false;
  }
  return Append(out, ROOT_CAPACITY, folder);
}

void DropTrailingBackslash(wchar_t* root) {
  const size_t n = wcslen(root);
  // The joins add their own separator. A root of just "\" becomes empty here, which the emptiness
  // tests in xbox_PathInit then catch.
  if (n && root[n - 1] == L'\\') root[n - 1] = 0;
}

void EnsureInitialised() {
  if (!g_paths.initialised) xbox_PathInit(nullptr, nullptr);
}

bool AppendSaveFolder(wchar_t* out, uint32_t capacity, const char* subfolder) {
  if (g_paths.save_root[0] == 0) return false;  // never a folder at the drive's root
  wchar_t wide[ROOT_CAPACITY];
  if (!FromUtf8(subfolder, wide, ROOT_CAPACITY)) return false;
  // A failure part way leaves the earlier pieces in out, so callers must discard it. The buffer
  // must hold a terminated string on entry.
  return Append(out, capacity, g_paths.save_root) && Append(out, capacity, L"\\") && Append(out, capacity, wide);
}

void WarnUnrecognised(const char* shown) {
  xbox_KernelLog(KERNEL_LOG_WARN, "PATH", "Unrecognized Xbox path: %s", shown);
}

}  // namespace

bool xbox_PathInit(const char* game_folder_utf8, const char* save_folder_utf8) {
  PathState& s = g_paths;
  // An empty variable is a variable left unset; anything else is taken as given or refused.
  if (save_folder_utf8 && save_folder_utf8[0] == 0) save_folder_utf8 = nullptr;
  s.game_root[0] = 0;
  const char* failure = nullptr;
  if (game_folder_utf8) {
    if (!FromUtf8(game_folder_utf8, s.game_root, ROOT_CAPACITY)) failure = "the game folder is too long or not UTF-8";
  } else if (!CurrentFolderPlus(DEFAULT_GAME_FOLDER, s.game_root)) {
    failure = "the current folder is too long for the game folder \\assets";
  }
  s.save_root[0] = 0;
  if (save_folder_utf8) {
    // A failure here replaces one from the game folder, so when both fail the save folder's reason
    // is the one kept.
    if (!FromUtf8(save_folder_utf8, s.save_root, ROOT_CAPACITY)) failure = "QRVNE_SAVE_DIR is too long or not UTF-8";
  } else {
    wchar_t app_data[MAX_PATH];
    // The current folder is used only when the shell cannot name the application-data folder. A
    // name that is too long counts as a failure, not as a reason to fall back.
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data))) {
      if (!Append(s.save_root, ROOT_CAPACITY, app_data) || !Append(s.save_root, ROOT_CAPACITY, APP_DATA_FOLDER)) {
        failure = "the application-data folder is too long for the save folder \\Quorvane";
      }
    } else if (!CurrentFolderPlus(FALLBACK_SAVE_FOLDER, s.save_root)) {
      failure = "the current folder is too long for the save folder \\SaveData";
    }
  }
  // Must come before the emptiness tests, because it can empty a root.
  DropTrailingBackslash(s.game_root);
  DropTrailingBackslash(s.save_root);
  if (!failure && s.game_root[0] == 0) failure = "the game folder is empty";
  if (!failure && s.save_root[0] == 0) failure = "QRVNE_SAVE_DIR names no folder";
  // Set before the failure branch. Otherwise the next translation would run the start-up with
  // default folders in place of the ones refused.
  s.initialised = true;
  if (failure) {
    // No root stands in for another: every translation is refused from here on.
    s.game_root[0] = 0;
    s.save_root[0] = 0;
    s.failed = true;
    xbox_KernelLog(KERNEL_LOG_ERROR, "PATH", "Path init failed: %s", failure);
    snprintf(s.failure, sizeof(s.failure), "%s", failure);
    return false;
  }
  s.failed = false;
  s.failure[0] = 0;
  char game[LOG_TEXT_CAPACITY], save[LOG_TEXT_CAPACITY];
  xbox_KernelLog(KERNEL_LOG_INFO, "PATH", "Path init: game=%s, save=%s", ForLog(s.game_root, game, sizeof(game)),
                 ForLog(s.save_root, save, sizeof(save)));
  return true;
}

// The text lives in the shared state and changes with the next xbox_PathInit.
const char* xbox_PathInitFailure(void) { return g_paths.failed ? g_paths.failure : nullptr; }

// Does not start the folders itself: the text is empty before xbox_PathInit has run and after it
// failed.
const wchar_t* xbox_GameRoot(void) { return g_paths.game_root; }

const wchar_t* xbox_SaveRoot(void) {
  EnsureInitialised();
  return g_paths.save_root;
}

// Turns "T:\slot1/a.dat" into the save root plus "\TitleData\slot1\a.dat", or
// "\TitleData_netplay\slot1\a.dat" while the redirect is on. The output is written only on
// success.
bool xbox_TranslatePath(const char* console_path, wchar_t* out, uint32_t capacity) {
  if (!console_path || !out || capacity == 0) return false;
  EnsureInitialised();
  if (g_paths.failed) {
    xbox_KernelLog(KERNEL_LOG_WARN, "PATH", "No host folder for Xbox path: %s", console_path);
    return false;
  }
  XboxPathMatch match;
  if (!xbox_MatchXboxPath(console_path, &match)) {
    WarnUnrecognised(console_path + match.shown_offset);
    return false;
  }
  wchar_t rest[HOST_PATH_CAPACITY];
  const char* rest_text = console_path + match.rest_offset;
  if (MultiByteToWideChar(CP_ACP, 0, rest_text, -1, rest, static_cast<int>(HOST_PATH_CAPACITY)) <= 0) {
    xbox_KernelLog(KERNEL_LOG_WARN, "PATH", "Xbox path too long: %s", console_path + match.shown_offset);
    return false;
  }
  // The host path is built with backslashes only.
  for (wchar_t* p = rest; *p; ++p) {
    if (*p == L'/') *p = L'\\';
  }
  static_assert(sizeof(wchar_t) == sizeof(uint16_t), "host wide text is UTF-16");
  // Checked after the conversion, on the very characters the host will receive.
  if (!xbox_PathRestStaysInside(reinterpret_cast<const uint16_t*>(rest), wcslen(rest))) {
    WarnUnrecognised(console_path + match.shown_offset);
    return false;
  }
  // A larger caller buffer does not lift the 260-character limit, which includes the NUL.
  const uint32_t limit = capacity < HOST_PATH_CAPACITY ? capacity : HOST_PATH_CAPACITY;
  // Built aside so that a join that runs out of room leaves the caller's buffer untouched.
  wchar_t formed[HOST_PATH_CAPACITY] = {};
  const char* subfolder = xbox_SaveSubfolder(match.root, g_redirect.load() != 0);
  const bool fits =
      (subfolder ? AppendSaveFolder(formed, limit, subfolder) : Append(formed, limit, g_paths.game_root)) &&
      Append(formed, limit, L"\\") && Append(formed, limit, rest);
  if (!fits) {
    xbox_KernelLog(KERNEL_LOG_WARN, "PATH", "Xbox path too long: %s", console_path + match.shown_offset);
    return false;
  }
  wmemcpy(out, formed, wcslen(formed) + 1);
  if (subfolder) {
    wchar_t folder[HOST_PATH_CAPACITY] = {};
    // CreateDirectoryW makes a single level, so the root must come before its subfolder. A folder
    // that already exists just makes the call fail, which is ignored.
    CreateDirectoryW(g_paths.save_root, nullptr);
    if (AppendSaveFolder(folder, HOST_PATH_CAPACITY, subfolder)) CreateDirectoryW(folder, nullptr);
  }
  return true;
}

// Merges one tree into another: files of the same name are overwritten, and files found only in
// the target remain. Entries that cannot be copied are passed over and the rest go on.
void xbox_CopyTree(const wchar_t* from, const wchar_t* to) {
  if (!from || !to) return;
  CreateDirectoryW(to, nullptr);
  wchar_t pattern[HOST_PATH_CAPACITY] = {};
  if (!Append(pattern, HOST_PATH_CAPACITY, from) || !Append(pattern, HOST_PATH_CAPACITY, L"\\*")) return;
  // On the heap: the recursion may run on a guest fiber's small host stack.
  WIN32_FIND_DATAW* found = static_cast<WIN32_FIND_DATAW*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WIN32_FIND_DATAW)));
  if (!found) return;
  HANDLE search = FindFirstFileW(pattern, found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t* name = found->cFileName;
      // In this loop continue still runs FindNextFileW, so skipping an entry moves on to the next.
      if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
      // A link or junction is not followed: its target may lie outside the tree.
      if (found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      wchar_t source[HOST_PATH_CAPACITY] = {}, target[HOST_PATH_CAPACITY] = {};
      if (!Append(source, HOST_PATH_CAPACITY, from) || !Append(source, HOST_PATH_CAPACITY, L"\\") ||
          !Append(source, HOST_PATH_CAPACITY, name) || !Append(target, HOST_PATH_CAPACITY, to) ||
          !Append(target, HOST_PATH_CAPACITY, L"\\") || !Append(target, HOST_PATH_CAPACITY, name)) {
        // A joined path that would not fit skips this entry alone.
        continue;
      }
      if (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        xbox_CopyTree(source, target);
      } else {
        // FALSE allows an existing target to be overwritten.
        CopyFileW(source, target, FALSE);
      }
    } while (FindNextFileW(search, found));
    FindClose(search);
  }
  HeapFree(GetProcessHeap(), 0, found);
}

void xbox_SetTitleDataRedirect(int flag) {
  EnsureInitialised();
  if (flag && !g_paths.failed) {
    CreateDirectoryW(g_paths.save_root, nullptr);
    // The cache is left out because its folder has the same name in both modes.
    for (XboxPathRoot root : {XBOX_PATH_TITLE_DATA, XBOX_PATH_USER_DATA}) {
      wchar_t from[HOST_PATH_CAPACITY] = {}, to[HOST_PATH_CAPACITY] = {};
      if (AppendSaveFolder(from, HOST_PATH_CAPACITY, xbox_SaveSubfolder(root, false)) &&
          AppendSaveFolder(to, HOST_PATH_CAPACITY, xbox_SaveSubfolder(root, true))) {
        xbox_CopyTree(from, to);
      }
    }
  }
  // Switched after the copying, so translations keep naming the original folders until the twins
  // are filled. After a failed start-up the flag still changes, but translations are refused
  // either way.
  g_redirect.exchange(flag != 0 ? 1u : 0u);
  xbox_KernelLog(KERNEL_LOG_INFO, "PATH", "TitleData redirect %s", flag ? "ON" : "OFF");
}
