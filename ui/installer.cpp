// The installer's host side: opening the image, copying its files into a staging
// folder beside the assets folder, verifying them and moving them into place.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ui/installer.h"

namespace {

// Paths formed here; one that does not fit fails instead of being cut.
constexpr int kInstallPathCapacity = 1024;
constexpr uint32_t kCopyBufferSize = 4u << 20;
constexpr uint64_t kFreeSpaceMargin = 64ull << 20;
constexpr double kGigabyte = 1073741824.0;

// One lock serves every InstallProgress, since it guards only current_file; the numeric fields go
// through atomic_ref instead.
SRWLOCK g_current_file_lock = SRWLOCK_INIT;

// _snwprintf gives a negative value when the text is cut and exactly the capacity when it fills
// the buffer with no room for the terminator. Both are refused, so a true result means at most
// 1023 characters and a terminated string.
bool FormPath(wchar_t* out, const wchar_t* format, const wchar_t* a, const wchar_t* b) {
  const int n = _snwprintf(out, kInstallPathCapacity, format, a, b);
  return n >= 0 && n < kInstallPathCapacity;
}

bool JoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* relative) {
  return FormPath(out, L"%ls\\%ls", folder, relative);
}

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would count
// as a link.
bool IsLink(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT); }

// A "*" search also returns these two entries; following them would make the recursive walks below
// loop or climb into the parent folder.
bool IsDotName(const wchar_t* name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

bool FreeSpaceOfDrive(const wchar_t* folder, uint64_t* available) {
  ULARGE_INTEGER user_free = {};
  if (!GetDiskFreeSpaceExW(folder, &user_free, nullptr, nullptr)) return false;
  *available = user_free.QuadPart;
  return true;
}

// The folder that holds the given path: the path cut after its last backslash.
void HoldingFolder(const wchar_t* path, wchar_t* out) {
  // The copy is unbounded, so out must have room for the whole path, or for ".\" when that is
  // longer.
  wcscpy(out, path);
  wchar_t* slash = wcsrchr(out, L'\\');
  // The backslash is kept so that "C:\assets" becomes the root "C:\" and not "C:", which means the
  // current folder of that drive.
  if (slash) slash[1] = 0;
  else wcscpy(out, L".\\");
}

bool FileHasSize(const wchar_t* path, uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) == size;
}

// wchar_t is 16 bits wide on Windows, so the disc list's UTF-16 paths can be passed on without
// conversion.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

void SetupCurrentFileSet(InstallProgress* progress, const char* name) {
  AcquireSRWLockExclusive(&g_current_file_lock);
  snprintf(progress->current_file, sizeof progress->current_file, "%s", name);
  ReleaseSRWLockExclusive(&g_current_file_lock);
}

void SetupCurrentFileGet(const InstallProgress* progress, char* out, uint32_t out_size) {
  AcquireSRWLockShared(&g_current_file_lock);
  snprintf(out, out_size, "%s", progress->current_file);
  ReleaseSRWLockShared(&g_current_file_lock);
}

// The OVERLAPPED carries the position, so no separate seek is needed: offset 0x100010000 is split
// into OffsetHigh 1 and Offset 0x10000. A read that runs into the end of the file comes back short
// and counts as a failure.
bool SetupReadAt(void* file, uint64_t offset, void* buffer, uint32_t n) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  return ReadFile(static_cast<HANDLE>(file), buffer, n, &read, &at) && read == n;
}

bool SetupRequiredFilesPresentIn(const wchar_t* assets_folder, const RequiredFile* table, int count) {
  for (int i = 0; i < count; ++i) {
    wchar_t name[kInstallPathCapacity];
    // The length of -1 converts the terminator too, which the loop below relies on to stop. A name
    // that is too long or cannot be converted gives 0.
    if (!MultiByteToWideChar(CP_ACP, 0, table[i].name, -1, name, kInstallPathCapacity)) return false;
    for (wchar_t* c = name; *c; ++c) {
      if (*c == L'/') *c = L'\\';
    }
    wchar_t path[kInstallPathCapacity];
    if (!JoinPath(path, assets_folder, name) || !FileHasSize(path, table[i].size)) return false;
  }
  return true;
}

bool SetupRequiredFilesPresent(const wchar_t* assets_folder) {
  return SetupRequiredFilesPresentIn(assets_folder, kRequiredFileTable, kRequiredFileCount);
}

// Copies one file as a contiguous run of bytes starting at its first sector. An empty entry skips
// the loop and leaves an empty file. On failure the partial file stays at the destination, and
// SetupInstall removes it along with the staging folder.
bool SetupExtractFile(DiscImageReader* reader, const DiscEntry* entry, const wchar_t* destination, uint8_t* buffer,
                      uint32_t buffer_size, InstallProgress* progress) {
  HANDLE out = CreateFileW(destination, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    return SetupReportError(reader,
                            "Could not create %s in the assets folder (error %lu). Check the game folder is not "
                            "read-only.",
                            entry->name, GetLastError());
  uint64_t offset = DiscSectorOffset(reader, entry->first_sector);
  uint64_t remaining = entry->size;
  while (remaining) {
    // Cancelling is noticed once per chunk, here and nowhere else in the install: the verification
    // and the move that follow the copying do not look at the flag.
    if (std::atomic_ref<int32_t>(progress->cancel).load()) {
      CloseHandle(out);
      return SetupReportError(reader, "Cancelled.");
    }
    // With a 4 MiB buffer, a 10 MiB file goes through as 4, 4 and 2 MiB.
    const uint32_t n = remaining < buffer_size ? static_cast<uint32_t>(remaining) : buffer_size;
    if (!reader->read(reader->file, offset, buffer, n)) {
      // The error is saved first because CloseHandle may replace the thread's last error.
      const DWORD error = GetLastError();
      CloseHandle(out);
      return SetupReportError(reader, "Could not read %s from the disc image (error %lu).", entry->name, error);
    }
    DWORD written = 0;
    if (!WriteFile(out, buffer, n, &written, nullptr) || written != n) {
      const DWORD error = GetLastError();
      CloseHandle(out);
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return SetupReportError(reader, "The drive ran out of space while writing %s.", entry->name);
      return SetupReportError(reader, "Could not write %s (error %lu).", entry->name, error);
    }
    // The counter is only added to, here and in SetupInstall, so the caller has to hand over a
    // progress structure that starts at zero.
    std::atomic_ref<uint64_t>(progress->bytes_copied).fetch_add(n);
    offset += n;
    remaining -= n;
  }
  CloseHandle(out);
  return true;
}

// Deletes as much as it can and reports nothing. Whatever cannot be removed keeps its parent
// folders alive, because RemoveDirectoryW refuses a folder that is not empty; SetupInstall notices
// when it then fails to create the staging folder.
void SetupDeleteTree(const wchar_t* folder) {
  // A link is removed itself, never entered: its target is not ours to empty.
  const DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (IsLink(attributes)) {
    // A link to a folder goes with RemoveDirectoryW; a link to a file makes that call fail and is
    // deleted as a file.
    if (!RemoveDirectoryW(folder)) DeleteFileW(folder);
    return;
  }
  wchar_t pattern[kInstallPathCapacity];
  if (JoinPath(pattern, folder, L"*")) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (IsDotName(found.cFileName)) continue;
        wchar_t path[kInstallPathCapacity];
        if (!JoinPath(path, folder, found.cFileName)) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(found.dwFileAttributes)) {
          SetupDeleteTree(path);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(path);
        } else {
          // DeleteFileW refuses read-only files, so the attribute is cleared first.
          SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(path);
        }
      } while (FindNextFileW(find, &found));
      // The search handle keeps the folder open, so it has to be closed before the folder itself
      // can be removed.
      FindClose(find);
    }
  }
  RemoveDirectoryW(folder);
}

// Merges source into destination file by file, so the destination may already exist and files
// found only there survive. A failed item does not stop the walk: the rest is still moved, the
// result is false, and nothing already moved is put back.
bool SetupMoveTree(const wchar_t* source, const wchar_t* destination) {
  if (!CreateDirectoryW(destination, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  wchar_t pattern[kInstallPathCapacity];
  if (!JoinPath(pattern, source, L"*")) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (IsDotName(found.cFileName)) continue;
    wchar_t from[kInstallPathCapacity];
    wchar_t to[kInstallPathCapacity];
    if (!JoinPath(from, source, found.cFileName) || !JoinPath(to, destination, found.cFileName)) {
      ok = false;
      continue;
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(found.dwFileAttributes)) {
      // The recursive call stands before "&& ok" so that an earlier failure does not short-circuit
      // it away; the move below is ordered the same way.
      ok = SetupMoveTree(from, to) && ok;
      continue;
    }
    // A read-only file at the destination would make the replacing move fail.
    if (GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to, FILE_ATTRIBUTE_NORMAL);
    // Without MOVEFILE_COPY_ALLOWED a file moves only within one volume, which is why the staging
    // folder is placed beside the assets folder.
    ok = MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) && ok;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // Succeeds only once the folder is empty, so items that failed to move are not lost here.
  RemoveDirectoryW(source);
  return ok;
}

// Checks the disc, copies into a staging folder, verifies, and only then touches the assets
// folder. Each failure after the image is open reports its message and breaks out of the do block
// to the shared cleanup. The progress and free_space members must not be null.
bool SetupInstall(const InstallRequest& request) {
  InstallProgress* progress = request.progress;
  if (request.message && request.message_size) request.message[0] = 0;
  const ULONGLONG listing_start = GetTickCount64();
  HANDLE image = CreateFileW(request.image_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  DiscImageReader reader;
  // The reader is set up before the handle is tested because SetupReportError needs its message
  // buffer. The image size is still 0 here and must be filled in before the listing, which checks
  // against it.
  DiscReaderInit(&reader, image, SetupReadAt, 0, request.message, request.message_size);
  if (image == INVALID_HANDLE_VALUE)
    return SetupReportError(&reader, "Could not open the selected file (error %lu).", GetLastError());

  wchar_t staging[kInstallPathCapacity];
  bool staging_formed = false;
  uint8_t* buffer = nullptr;
  bool ok = false;
  do {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(image, &size)) {
      SetupReportError(&reader, "Could not read the selected file.");
      break;
    }
    reader.image_size = static_cast<uint64_t>(size.QuadPart);
    // The order matters: both checks search the list that the first call builds. Nothing has been
    // written to the drive yet, so a wrong disc leaves no trace.
    if (!SetupListDiscImage(&reader) || !SetupCheckDiscIdentity(&reader, request.profile) ||
        !SetupCheckRequiredOnDisc(&reader, request.table, request.table_count))
      break;
    const ULONGLONG listing_ms = GetTickCount64() - listing_start;

    uint64_t total = 0;
    int32_t files = 0;
    for (int32_t i = 0; i < reader.count; ++i) {
      if (reader.entries[i].folder) continue;
      total += reader.entries[i].size;
      ++files;
    }
    std::atomic_ref<uint64_t>(progress->bytes_total).store(total);
    std::atomic_ref<int32_t>(progress->file_count).store(files);

    // The suffix extends the folder's own name: "D:\Game\assets" gives
    // "D:\Game\assets.extracting". The assets folder must therefore come without a trailing
    // backslash, or the staging folder would land inside it.
    if (!FormPath(staging, L"%ls%ls", request.assets_folder, L".extracting")) {
      SetupReportError(&reader,
                       "Could not create a folder next to the game (error %lu). Move the game out of Program Files or "
                       "any read-only folder.",
                       static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
      break;
    }
    // From here on the cleanup may delete the staging path; before this the array holds nothing
    // usable.
    staging_formed = true;
    wchar_t holder[kInstallPathCapacity];
    // The copy into holder fits because the longer staging path was formed from the same folder
    // within the same capacity. The parent is queried since the assets folder may not exist yet.
    HoldingFolder(request.assets_folder, holder);
    uint64_t available = 0;
    // If the free space cannot be read, the check is skipped and a full drive shows up as a write
    // error during the copy. The margin is required on top of the total but is not part of the
    // figures in the message.
    if (request.free_space(holder, &available) && available < total + kFreeSpaceMargin) {
      SetupReportError(&reader,
                       "Not enough free space: the game files need %.1f GB and the drive has %.1f GB free.",
                       static_cast<double>(total) / kGigabyte, static_cast<double>(available) / kGigabyte);
      break;
    }
    // Clears what an interrupted run left behind. The creation below does not accept an existing
    // folder, so copying always starts in an empty one.
    SetupDeleteTree(staging);
    if (!CreateDirectoryW(staging, nullptr)) {
      SetupReportError(&reader,
                       "Could not create a folder next to the game (error %lu). Move the game out of Program Files or "
                       "any read-only folder.",
                       GetLastError());
      break;
    }
    buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    if (!buffer) {
      SetupReportError(&reader, "Out of memory.");
      break;
    }

    const ULONGLONG copy_start = GetTickCount64();
    bool copied = true;
    // CreateDirectoryW does not create missing parents, so the list has to name each folder before
    // its contents.
    for (int32_t i = 0; i < reader.count && copied; ++i) {
      const DiscEntry& entry = reader.entries[i];
      wchar_t path[kInstallPathCapacity];
      const bool formed = JoinPath(path, staging, Wide(entry.path));
      if (entry.folder) {
        if (!formed || (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
          SetupReportError(&reader, "Could not create folder %s (error %lu).", entry.name,
                           formed ? GetLastError() : static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
          copied = false;
        }
        continue;
      }
      SetupCurrentFileSet(progress, entry.name);
      if (!formed) {
        SetupReportError(&reader,
                         "Could not create %s in the assets folder (error %lu). Check the game folder is not "
                         "read-only.",
                         entry.name, static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
        copied = false;
        continue;
      }
      copied = SetupExtractFile(&reader, &entry, path, buffer, kCopyBufferSize, progress);
      if (copied) std::atomic_ref<int32_t>(progress->files_done).fetch_add(1);
    }
    if (!copied) break;
    const double seconds = static_cast<double>(GetTickCount64() - copy_start) / 1000.0;

    bool verified = true;
    for (int32_t i = 0; i < reader.count && verified; ++i) {
      const DiscEntry& entry = reader.entries[i];
      if (entry.folder) continue;
      wchar_t path[kInstallPathCapacity];
      // Only the presence and size of each file are compared; the contents are not read back.
      verified = JoinPath(path, staging, Wide(entry.path)) && FileHasSize(path, entry.size);
      if (!verified) SetupReportError(&reader, "Verification failed: %s did not extract correctly.", entry.name);
    }
    if (!verified) break;
    if (!SetupMoveTree(staging, request.assets_folder)) {
      SetupReportError(&reader,
                       "Could not move the extracted files into the assets folder. Close anything that has files in "
                       "it open and try again.");
      break;
    }
    // Looks at the final location, after the merge, for the required files rather than for
    // everything on the disc.
    if (!SetupRequiredFilesPresentIn(request.assets_folder, request.table, request.table_count)) {
      SetupReportError(&reader, "Verification failed: the assets folder is still missing game files.");
      break;
    }
    fprintf(stderr, "[SETUP] copied %.1f GB at %.0f MB/s, listing took %u ms\n", static_cast<double>(total) / kGigabyte,
            seconds > 0 ? static_cast<double>(total) / 1048576.0 / seconds : 0.0, static_cast<unsigned>(listing_ms));
    ok = true;
  } while (false);

  if (!ok) {
    fprintf(stderr, "[SETUP] install failed: %s\n", request.message ? request.message : "");
    // The leftover files go on every failure, cancelling included; after a success SetupMoveTree
    // has already removed the emptied folder.
    if (staging_formed) SetupDeleteTree(staging);
  }
  free(buffer);
  DiscReaderRelease(&reader);
  CloseHandle(image);
  SetupCurrentFileSet(progress, "");
  return ok;
}

bool SetupInstallFromDiscImage(const wchar_t* image_path, const wchar_t* assets_folder, InstallProgress* progress,
                               char* message, uint32_t message_size) {
  // The values are matched by position, so their order must follow the members of InstallRequest.
  InstallRequest request = {image_path, assets_folder,      progress,          message,           message_size,
                            kRequiredFileTable, kRequiredFileCount, &kBuildReleaseProfile, FreeSpaceOfDrive};
  return SetupInstall(request);
}
