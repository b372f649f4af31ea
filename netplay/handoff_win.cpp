// The hand-off's host side: the saves it carries, the file beside the executable, the
// session save folders, and the restart of the program.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "kernel/kernel.h"
#include "netplay/diag.h"
#include "netplay/handoff.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

namespace {

// Moves saves between disk and hand-off record, keeps the record's file beside the executable and
// replaces the running process. Collecting reads the player's own folders under the save root,
// while writing goes to separate netplay folders that are emptied first, so the host's saves do
// not overwrite the player's. The hand-off file is deleted as it is read, which limits it to one
// start. Folder listing goes through ForEachEntry, which passes over names beginning with a dot.
constexpr int kPathSize = 1024;
constexpr int kWideName = 260;
constexpr DWORD kBootWaitSleepMs = 2;
constexpr char kLogName[] = "qrvne_log.txt";
const wchar_t* const kSessionFolders[] = {L"UserData_netplay", L"TitleData_netplay"};
const char* const kSessionPrefixes[] = {"UserData/", "TitleData/"};

bool Join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
  // out must hold kPathSize characters. swprintf answers a negative number when the text does not
  // fit, so a cut path is refused.
  const int n = swprintf(out, kPathSize, L"%ls\\%ls", folder, name);
  return n > 0 && n < kPathSize;
}

bool SkippedName(const wchar_t* name) { return name[0] == L'.'; }

bool IsFolder(const WIN32_FIND_DATAW& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const WIN32_FIND_DATAW& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The narrow entry name "a/b" or "a/b/c"; false when it does not fit 95 characters.
bool EntryName(char* out, const char* folder, const wchar_t* sub, const wchar_t* file) {
  // Room for four times the entry limit; a longer part fails the conversion, and a joined name
  // over 95 characters is caught by the final length check.
  char a[kHandoffNameSize * 4] = {};
  char b[kHandoffNameSize * 4] = {};
  if (!WideCharToMultiByte(CP_UTF8, 0, file, -1, b, sizeof(b), nullptr, nullptr)) return false;
  if (sub && !WideCharToMultiByte(CP_UTF8, 0, sub, -1, a, sizeof(a), nullptr, nullptr)) return false;
  const int n = sub ? snprintf(out, kHandoffNameSize, "%s/%s/%s", folder, a, b)
                    : snprintf(out, kHandoffNameSize, "%s/%s", folder, b);
  return n > 0 && n < kHandoffNameSize;
}

// Hands every entry of `folder` not beginning with '.' to `visit`; false when it cannot be listed.
template <typename Visit>
bool ForEachEntry(const wchar_t* folder, Visit visit) {
  wchar_t pattern[kPathSize];
  if (!Join(pattern, folder, L"*")) return false;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(pattern, &d);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder counts as an empty one, so a player without any title data can still start
    // a session.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;  // nothing to list
  }
  do {
    if (!SkippedName(d.cFileName)) visit(d);
  } while (FindNextFileW(find, &d));
  FindClose(find);
  return true;
}

bool WriteWhole(const wchar_t* path, const uint8_t* bytes, uint32_t size) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = size == 0 || (WriteFile(f, bytes, size, &written, nullptr) && written == size);
  // CloseHandle is evaluated first, so the handle is closed after a failed write too.
  return CloseHandle(f) && ok;
}

// A session folder exists and is a real folder, never a link.
bool UsableFolder(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool WriteEntry(const wchar_t* folder, const char* relative, const HandoffFileEntry& entry) {
  wchar_t rest[kPathSize];
  if (!MultiByteToWideChar(CP_UTF8, 0, relative, -1, rest, kPathSize)) return false;
  wchar_t path[kPathSize];
  if (!Join(path, folder, rest)) return false;
  // The search begins behind the folder and its separator, so only the entry's own slashes are
  // handled. For "slot1/a.dat" the path is cut after slot1, that folder is created, and the slash
  // becomes a backslash.
  const size_t start = wcslen(folder) + 1;
  for (size_t i = start; path[i]; ++i) {
    if (path[i] != L'/') continue;
    path[i] = 0;
    // Creation also fails when the folder exists, which is fine for a real folder. A link is
    // refused because the file would land outside the session folder.
    if (!CreateDirectoryW(path, nullptr) && !UsableFolder(path)) return false;
    path[i] = L'\\';
  }
  return WriteWhole(path, entry.data, entry.size);
}

bool HandoffFilePathW(wchar_t* out) {
  char narrow[kPathSize];
  if (!HandoffFilePath(narrow, sizeof(narrow))) return false;
  // This path is converted from the ANSI code page, whereas entry names are UTF-8.
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, out, kPathSize) != 0;
}

}  // namespace

bool HandoffAddSaveFile(HandoffRecord* record, const char* entry_name, const wchar_t* path) {
  // Only sharing for reading is allowed, so a save that is still open for writing elsewhere fails
  // here instead of being copied half written.
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= kHandoffMaxFileSize;
  const uint32_t length = ok ? static_cast<uint32_t>(size.QuadPart) : 0;
  uint8_t* bytes = ok ? static_cast<uint8_t*>(malloc(length ? length : 1)) : nullptr;
  DWORD read = 0;
  ok = bytes && (length == 0 || (ReadFile(f, bytes, length, &read, nullptr) && read == length));
  CloseHandle(f);
  ok = ok && HandoffAddFile(record, entry_name, bytes, length);
  // HandoffAddFile made its own copy, so the buffer is freed on success and on failure.
  free(bytes);
  return ok;
}

bool HandoffCollectSaves(HandoffRecord* record, const char* folder_name) {
  const wchar_t* root = xbox_SaveRoot();
  wchar_t name[kWideName];
  wchar_t folder[kPathSize];
  if (!root || !MultiByteToWideChar(CP_UTF8, 0, folder_name, -1, name, kWideName) || !Join(folder, root, name)) {
    return false;
  }
  bool ok = true;
  const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& d) {
    wchar_t path[kPathSize];
    if (!Join(path, folder, d.cFileName)) return;
    char entry[kHandoffNameSize];
    if (!IsFolder(d)) {
      // The call stands before && so one failure does not keep the remaining files from being
      // tried, yet the result stays false.
      if (EntryName(entry, folder_name, nullptr, d.cFileName)) ok = HandoffAddSaveFile(record, entry, path) && ok;
      return;
    }
    const wchar_t* sub = d.cFileName;
    ok = ForEachEntry(path, [&](const WIN32_FIND_DATAW& inner) {
      wchar_t file[kPathSize];
      // Folders at this depth are passed over: folder, subfolder and file already use up the three
      // components a name may have.
      if (IsFolder(inner) || !Join(file, path, inner.cFileName)) return;
      if (EntryName(entry, folder_name, sub, inner.cFileName)) ok = HandoffAddSaveFile(record, entry, file) && ok;
    }) && ok;
  });
  return listed && ok;
}

bool HandoffFilePath(char* out, int size) { return NetplayExeFolderFile(kHandoffFileName, out, size); }

bool HandoffWriteFile(const HandoffRecord* record) {
  const uint32_t size = HandoffSerialize(record, nullptr, 0);
  wchar_t path[kPathSize];
  if (!size || !HandoffFilePathW(path)) return false;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
  const bool ok = bytes && HandoffSerialize(record, bytes, size) == size && WriteWhole(path, bytes, size);
  free(bytes);
  return ok;
}

int HandoffReadFile(uint8_t** out_bytes, uint32_t* out_size) {
  *out_bytes = nullptr;
  *out_size = 0;
  wchar_t path[kPathSize];
  if (!HandoffFilePathW(path) || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return 0;
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size = {};
  uint8_t* bytes = nullptr;
  // ReadFile takes a 32-bit length, so the size is bounded before the cast.
  bool ok = f != INVALID_HANDLE_VALUE && GetFileSizeEx(f, &size) && size.QuadPart > 0 && size.QuadPart < MAXDWORD;
  if (ok) {
    bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(size.QuadPart)));
    DWORD read = 0;
    ok = bytes && ReadFile(f, bytes, static_cast<DWORD>(size.QuadPart), &read, nullptr) && read == size.QuadPart;
  }
  // The handle does not share deletion, so it must be closed before DeleteFileW can succeed.
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  // Deleted even when reading failed, so a damaged file is not met again at the next start.
  const bool deleted = DeleteFileW(path) != 0;
  if (!ok) {
    free(bytes);
    return 0;
  }
  if (!deleted) {
    free(bytes);
    return -1;
  }
  *out_bytes = bytes;
  *out_size = static_cast<uint32_t>(size.QuadPart);
  return 1;
}

void HandoffWipeFolder(const wchar_t* folder) {
  ForEachEntry(folder, [folder](const WIN32_FIND_DATAW& d) {
    wchar_t path[kPathSize];
    if (!Join(path, folder, d.cFileName)) return;
    // Links are tested first because a link to a folder also carries the directory attribute and
    // would otherwise be entered.
    if (IsLink(d)) {
      // The link itself goes; what it points at is never entered.
      if (IsFolder(d)) {
        RemoveDirectoryW(path);
      } else {
        DeleteFileW(path);
      }
    } else if (IsFolder(d)) {
      // RemoveDirectoryW takes only an empty folder, so the contents go first; an entry beginning
      // with a dot stays behind and keeps its folder.
      HandoffWipeFolder(path);
      RemoveDirectoryW(path);
    } else {
      DeleteFileW(path);
    }
  });
}

bool HandoffWriteSessionSaves(const HandoffRecord* record) {
  const wchar_t* root = xbox_SaveRoot();
  if (!root || !record) return false;
  wchar_t folders[2][kPathSize];
  for (int i = 0; i < 2; ++i) {
    if (!Join(folders[i], root, kSessionFolders[i])) return false;
    CreateDirectoryW(folders[i], nullptr);
  }
  // Both folders are checked before either is emptied, so one unusable folder leaves the other's
  // files in place.
  for (int i = 0; i < 2; ++i) {
    if (!UsableFolder(folders[i])) return false;
  }
  for (int i = 0; i < 2; ++i) HandoffWipeFolder(folders[i]);
  for (uint32_t e = 0; e < record->file_count; ++e) {
    const HandoffFileEntry& entry = record->files[e];
    for (int i = 0; i < 2; ++i) {
      const size_t prefix = strlen(kSessionPrefixes[i]);
      // The prefix includes its slash and picks the target: "UserData/slot1/a.dat" goes to
      // slot1\a.dat under UserData_netplay.
      if (strncmp(entry.name, kSessionPrefixes[i], prefix) != 0) continue;
      if (!WriteEntry(folders[i], entry.name + prefix, entry)) return false;
    }
  }
  return true;
}

unsigned long HandoffSpawnProgram(void) {
  fflush(stderr);
  // Pointing stderr elsewhere closes the log file before the new process starts.
  freopen("NUL", "w", stderr);
  wchar_t exe[kPathSize];
  const DWORD length = GetModuleFileNameW(nullptr, exe, kPathSize);
  // Reported when the executable's path does not fit; a failed CreateProcessW replaces it with the
  // system's own error.
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  if (length > 0 && length < static_cast<DWORD>(kPathSize)) {
    wchar_t folder[kPathSize];
    wcscpy(folder, exe);
    // Cuts the file name off, so the new process gets the executable's folder as its working
    // directory.
    if (wchar_t* slash = wcsrchr(folder, L'\\')) *slash = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(exe, nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      // Does not return, so the lines below run only when no new process was started.
      ExitProcess(0);
    }
    error = GetLastError();
  }
  // Appending keeps what was logged before the attempt.
  if (freopen(kLogName, "a", stderr)) setvbuf(stderr, nullptr, _IONBF, 0);
  return error;
}

void HandoffBootWaitPass(void) {
  // Nothing else drives the window from HandoffBootWait; without these calls Windows would soon
  // show it as not responding. The sleep keeps the wait from using a whole core.
  HostPresent();
  WindowPumpMessages();
  InterlockedIncrement(&g_frame_heartbeat);
  Sleep(kBootWaitSleepMs);
}
