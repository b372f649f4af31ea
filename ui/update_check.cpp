// The update check: ask for the release list, download the newest release's archive,
// take the executable out of it and swap it for the running one on the next start.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ui/update.h"
#include "ui/zip_reader.h"

namespace {

// The release repository: the host's release interface, its owner and its name.
constexpr const wchar_t* RELEASE_HOST = L"https://api.github.com";
constexpr const wchar_t* RELEASE_OWNER = L"qrvne";
constexpr const wchar_t* RELEASE_REPOSITORY = L"qrvne";
constexpr const wchar_t* RELEASE_LIST_QUERY = L"/releases?per_page=30";

// 1 from the moment UpdateStartCheck claims the check until its thread ends or fails to start.
std::atomic<int> g_update_running{0};
// Guards the status text, which the check's thread writes while other threads may read it.
std::mutex g_update_status_lock;
char g_update_status[UPDATE_STATUS_CAPACITY] = {};

void SetStatusF(const char* format, const char* a, const char* b = nullptr) {
  char text[UPDATE_STATUS_CAPACITY];
  std::snprintf(text, sizeof(text), format, a, b);
  UpdateSetStatus(text);
}

// The whole buffer into a new file; false leaves no file behind.
bool WriteNewFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  // CREATE_ALWAYS empties a file left by an earlier attempt, and the zero share mode keeps others
  // from opening it during the write.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const size_t left = bytes.size() - done;
    // WriteFile takes a 32-bit length, so large buffers go out in pieces of at most 1 GiB; 2.5 GiB
    // would take three writes.
    const DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, piece, &written, nullptr) && written == piece;
    done += written;
  }
  // CloseHandle stands first so that it runs even after a failed write. The file must also be
  // closed before the deletion below, since it was opened without sharing.
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

// Windows lets a running executable be renamed but not overwritten, so the current one moves aside
// before the new one takes its name. On success the old file stays on disk, as the running process
// still uses it.
bool SwapExecutable(const std::wstring& executable, const std::wstring& new_file, const std::wstring& old_file,
                    UpdateRename rename) {
  DeleteFileW(old_file.c_str());
  if (!rename(executable.c_str(), old_file.c_str())) return false;
  if (rename(new_file.c_str(), executable.c_str())) return true;
  // The second step failed, so the old program gets its name back. This calls
  // UpdateRenameReplacing directly, not the passed `rename`.
  UpdateRenameReplacing(old_file.c_str(), executable.c_str());
  return false;
}

// The archive's executable, checked to be a Windows x64 program before it may replace this one.
bool ExtractExecutable(const std::vector<uint8_t>& archive, std::vector<uint8_t>* out) {
  ZipReader reader{};
  if (!ZipReaderOpen(&reader, archive.data(), archive.size())) return false;
  const bool extracted = ZipReaderExtractToHeap(&reader, UPDATE_ENTRY_NAME, UPDATE_ENTRY_CAP, out);
  ZipReaderClose(&reader);
  return extracted && UpdateIsWindowsX64Executable(out->data(), out->size());
}

DWORD WINAPI UpdateCheckThreadProc(void*) {
  UpdateCheckRun();
  // Cleared only after UpdateCheckRun has set its last status, so whoever sees the check as ended
  // can read the outcome.
  g_update_running.exchange(0);
  return 0;
}

}  // namespace

// Null gives an empty status, and text beyond 255 characters is cut. Passing it through "%s" keeps
// percent signs in it literal.
void UpdateSetStatus(const char* text) {
  std::lock_guard<std::mutex> hold(g_update_status_lock);
  std::snprintf(g_update_status, sizeof(g_update_status), "%s", text ? text : "");
}

void UpdateGetStatus(char* out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> hold(g_update_status_lock);
  std::snprintf(out, size, "%s", g_update_status);
}

bool UpdateCheckRunning(void) { return g_update_running.load() != 0; }

// Without MOVEFILE_COPY_ALLOWED the move fails across volumes; the swap's files all share the
// executable's folder.
bool UpdateRenameReplacing(const wchar_t* from, const wchar_t* to) {
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

// Runs the whole check on the calling thread and reports only through the status text; every
// return leaves a final message there.
void UpdateCheckRunOn(const wchar_t* executable_path, UpdateTransport transport, UpdateRename rename) {
  const std::wstring list_url =
      std::wstring(RELEASE_HOST) + L"/repos/" + RELEASE_OWNER + L"/" + RELEASE_REPOSITORY + RELEASE_LIST_QUERY;
  std::vector<uint8_t> body;
  if (!transport(list_url.c_str(), UPDATE_RELEASE_LIST_CAP, &body)) {
    UpdateSetStatus("Could not reach GitHub");
    return;
  }
  // The body is raw bytes, and the release picker reads a C string, so it needs a terminator.
  body.push_back(0);
  char tag[UPDATE_TAG_CAPACITY], url[UPDATE_URL_CAPACITY];
  if (!UpdatePickNewestRelease(reinterpret_cast<const char*>(body.data()), UPDATE_LINE, tag, sizeof(tag), url,
                               sizeof(url))) {
    SetStatusF("No %s release found yet", UPDATE_LINE);
    return;
  }
  // An equal or older release ends the check before anything is downloaded.
  if (UpdateCompareVersions(tag, UPDATE_OWN_TAG) <= 0) {
    SetStatusF("Already on the latest %s release (%s)", UPDATE_LINE, UPDATE_OWN_TAG);
    return;
  }
  SetStatusF("Downloading %s...", tag);
  const std::wstring executable(executable_path);
  const std::wstring new_file = executable + L".new", old_file = executable + L".old";
  std::wstring wide_url;
  // Widening goes through unsigned char so that a byte such as 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (const char* c = url; *c; ++c) wide_url.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));

  bool updated = false;
  std::vector<uint8_t> archive;
  if (transport(wide_url.c_str(), UPDATE_ARCHIVE_CAP, &archive)) {
    std::vector<uint8_t> payload;
    // Each step runs only if the one before succeeded, so the executable is not touched until a
    // checked payload is completely on disk.
    const bool written = ExtractExecutable(archive, &payload) && WriteNewFile(new_file, payload);
    updated = written && SwapExecutable(executable, new_file, old_file, rename);
  }
  // After a successful swap this name no longer exists and the call does nothing; after a failure
  // it removes the leftover.
  DeleteFileW(new_file.c_str());
  SetStatusF(updated ? "Updated to %s. Restart the game to use it." : "Update to %s failed", tag);
}

void UpdateCheckRun(void) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that doesn't fit is truncated and the buffer size returned, so a length of MAX_PATH
  // means an incomplete path.
  if (length == 0 || length >= MAX_PATH) {
    UpdateSetStatus("Could not find the game's own executable");
    return;
  }
  UpdateCheckRunOn(path, UpdateHttpsGet);
}

bool UpdateStartCheck(void) {
  // The exchange tests and claims in one step, so of two simultaneous callers only one starts a
  // thread.
  if (g_update_running.exchange(1) != 0) return false;
  // Set before the thread exists; afterwards it could overwrite the thread's own messages.
  UpdateSetStatus("Checking for updates...");
  HANDLE thread = CreateThread(nullptr, 0, UpdateCheckThreadProc, nullptr, 0, nullptr);
  if (!thread) {
    UpdateSetStatus("Could not start the update check");
    // No thread will clear the flag in this case, and leaving it set would block every later
    // check.
    g_update_running.exchange(0);
    return false;
  }
  // Closing the handle does not stop the thread, and nothing waits for it.
  CloseHandle(thread);
  return true;
}
