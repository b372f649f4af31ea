// The exports with which the game inspects its files: information by class,
// attributes by name, directory listings, volume information, setting information,
// device control and the symbolic link naming the disc drive.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "kernel/bridges.h"
#include "kernel/file_records.h"
#include "kernel/files.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t IO_STATUS_BLOCK_SIZE = 8;
constexpr uint32_t COUNTED_STRING_SIZE = 8;
constexpr uint32_t HOST_PATH_CAPACITY = FILE_PATH_CAPACITY;
constexpr uint32_t NAME_BYTES_CAPACITY = 4 * FILE_PATH_CAPACITY;  // a wide name in the ANSI code page
constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr size_t LONG_PATH_PREFIX_LENGTH = 4;

constexpr char DISC_LINK_TARGET[] = "\\Device\\CdRom0";
// Counts the characters without the terminator; sizeof(DISC_LINK_TARGET) is 15 and includes it.
constexpr uint16_t DISC_LINK_TARGET_LENGTH = 14;

// The game-root prefix, computed once from the translation of a disc path.
struct GameRootPrefix {
  wchar_t text[HOST_PATH_CAPACITY];
  size_t length;
  bool computed;
};
GameRootPrefix g_game_prefix;
// The x gives the translated path a last component to cut off, which leaves the root folder with
// its backslash.
constexpr char GAME_ROOT_PROBE[] = "D:\\x";

// A listing in progress on one folder handle.
struct SearchSlot {
  HANDLE folder;
  HANDLE search;  // null when the slot is free
};
constexpr int32_t SEARCH_SLOT_COUNT = 8;
// Keyed by the folder's host handle, so a handle has at most one listing at a time. All folders
// share the slots, which allows eight listings in progress.
SearchSlot g_searches[SEARCH_SLOT_COUNT];

uint64_t Join64(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }
uint64_t TimeOf(const FILETIME& t) { return Join64(t.dwHighDateTime, t.dwLowDateTime); }
FILETIME FileTimeOf(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

bool UnderGameRoot(const wchar_t* path) {
  GameRootPrefix& p = g_game_prefix;
  if (!p.computed) {
    // Set before the attempt, so a failed translation is not tried again; length 0 then makes
    // every later answer false.
    p.computed = true;
    p.length = 0;
    if (xbox_TranslatePath(GAME_ROOT_PROBE, p.text, HOST_PATH_CAPACITY)) {
      wchar_t* cut = wcsrchr(p.text, L'\\');
      if (cut) {
        cut[1] = 0;
        p.length = wcslen(p.text);
      }
    }
  }
  if (!path || p.length == 0 || wcslen(path) < p.length) return false;
  return CompareStringOrdinal(path, static_cast<int>(p.length), p.text, static_cast<int>(p.length), TRUE) == CSTR_EQUAL;
}

// Sizes of the records NtQueryInformationFile can write; 0 marks a class it refuses. A class added
// here also needs its own case in that function, or it is written as network open information.
uint32_t RecordSize(uint32_t information_class) {
  switch (information_class) {
    case FILE_CLASS_BASIC: return BASIC_INFORMATION_SIZE;
    case FILE_CLASS_STANDARD: return STANDARD_INFORMATION_SIZE;
    case FILE_CLASS_INTERNAL: return INTERNAL_INFORMATION_SIZE;
    case FILE_CLASS_POSITION: return POSITION_INFORMATION_SIZE;
    case FILE_CLASS_NETWORK_OPEN: return NETWORK_OPEN_INFORMATION_SIZE;
    default: return 0;
  }
}

// Here 0 marks a class that NtSetInformationFile accepts without doing anything, unlike the 0 of
// RecordSize. A class added here without its own case there reaches the default, which takes the
// value as a file position.
uint32_t SetRecordSize(uint32_t information_class) {
  switch (information_class) {
    case FILE_CLASS_BASIC: return BASIC_INFORMATION_SIZE;
    case FILE_CLASS_DISPOSITION: return DISPOSITION_INFORMATION_SIZE;
    case FILE_CLASS_POSITION: return POSITION_INFORMATION_SIZE;
    case FILE_CLASS_END_OF_FILE: return END_OF_FILE_INFORMATION_SIZE;
    default: return 0;
  }
}

uint32_t HandleStatus(FileHandleKind kind) {
  return kind == FILE_HANDLE_FOREIGN ? NT_STATUS_INVALID_HANDLE : NT_STATUS_UNSUCCESSFUL;
}

// The low half lies at the lower address.
uint64_t ReadGuest64(uint32_t guest) {
  return (static_cast<uint64_t>(xbox_ReadGuest32(guest + 4)) << 32) | xbox_ReadGuest32(guest);
}

bool SkippedName(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Next entry of a search other than "." and ".."; false when none is left.
bool NextEntry(HANDLE search, WIN32_FIND_DATAW* found) {
  while (FindNextFileW(search, found)) {
    if (!SkippedName(found->cFileName)) return true;
  }
  return false;
}

void EndSearch(SearchSlot& slot) {
  if (slot.search) FindClose(slot.search);
  slot.search = nullptr;
  slot.folder = nullptr;
}

// A mask names entries of this folder only: no separator, no "..", no drive.
bool MaskStaysInFolder(const wchar_t* mask) { return !wcspbrk(mask, L"\\/:") && !wcsstr(mask, L".."); }

// The search mask from the optional counted file name; "*" when none is usable.
bool SearchMask(uint32_t file_name, wchar_t* mask) {
  // Written first, so each early return of true leaves a mask that lists everything; false is kept
  // for a mask that would leave the folder. mask must hold HOST_PATH_CAPACITY characters.
  wcscpy(mask, L"*");
  if (!file_name || !GuestSpan(file_name, COUNTED_STRING_SIZE)) return true;
  // A counted string has its length in bytes at offset 0 and its buffer address at 4. The upper
  // limit on the length keeps one place in text for the terminator.
  const uint32_t length = xbox_ReadGuest16(file_name), buffer = xbox_ReadGuest32(file_name + 4);
  if (length < 1 || length > HOST_PATH_CAPACITY - 1 || !buffer || !GuestSpan(buffer, length)) return true;
  char text[HOST_PATH_CAPACITY];
  std::memcpy(text, GuestSpanHost(buffer), length);
  text[length] = 0;
  wchar_t converted[HOST_PATH_CAPACITY];
  // With -1 the conversion stops at the first zero, so a name with a zero inside is cut there, and
  // one that starts with a zero lists everything.
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted, HOST_PATH_CAPACITY) <= 0 || converted[0] == 0) return true;
  if (!MaskStaysInFolder(converted)) return false;
  wcscpy(mask, converted);
  return true;
}

// links and index stay 0, since a find record carries neither.
FileFacts FactsOf(const WIN32_FIND_DATAW& found, bool game_data) {
  FileFacts facts = {};
  facts.time = game_data ? GAME_DATA_TIME : TimeOf(found.ftLastWriteTime);
  facts.size = Join64(found.nFileSizeHigh, found.nFileSizeLow);
  facts.attributes = found.dwFileAttributes;
  return facts;
}

void Answer(uint32_t io_status_block, uint32_t status, uint32_t information) {
  xbox_WriteIoStatus(io_status_block, status, information);
  g_eax = status;
}

}  // namespace

// Needed when a folder handle goes away: Windows may give the same value to another folder, and a
// slot left behind would then continue the old listing there.
void xbox_EndSearchesOfFolder(void* host_folder) {
  for (SearchSlot& slot : g_searches) {
    if (slot.search && slot.folder == host_folder) EndSearch(slot);
  }
}

// ---- Bridges ----------------------------------------------------------------------------------

void NtQueryInformationFile(void) {
  const uint32_t handle = BridgeArg(0), io_status_block = BridgeArg(1), information = BridgeArg(2), length = BridgeArg(3);
  const uint32_t information_class = BridgeArg(4);
  void* host = nullptr;
  const FileHandleKind kind = xbox_ResolveFileHandle(handle, &host);
  // The handle is already resolved, but a bad one is reported only after the pointers and the
  // class: an unknown class on a bad handle answers NT_STATUS_NOT_SUPPORTED. Failures in this
  // function set g_eax alone and do not write the status block.
  if (!io_status_block || !information) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  const uint32_t size = RecordSize(information_class);
  if (size == 0) {
    g_eax = NT_STATUS_NOT_SUPPORTED;
    return;
  }
  if (kind != FILE_HANDLE_HOST) {
    g_eax = HandleStatus(kind);
    return;
  }
  if (length < size) {
    g_eax = NT_STATUS_INFO_LENGTH_MISMATCH;
    return;
  }
  // Both spans are checked before the first write, so a bad status block cannot leave a record
  // written without its status.
  if (!GuestWriteSpan(information, size) || !GuestWriteSpan(io_status_block, IO_STATUS_BLOCK_SIZE)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  uint8_t* out = GuestSpanHost(information);
  if (information_class == FILE_CLASS_POSITION) {
    LARGE_INTEGER position = {};
    // Moving by zero from the current place changes nothing and returns the position.
    if (!SetFilePointerEx(host, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
      g_eax = NT_STATUS_UNSUCCESSFUL;
      return;
    }
    xbox_WritePositionInformation(out, static_cast<uint64_t>(position.QuadPart));
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(host, &info)) {
      g_eax = NT_STATUS_UNSUCCESSFUL;
      return;
    }
    FileFacts facts;
    // Files below the game root all report GAME_DATA_TIME, so the date of the host's copy does not
    // reach the guest.
    facts.time = UnderGameRoot(xbox_FileHandlePath(handle)) ? GAME_DATA_TIME : TimeOf(info.ftLastWriteTime);
    facts.size = Join64(info.nFileSizeHigh, info.nFileSizeLow);
    facts.attributes = info.dwFileAttributes;
    facts.links = info.nNumberOfLinks;
    facts.index = Join64(info.nFileIndexHigh, info.nFileIndexLow);
    switch (information_class) {
      case FILE_CLASS_BASIC: xbox_WriteBasicInformation(out, facts); break;
      case FILE_CLASS_STANDARD: xbox_WriteStandardInformation(out, facts); break;
      case FILE_CLASS_INTERNAL: xbox_WriteInternalInformation(out, facts); break;
      // Only network open information is left here: RecordSize refused unknown classes, and
      // position was handled above.
      default: xbox_WriteNetworkOpenInformation(out, facts); break;
    }
  }
  Answer(io_status_block, NT_STATUS_SUCCESS, size);
}

void NtSetInformationFile(void) {
  const uint32_t handle = BridgeArg(0), io_status_block = BridgeArg(1), information = BridgeArg(2), length = BridgeArg(3);
  const uint32_t information_class = BridgeArg(4);
  const uint32_t size = SetRecordSize(information_class);
  // Checked before the handle, so an ignored class succeeds whatever handle it comes with.
  if (size == 0) {
    Answer(io_status_block, NT_STATUS_SUCCESS, 0);  // other classes change nothing
    return;
  }
  void* host = nullptr;
  const FileHandleKind kind = xbox_ResolveFileHandle(handle, &host);
  if (kind == FILE_HANDLE_FOREIGN) {
    Answer(io_status_block, NT_STATUS_INVALID_HANDLE, 0);
    return;
  }
  if (length < size) {
    Answer(io_status_block, NT_STATUS_INFO_LENGTH_MISMATCH, 0);
    return;
  }
  if (!xbox_GuestBufferOk(information, size)) {
    Answer(io_status_block, NT_STATUS_INVALID_PARAMETER, 0);
    return;
  }
  switch (information_class) {
    case FILE_CLASS_BASIC: {
      const uint64_t times[3] = {ReadGuest64(information + BASIC_CREATION_TIME),
                                 ReadGuest64(information + BASIC_LAST_ACCESS_TIME),
                                 ReadGuest64(information + BASIC_LAST_WRITE_TIME)};
      // A null pointer tells SetFileTime to leave that time alone. Given times of 0, 0 and T, only
      // the last write time changes.
      FILETIME t[3];
      const FILETIME* given[3];
      for (int k = 0; k < 3; ++k) {
        t[k] = FileTimeOf(times[k]);
        given[k] = times[k] ? &t[k] : nullptr;  // a zero time stays as it is
      }
      bool set = kind == FILE_HANDLE_HOST && SetFileTime(host, given[0], given[1], given[2]);
      const wchar_t* path = xbox_FileHandlePath(handle);
      // The handle may lack the right to change attributes, so the path is opened again for that
      // right alone. Full sharing keeps this open from clashing with readers and writers that are
      // already there, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
      if (!set && path && path[0]) {
        HANDLE writer = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (writer != INVALID_HANDLE_VALUE) {
          set = SetFileTime(writer, given[0], given[1], given[2]);
          CloseHandle(writer);
        }
      }
      Answer(io_status_block, set ? NT_STATUS_SUCCESS : NT_STATUS_ACCESS_DENIED, 0);
      return;
    }
    case FILE_CLASS_DISPOSITION: {
      FILE_DISPOSITION_INFO disposition = {};
      // A nonzero byte marks the file for deletion, which Windows carries out once its handles are
      // closed; zero takes the mark away.
      disposition.DeleteFile = xbox_ReadGuest8(information) != 0;
      if (kind == FILE_HANDLE_HOST &&
          SetFileInformationByHandle(host, FileDispositionInfo, &disposition, sizeof(disposition))) {
        Answer(io_status_block, NT_STATUS_SUCCESS, 0);
        return;
      }
      // Read straight after the failed call, before another Windows call can replace the error.
      const DWORD error = kind == FILE_HANDLE_HOST ? GetLastError() : ERROR_INVALID_HANDLE;
      const uint32_t status = error == ERROR_DIR_NOT_EMPTY   ? NT_STATUS_DIRECTORY_NOT_EMPTY
                              : error == ERROR_ACCESS_DENIED ? NT_STATUS_ACCESS_DENIED
                                                             : NT_STATUS_UNSUCCESSFUL;
      Answer(io_status_block, status, 0);
      return;
    }
    default: {  // position, or position and end of file there
      if (kind == FILE_HANDLE_HOST) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(ReadGuest64(information));
        // SetEndOfFile cuts or extends the file at the current position, so the move has to come
        // first: a value of 4096 asks for a 4096-byte file and leaves the position at its end.
        SetFilePointerEx(host, to, nullptr, FILE_BEGIN);
        if (information_class == FILE_CLASS_END_OF_FILE) SetEndOfFile(host);
      }
      Answer(io_status_block, NT_STATUS_SUCCESS, 0);
      return;
    }
  }
}

// There is no status block here, so the outcome is in g_eax alone. A path that cannot be
// translated is NT_STATUS_OBJECT_PATH_NOT_FOUND; a translated one with nothing there is
// NT_STATUS_OBJECT_NAME_NOT_FOUND.
void NtQueryFullAttributesFile(void) {
  const uint32_t object_attributes = BridgeArg(0), information = BridgeArg(1);
  const char* path = xbox_ObjectAttributesPath(object_attributes);
  wchar_t host_path[HOST_PATH_CAPACITY];
  if (!path || !xbox_TranslatePath(path, host_path, HOST_PATH_CAPACITY)) {
    g_eax = NT_STATUS_OBJECT_PATH_NOT_FOUND;
    return;
  }
  if (!xbox_GuestBufferOk(information, NETWORK_OPEN_INFORMATION_SIZE)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  xbox_RedirectArchiveOpen(path, host_path, 0, "stat");
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(host_path, GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    g_eax = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? NT_STATUS_OBJECT_NAME_NOT_FOUND
                                                                             : NT_STATUS_UNSUCCESSFUL;
    return;
  }
  FileFacts facts = {};
  facts.time = UnderGameRoot(host_path) ? GAME_DATA_TIME : TimeOf(data.ftLastWriteTime);
  facts.size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
  facts.attributes = data.dwFileAttributes;
  xbox_WriteNetworkOpenInformation(GuestSpanHost(information), facts);
  g_eax = NT_STATUS_SUCCESS;
}

// Returns one entry per call. The first call opens a search and keeps it in a slot under the
// folder's host handle; later calls find that slot and step on from there.
void NtQueryDirectoryFile(void) {
  const uint32_t handle = BridgeArg(0), io_status_block = BridgeArg(4), information = BridgeArg(5), length = BridgeArg(6);
  const uint32_t file_name = BridgeArg(8), restart_scan = BridgeArg(9);
  void* host = nullptr;
  const FileHandleKind kind = xbox_ResolveFileHandle(handle, &host);
  if (!information || length < DIRECTORY_RECORD_HEADER) {
    Answer(io_status_block, NT_STATUS_UNSUCCESSFUL, 0);
    return;
  }
  if (kind == FILE_HANDLE_FOREIGN) {
    Answer(io_status_block, NT_STATUS_INVALID_HANDLE, 0);
    return;
  }
  if (!GuestWriteSpan(information, length)) {
    Answer(io_status_block, NT_STATUS_INVALID_PARAMETER, 0);
    return;
  }
  SearchSlot* slot = nullptr;
  for (SearchSlot& s : g_searches) {
    if (!slot && host && s.search && s.folder == host) slot = &s;
  }
  WIN32_FIND_DATAW found;
  // A file name or a restart request begins a new listing even while one is in progress, so a
  // caller that wants the next entry must pass neither.
  bool start = file_name != 0 || restart_scan != 0 || !slot;
  // This empties the slot, but the pointer to it stays, so the new search goes into the same one.
  // If the new search fails, the slot is simply free.
  if (slot && start) EndSearch(*slot);
  HANDLE search = nullptr;
  if (!start) {
    if (!NextEntry(slot->search, &found)) {
      EndSearch(*slot);
      Answer(io_status_block, NT_STATUS_NO_MORE_FILES, 0);
      return;
    }
    search = slot->search;
  } else {
    wchar_t folder[HOST_PATH_CAPACITY + LONG_PATH_PREFIX_LENGTH];
    const DWORD n = kind == FILE_HANDLE_HOST ? GetFinalPathNameByHandleW(host, folder, HOST_PATH_CAPACITY, 0) : 0;
    // A result of 0 is a failure, and one at or above the capacity is the size the path would have
    // needed; folder holds no usable path in either case.
    if (n == 0 || n >= HOST_PATH_CAPACITY) {
      Answer(io_status_block, NT_STATUS_UNSUCCESSFUL, 0);
      return;
    }
    // GetFinalPathNameByHandleW puts a prefix before the drive: \\?\C:\data becomes C:\data.
    const wchar_t* folder_text =
        wcsncmp(folder, LONG_PATH_PREFIX, LONG_PATH_PREFIX_LENGTH) == 0 ? folder + LONG_PATH_PREFIX_LENGTH : folder;
    wchar_t mask[HOST_PATH_CAPACITY];
    if (!SearchMask(file_name, mask)) {
      Answer(io_status_block, NT_STATUS_INVALID_PARAMETER, 0);
      return;
    }
    wchar_t pattern[HOST_PATH_CAPACITY];
    const size_t a = wcslen(folder_text), b = wcslen(mask);
    const bool joined_by_separator = a && folder_text[a - 1] == L'\\';
    // Counts folder, mask, separator and terminator: C:\data with * needs 7 + 1 + 1 + 1 = 10. The
    // copies below have no limit of their own, so this check must stay ahead of them.
    if (a + b + (joined_by_separator ? 0 : 1) + 1 > HOST_PATH_CAPACITY) {
      Answer(io_status_block, NT_STATUS_UNSUCCESSFUL, 0);
      return;
    }
    wcscpy(pattern, folder_text);
    if (!joined_by_separator) wcscat(pattern, L"\\");
    wcscat(pattern, mask);
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
      Answer(io_status_block, NT_STATUS_NO_SUCH_FILE, 0);
      return;
    }
    // A folder with nothing but "." and ".." ends here. The search is in no slot yet, so it is
    // closed directly and not through EndSearch.
    if (SkippedName(found.cFileName) && !NextEntry(search, &found)) {
      FindClose(search);
      Answer(io_status_block, NT_STATUS_NO_MORE_FILES, 0);
      return;
    }
    if (!slot) {
      for (SearchSlot& s : g_searches) {
        if (!slot && !s.search) slot = &s;
      }
    }
    if (slot) {
      slot->folder = host;
      slot->search = search;
    }
  }

  char name[NAME_BYTES_CAPACITY];
  int converted = WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof(name), nullptr, nullptr);
  // The converted count includes the terminator, so abc gives 4 and a length of 3. A failed
  // conversion gives an empty name.
  const uint32_t name_length = converted > 0 ? static_cast<uint32_t>(converted - 1) : 0;
  const FileFacts facts = FactsOf(found, UnderGameRoot(xbox_FileHandlePath(handle)));
  const uint32_t size = xbox_WriteDirectoryRecord(GuestSpanHost(information), length, facts, name, name_length);
  // A search no slot could keep answers its first entry and is started again next time.
  if (!slot) FindClose(search);
  Answer(io_status_block, NT_STATUS_SUCCESS, size);
}

// The handle in argument 0 is not read, so the answer does not depend on which file or volume it
// names. Failures set g_eax alone.
void NtQueryVolumeInformationFile(void) {
  const uint32_t io_status_block = BridgeArg(1), information = BridgeArg(2), length = BridgeArg(3), information_class = BridgeArg(4);
  if (information_class != VOLUME_CLASS_VOLUME && information_class != VOLUME_CLASS_SIZE) {
    g_eax = NT_STATUS_NOT_SUPPORTED;
    return;
  }
  const uint32_t size = information_class == VOLUME_CLASS_VOLUME ? VOLUME_INFORMATION_SIZE : SIZE_INFORMATION_SIZE;
  if (length < size) {
    g_eax = NT_STATUS_INFO_LENGTH_MISMATCH;
    return;
  }
  if (!xbox_GuestBufferOk(information, size)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  if (information_class == VOLUME_CLASS_VOLUME) {
    xbox_WriteVolumeInformation(GuestSpanHost(information));
  } else {
    xbox_WriteSizeInformation(GuestSpanHost(information));
  }
  Answer(io_status_block, NT_STATUS_SUCCESS, size);
}

// The request is refused without being looked at; argument 4 is the status block.
void NtDeviceIoControlFile(void) { Answer(BridgeArg(4), NT_STATUS_NOT_SUPPORTED, 0); }

// The name asked for is not read: every open is given the same pseudo handle. A null handle_out
// still succeeds.
void NtOpenSymbolicLinkObject(void) {
  const uint32_t handle_out = BridgeArg(0);
  if (!GuestOptionalWriteSpan(handle_out, 4)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  if (handle_out) xbox_WriteGuest32(handle_out, SYMLINK_PSEUDO_HANDLE);
  g_eax = NT_STATUS_SUCCESS;
}

void NtQuerySymbolicLinkObject(void) {
  const uint32_t target = BridgeArg(1), returned_length = BridgeArg(2);
  // Every pointer is checked before anything is written.
  if (!GuestOptionalWriteSpan(target, COUNTED_STRING_SIZE) || !GuestOptionalWriteSpan(returned_length, 4)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  // In the counted string the maximum length is at offset 2 and the buffer address at 4. A null
  // target counts as no buffer.
  const uint32_t buffer = target ? xbox_ReadGuest32(target + 4) : 0;
  const uint16_t maximum = target ? xbox_ReadGuest16(target + 2) : 0;
  // The terminator is copied too, so a maximum of 15 fits and 14 does not.
  const bool fits = buffer && maximum > DISC_LINK_TARGET_LENGTH;
  if (fits && !GuestWriteSpan(buffer, sizeof(DISC_LINK_TARGET))) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  if (fits) {
    std::memcpy(GuestSpanHost(buffer), DISC_LINK_TARGET, sizeof(DISC_LINK_TARGET));
    xbox_WriteGuest16(target, DISC_LINK_TARGET_LENGTH);
  }
  // Written whether or not the text was copied, so a caller can ask for the length without giving
  // a buffer.
  if (returned_length) xbox_WriteGuest32(returned_length, DISC_LINK_TARGET_LENGTH);
  g_eax = NT_STATUS_SUCCESS;
}
