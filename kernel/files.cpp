// Guest file handles backed by host files: opening console paths, reads and writes
// at offsets, completions of reads run at the next alertable delay, the disc copy
// standing in for archive copies still being written, and closing.
#include "kernel/files.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/handle_registry.h"
#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_log.h"
#include "kernel/path_rules.h"
#include "runtime/runtime.h"

namespace {

struct FileEntry {
  HANDLE host;  // null once closed
  // Set from the access asked for at open, not from writes that took place.
  // xbox_RedirectArchiveOpen reads it.
  uint8_t written;
  wchar_t path[FILE_PATH_CAPACITY];
};

// Entries are never moved or reused: closing clears only the host handle. A guest handle therefore
// keeps naming the same path for the whole run, and a second close finds a null host.
struct FileHandleTable {
  FileEntry entries[FILE_HANDLE_CAPACITY];
  // Entries handed out so far, which is also the next free index. It only grows; indices at or
  // past it are refused by xbox_FileHandleEntry.
  int32_t used;
};
FileHandleTable g_files;

// Completions wait here until an alertable delay takes them; the queue grows, so a
// read that answered "pending" always gets its completion.
struct ReadCompletion {
  ReadCompletionRecord* records;
  int32_t count;
  int32_t capacity;
};
ReadCompletion g_read_completions;
constexpr int32_t READ_COMPLETION_INITIAL_CAPACITY = 16;
constexpr int32_t READ_COMPLETION_GROWTH_LIMIT = 1 << 24;  // doubling stays within int32

constexpr int32_t TRACED_OPENS = 200;
int32_t g_traced_opens = 0;

// OBJECT_ATTRIBUTES {root directory, object name, attributes}; the name is a counted
// 8-bit string {length, maximum, buffer}.
constexpr uint32_t OBJECT_ATTRIBUTES_SIZE = 12;
constexpr uint32_t OBJECT_ATTRIBUTES_ROOT = 0;
constexpr uint32_t OBJECT_ATTRIBUTES_NAME = 4;
constexpr uint32_t COUNTED_STRING_SIZE = 8;
constexpr uint32_t IO_STATUS_BLOCK_SIZE = 8;
constexpr uint32_t BYTE_OFFSET_SIZE = 8;
// One shared buffer for the last object path read. The next xbox_ObjectAttributesPath call
// overwrites it, so a caller must finish with the pointer, or copy the text, before then.
char g_object_path[FILE_PATH_CAPACITY];

// Console access bits the host is given; "synchronise" alone means read.
constexpr uint32_t ACCESS_KEPT =
    0x80000000u | 0x40000000u | 0x20000000u | 0x10000000u | 0x1u | 0x2u | 0x4u | 0x80u | 0x100u | 0x10000u | 0x100000u;
constexpr uint32_t ACCESS_SYNCHRONIZE = 0x100000u;
constexpr uint32_t ACCESS_WRITING = 0x50000006u;        // generic write, generic all, write data, append data
constexpr uint32_t ACCESS_NOT_READ_ONLY = 0x50010106u;  // the above, delete and attribute writes
constexpr uint32_t OPTION_DIRECTORY_FILE = 0x1u;
constexpr uint32_t ATTRIBUTE_READ_ONLY = 0x1u;

enum Disposition : uint32_t {
  DISPOSITION_SUPERSEDE = 0,
  DISPOSITION_OPEN = 1,
  DISPOSITION_CREATE = 2,
  DISPOSITION_OPEN_IF = 3,
  DISPOSITION_OVERWRITE = 4,
  DISPOSITION_OVERWRITE_IF = 5,
};
constexpr uint32_t INFORMATION_OPENED = 1;
constexpr uint32_t INFORMATION_CREATED = 2;

const char* const kArchiveNames[] = {"datahdd.afs", "datahdd2.afs", "voice.afs"};
constexpr char DISC_ARCHIVE_FORMAT[] = "D:\\QRVN\\%s";

// Index 5 becomes FILE_HANDLE_BASE | 0x14, and xbox_FileHandleEntry shifts right by two and masks
// with 0xFFF to get 5 back. This needs the index bits to be clear in FILE_HANDLE_BASE and the
// capacity to stay within 4096.
uint32_t GuestHandleOf(int32_t index) { return FILE_HANDLE_BASE | (static_cast<uint32_t>(index) * 4u); }

bool InFileRange(uint32_t v) { return v >= FILE_HANDLE_BASE && v <= FILE_HANDLE_RANGE_END; }

// The ordinal comparison does not depend on the locale, so the same two paths compare alike on
// every host. A length of -1 means the text ends at its null.
bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// A path that does not exist also answers false, so a missing folder is taken for a file unless
// the caller asks for a directory.
bool IsFolder(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t StatusForOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return NT_STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND: return NT_STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return NT_STATUS_ACCESS_DENIED;
    case ERROR_ALREADY_EXISTS: return NT_STATUS_OBJECT_NAME_COLLISION;
    default: return NT_STATUS_UNSUCCESSFUL;
  }
}

// An unknown disposition falls to OPEN_EXISTING, so a stray number can neither create nor truncate
// a file.
DWORD CreationMode(uint32_t disposition) {
  switch (disposition) {
    case DISPOSITION_SUPERSEDE:
    case DISPOSITION_OVERWRITE_IF: return CREATE_ALWAYS;
    case DISPOSITION_CREATE: return CREATE_NEW;
    case DISPOSITION_OPEN_IF: return OPEN_ALWAYS;
    case DISPOSITION_OVERWRITE: return TRUNCATE_EXISTING;
    default: return OPEN_EXISTING;
  }
}

// The host path of a name relative to an open folder entry; false when it would
// leave that folder or not fit.
bool RelativeHostPath(const FileEntry& folder, const char* relative, wchar_t* out) {
  wchar_t rest[FILE_PATH_CAPACITY];
  // The count returned includes the terminating null, so an empty name gives 1. Zero means the
  // conversion failed or the name was too long for rest.
  if (MultiByteToWideChar(CP_ACP, 0, relative, -1, rest, FILE_PATH_CAPACITY) <= 0) return false;
  // The check must come before the join: once the folder is put in front, a name that climbs out
  // of it would look like any other host path. The cast relies on wchar_t being 16 bits wide, as
  // on Windows.
  if (!xbox_PathRestStaysInside(reinterpret_cast<const uint16_t*>(rest), wcslen(rest))) return false;
  const size_t base = wcslen(folder.path), add = wcslen(rest);
  // The two extra places are for the backslash and the terminating null. A 10-character folder and
  // a 5-character name need 17.
  if (base + 1 + add + 1 > FILE_PATH_CAPACITY) return false;
  wmemcpy(out, folder.path, base);
  out[base] = L'\\';
  wmemcpy(out + base + 1, rest, add + 1);
  return true;
}

// The read position of a byte-offset argument: true with the offset when one is
// given and its high half is not negative, false for the current position.
bool ExplicitOffset(uint32_t byte_offset, OVERLAPPED* at) {
  // CheckTransfer has already checked the eight bytes behind a non-zero pointer, so this must run
  // after BeginTransfer.
  if (!byte_offset) return false;
  const uint32_t low = xbox_ReadGuest32(byte_offset), high = xbox_ReadGuest32(byte_offset + 4);
  // NT uses negative offsets as special values; -2, for instance, stands for the current file
  // position. They must not reach the host as huge positive offsets.
  if (static_cast<int32_t>(high) < 0) return false;
  std::memset(at, 0, sizeof(*at));
  at->Offset = low;
  at->OffsetHigh = high;
  return true;
}

// Appends in order of arrival and doubles the array when it is full: 16, 32, 64 and so on. False
// means nothing was queued and the records already waiting are intact.
bool QueueCompletion(const ReadCompletionRecord& record) {
  ReadCompletion& q = g_read_completions;
  if (q.count == q.capacity) {
    if (q.capacity >= READ_COMPLETION_GROWTH_LIMIT) return false;
    const int32_t grown = q.capacity ? q.capacity * 2 : READ_COMPLETION_INITIAL_CAPACITY;
    // The result goes to a separate pointer because realloc leaves the old block allocated on
    // failure; storing null in q.records would lose the waiting completions.
    void* more = std::realloc(q.records, sizeof(ReadCompletionRecord) * static_cast<size_t>(grown));
    if (!more) return false;
    q.records = static_cast<ReadCompletionRecord*>(more);
    q.capacity = grown;
  }
  q.records[q.count++] = record;
  return true;
}

// Arguments of a read or a write after the checks both make.
struct TransferArgs {
  uint32_t handle, io_status_block, buffer, length, byte_offset;
  bool writes_buffer;
};
// NT_STATUS_INVALID_PARAMETER is kept for unusable guest pointers, since BeginTransfer takes it to
// mean that the status block must not be written. Handle failures need a different status so that
// they are reported in the block.
uint32_t CheckTransfer(const TransferArgs& a, HANDLE* host) {
  if (!a.io_status_block || !a.buffer) return NT_STATUS_INVALID_PARAMETER;
  // A read writes the buffer, a write only reads it.
  const bool buffer_ok = a.writes_buffer ? GuestWriteSpan(a.buffer, a.length) : GuestSpan(a.buffer, a.length);
  if (!GuestWriteSpan(a.io_status_block, IO_STATUS_BLOCK_SIZE) || !buffer_ok ||
      (a.byte_offset && !GuestSpan(a.byte_offset, BYTE_OFFSET_SIZE))) {
    return NT_STATUS_INVALID_PARAMETER;
  }
  void* resolved = nullptr;
  // Resolving comes last because it can reopen a closed file, which a call with bad pointers
  // should not cause.
  switch (xbox_ResolveFileHandle(a.handle, &resolved)) {
    case FILE_HANDLE_HOST: *host = resolved; return NT_STATUS_SUCCESS;
    case FILE_HANDLE_NO_ENTRY: return NT_STATUS_UNSUCCESSFUL;
    default: return NT_STATUS_INVALID_HANDLE;
  }
}

// True with the host handle when the transfer may go ahead; otherwise the call is
// answered: bad arguments leave everything untouched, a bad handle reports in the block.
bool BeginTransfer(const TransferArgs& a, HANDLE* host) {
  const uint32_t refused = CheckTransfer(a, host);
  if (refused == NT_STATUS_SUCCESS) return true;
  if (refused != NT_STATUS_INVALID_PARAMETER) xbox_WriteIoStatus(a.io_status_block, refused, 0);
  g_eax = refused;
  return false;
}

}  // namespace

// ---- Handles ------------------------------------------------------------------------------

int32_t xbox_FileHandleEntry(uint32_t guest_handle) {
  // Returns the index even for a closed entry, as its path is still of use. Callers that need an
  // open file must look at host or go through xbox_ResolveFileHandle.
  if (!InFileRange(guest_handle) || (guest_handle & FILE_HANDLE_INDEX_CHECK) != 0) return -1;
  const int32_t index = static_cast<int32_t>((guest_handle >> 2) & 0xFFFu);
  return index < g_files.used ? index : -1;
}

// Three outcomes: a host handle, a value in the file range with no open file behind it, or a value
// unknown to this layer. Values outside the range are accepted only if the registry holds them,
// and *host stays null unless FILE_HANDLE_HOST is returned.
FileHandleKind xbox_ResolveFileHandle(uint32_t guest_handle, void** host) {
  *host = nullptr;
  if (!InFileRange(guest_handle)) {
    uint64_t recorded = 0;
    if (!xbox_HandleLookup(guest_handle, &recorded)) return FILE_HANDLE_FOREIGN;
    *host = reinterpret_cast<void*>(static_cast<uintptr_t>(recorded));
    return FILE_HANDLE_HOST;
  }
  const int32_t index = xbox_FileHandleEntry(guest_handle);
  if (index < 0) return FILE_HANDLE_NO_ENTRY;
  FileEntry& entry = g_files.entries[index];
  // A closed file used again is reopened from its path for reading only, so later writes through
  // it fail. The new handle starts at offset 0, not where the old one stood. A folder does not
  // reopen here, because CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS for one.
  if (!entry.host && entry.path[0]) {
    HANDLE reopened = CreateFileW(entry.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reopened != INVALID_HANDLE_VALUE) entry.host = reopened;
  }
  if (!entry.host) return FILE_HANDLE_NO_ENTRY;
  *host = entry.host;
  return FILE_HANDLE_HOST;
}

// Failure is INVALID_HANDLE_VALUE, not null, so callers must test for that value. Like the
// resolver, it may reopen a closed file.
void* xbox_FileHandleToHost(uint32_t guest_handle) {
  void* host = nullptr;
  return xbox_ResolveFileHandle(guest_handle, &host) == FILE_HANDLE_HOST ? host : INVALID_HANDLE_VALUE;
}

// Works for closed entries too, and the pointer stays good because entries do not move. Handles
// given out after the table filled have no entry, so they answer null.
const wchar_t* xbox_FileHandlePath(uint32_t guest_handle) {
  const int32_t index = xbox_FileHandleEntry(guest_handle);
  return index < 0 ? nullptr : g_files.entries[index].path;
}

// ---- Support --------------------------------------------------------------------------------

bool xbox_GuestBufferOk(uint32_t address, uint64_t length) { return address != 0 && GuestWriteSpan(address, length); }

// Does nothing when the block is null or not writable, so callers can pass an optional block
// without testing it.
void xbox_WriteIoStatus(uint32_t io_status_block, uint32_t status, uint32_t information) {
  if (!xbox_GuestBufferOk(io_status_block, IO_STATUS_BLOCK_SIZE)) return;
  xbox_WriteGuest32(io_status_block, status);
  xbox_WriteGuest32(io_status_block + 4, information);
}

// Checks each guest span before following the pointer inside it: the attributes, then the counted
// string, then its characters. A null return means one of them was missing or out of reach.
const char* xbox_ObjectAttributesPath(uint32_t object_attributes) {
  if (!object_attributes || !GuestSpan(object_attributes, OBJECT_ATTRIBUTES_SIZE)) return nullptr;
  const uint32_t name = xbox_ReadGuest32(object_attributes + OBJECT_ATTRIBUTES_NAME);
  if (!name || !GuestSpan(name, COUNTED_STRING_SIZE)) return nullptr;
  const uint32_t buffer = xbox_ReadGuest32(name + 4);
  uint32_t length = xbox_ReadGuest16(name);
  // A longer name is cut, not refused, which leaves room for the null added below; the guest's
  // string need not carry one.
  if (length > FILE_PATH_CAPACITY - 1) length = FILE_PATH_CAPACITY - 1;
  if (!buffer || !GuestSpan(buffer, length)) return nullptr;
  std::memcpy(g_object_path, GuestSpanHost(buffer), length);
  g_object_path[length] = 0;
  return g_object_path;
}

void xbox_TraceFileOpen(const char* path) {
  if (g_traced_opens >= TRACED_OPENS) return;
  ++g_traced_opens;
  fprintf(stderr, "[FILE] open %s\n", path);
  fflush(stderr);
}

// Swaps host_path for the disc file only when the console path names a listed archive directly
// under Z:, the access is read-only and an open entry marked written has the same host path.
// "Z:\VOICE.AFS" then becomes "D:\QRVN\voice.afs". On false, host_path is unchanged; it must have
// room for FILE_PATH_CAPACITY characters.
bool xbox_RedirectArchiveOpen(const char* console_path, wchar_t* host_path, uint32_t access, const char* purpose) {
  (void)purpose;  // the two callers name themselves; both are served alike
  if (!console_path || (console_path[0] != 'Z' && console_path[0] != 'z') || console_path[1] != ':') return false;
  if (access & ACCESS_NOT_READ_ONLY) return false;
  const char* name = console_path + 2;
  while (*name == '\\' || *name == '/') ++name;
  const char* archive = nullptr;
  for (const char* candidate : kArchiveNames) {
    if (_stricmp(name, candidate) == 0) archive = candidate;
  }
  if (!archive) return false;
  bool copy_being_written = false;
  for (int32_t i = 0; i < g_files.used && !copy_being_written; ++i) {
    const FileEntry& entry = g_files.entries[i];
    copy_being_written = entry.host && entry.written && SameTextIgnoringCase(entry.path, host_path);
  }
  if (!copy_being_written) return false;
  char disc_path[FILE_PATH_CAPACITY];
  snprintf(disc_path, sizeof(disc_path), DISC_ARCHIVE_FORMAT, archive);
  wchar_t disc_host[FILE_PATH_CAPACITY];
  if (!xbox_TranslatePath(disc_path, disc_host, FILE_PATH_CAPACITY)) return false;
  // The disc copy must exist before host_path is replaced; otherwise the caller goes on with the
  // path it came with.
  if (GetFileAttributesW(disc_host) == INVALID_FILE_ATTRIBUTES) return false;
  wmemcpy(host_path, disc_host, wcslen(disc_host) + 1);
  return true;
}

uint32_t xbox_OpenFile(uint32_t handle_out, uint32_t desired_access, uint32_t object_attributes,
                       uint32_t io_status_block, uint32_t file_attributes, uint32_t share_access,
                       uint32_t create_disposition, uint32_t create_options) {
  (void)share_access;  // the host always shares read, write and delete
  // Both answers must have a place before anything is opened, created or truncated.
  if (!GuestOptionalWriteSpan(handle_out, 4) || !GuestOptionalWriteSpan(io_status_block, IO_STATUS_BLOCK_SIZE)) {
    return NT_STATUS_INVALID_PARAMETER;
  }
  const char* path = xbox_ObjectAttributesPath(object_attributes);
  if (!path) {
    xbox_WriteIoStatus(io_status_block, NT_STATUS_OBJECT_PATH_NOT_FOUND, 0);
    return NT_STATUS_OBJECT_PATH_NOT_FOUND;
  }
  xbox_TraceFileOpen(path);

  wchar_t host_path[FILE_PATH_CAPACITY] = {};
  // Reading the root field needs no new span check: a non-null path means
  // xbox_ObjectAttributesPath has checked the whole structure. A root that is no file handle gives
  // -1, and the name is then translated as a full path.
  const int32_t root = xbox_FileHandleEntry(xbox_ReadGuest32(object_attributes + OBJECT_ATTRIBUTES_ROOT));
  // "save\a.bin" and the empty name are relative; "D:\a.bin" and names starting with a backslash
  // are not. Testing for the empty name first keeps path[1] from being read past the null.
  const bool relative = path[0] != '\\' && (path[0] == 0 || path[1] != ':');
  const bool formed = (root >= 0 && relative) ? RelativeHostPath(g_files.entries[root], path, host_path)
                                              : xbox_TranslatePath(path, host_path, FILE_PATH_CAPACITY);
  if (!formed) {
    xbox_WriteIoStatus(io_status_block, NT_STATUS_OBJECT_PATH_NOT_FOUND, 0);
    return NT_STATUS_OBJECT_PATH_NOT_FOUND;
  }

  uint32_t disposition = create_disposition;
  bool pattern = false;
  // A search pattern is no file name the host can open, so its last part is cut off and the folder
  // opened instead: "...\save\*.bin" opens "...\save". Forcing DISPOSITION_OPEN keeps a pattern
  // from creating anything.
  if (wcspbrk(host_path, L"*?")) {
    wchar_t* cut = wcsrchr(host_path, L'\\');
    if (cut) *cut = 0;
    pattern = true;
    disposition = DISPOSITION_OPEN;
  }

  uint32_t access = desired_access & ACCESS_KEPT;
  if (access == ACCESS_SYNCHRONIZE) access |= GENERIC_READ;
  // The result is not needed, as host_path names the file to open either way. This has to come
  // before IsFolder and CreateFileW, which both use the final path.
  xbox_RedirectArchiveOpen(path, host_path, access, "open");

  DWORD creation = CreationMode(disposition);
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (file_attributes & ATTRIBUTE_READ_ONLY);
  const bool folder_mode = pattern || (create_options & OPTION_DIRECTORY_FILE) || IsFolder(host_path);
  if (folder_mode) {
    // The result is not read: with DISPOSITION_OPEN_IF the folder may well exist already, and the
    // CreateFileW call below decides whether the open succeeds.
    if (disposition == DISPOSITION_CREATE || disposition == DISPOSITION_OPEN_IF) CreateDirectoryW(host_path, nullptr);
    creation = OPEN_EXISTING;
    // CreateFileW opens a folder only with this flag. CreationMode's answer is dropped too, since
    // CreateFileW cannot create folders.
    flags = FILE_FLAG_BACKUP_SEMANTICS;
  }
  HANDLE host = CreateFileW(host_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            creation, flags, nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    // Must be read first, because the GetFileAttributesW call after it can replace the thread's
    // last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(host_path);
    const bool exists_not_folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const uint32_t status =
        (folder_mode && exists_not_folder) ? NT_STATUS_NOT_A_DIRECTORY : StatusForOpenError(error);
    xbox_WriteIoStatus(io_status_block, status, 0);
    return status;
  }

  uint32_t guest_handle;
  if (g_files.used < FILE_HANDLE_CAPACITY) {
    // Takes a new slot on each open, even for a path opened before, so the table fills with the
    // number of opens and not with the files open at once.
    const int32_t index = g_files.used++;
    FileEntry& entry = g_files.entries[index];
    entry.host = host;
    entry.written = (access & ACCESS_WRITING) ? 1 : 0;
    wmemcpy(entry.path, host_path, wcslen(host_path) + 1);
    guest_handle = GuestHandleOf(index);
  } else {
    // The table is full: the guest gets the host handle itself, recorded so that the
    // services accept it and no other host value.
    const uint64_t value = reinterpret_cast<uintptr_t>(host);
    // An unregistered handle would be refused by every later call and could not be closed by the
    // guest, so it is closed here at once.
    if (!xbox_HandleRegister(value)) {
      CloseHandle(host);
      xbox_WriteIoStatus(io_status_block, NT_STATUS_INSUFFICIENT_RESOURCES, 0);
      return NT_STATUS_INSUFFICIENT_RESOURCES;
    }
    guest_handle = static_cast<uint32_t>(value);
  }
  if (handle_out) xbox_WriteGuest32(handle_out, guest_handle);
  xbox_WriteIoStatus(io_status_block, NT_STATUS_SUCCESS,
                     disposition == DISPOSITION_CREATE ? INFORMATION_CREATED : INFORMATION_OPENED);
  return NT_STATUS_SUCCESS;
}

// Hands the whole array over, oldest record first; it came from realloc, so the caller releases it
// with free. Since the queue is detached, completions that start new reads fill a fresh array and
// do not disturb the one being walked. An empty queue gives null and 0.
int32_t xbox_TakeAllReadCompletions(ReadCompletionRecord** out) {
  ReadCompletion& q = g_read_completions;
  *out = nullptr;
  if (q.count == 0) return 0;
  const int32_t n = q.count;
  *out = q.records;  // the queue starts again empty; the caller frees the array
  q.records = nullptr;
  q.count = 0;
  q.capacity = 0;
  return n;
}

// ---- Bridges ----------------------------------------------------------------------------------

void NtCreateFile(void) {
  xbox_CountFileCall();
  // Argument 4, the allocation size, is not passed on.
  g_eax = xbox_OpenFile(BridgeArg(0), BridgeArg(1), BridgeArg(2), BridgeArg(3), BridgeArg(5), BridgeArg(6), BridgeArg(7), BridgeArg(8));
}

void NtOpenFile(void) {
  xbox_CountFileCall();
  g_eax = xbox_OpenFile(BridgeArg(0), BridgeArg(1), BridgeArg(2), BridgeArg(3), 0, BridgeArg(4), DISPOSITION_OPEN, BridgeArg(5));
}

void NtReadFile(void) {
  xbox_CountFileCall();
  const uint32_t apc_routine = BridgeArg(2), apc_context = BridgeArg(3);
  const TransferArgs a = {BridgeArg(0), BridgeArg(4), BridgeArg(5), BridgeArg(6), BridgeArg(7), true};
  HANDLE host = nullptr;
  if (!BeginTransfer(a, &host)) return;
  OVERLAPPED at;
  const bool positioned = ExplicitOffset(a.byte_offset, &at);
  DWORD read = 0;
  // The read is finished when this returns, even if the guest is later told "pending". With an
  // explicit offset the host also moves the file position to the end of the data read, so a
  // following read without an offset continues from there.
  const BOOL ok = ReadFile(host, GuestSpanHost(a.buffer), a.length, &read, positioned ? &at : nullptr);
  // At the end of the file a positioned read fails with ERROR_HANDLE_EOF, while one from the
  // current position succeeds with 0 bytes. Letting the first through brings both to the read == 0
  // test below.
  if (!ok && GetLastError() != ERROR_HANDLE_EOF) {
    xbox_WriteIoStatus(a.io_status_block, NT_STATUS_UNSUCCESSFUL, 0);
    g_eax = NT_STATUS_UNSUCCESSFUL;
    return;
  }
  xbox_WriteIoStatus(a.io_status_block, NT_STATUS_SUCCESS, read);
  // A read of zero bytes that was asked for is a success, not the end of the file.
  if (read == 0 && a.length != 0) {
    xbox_WriteIoStatus(a.io_status_block, NT_STATUS_END_OF_FILE, 0);
    g_eax = NT_STATUS_END_OF_FILE;
    return;
  }
  g_eax = NT_STATUS_SUCCESS;
  // Reached only after a successful read, so failures and the end of the file queue no completion.
  // If queueing fails, the status stays success: the data is in the buffer, but the completion
  // will not run.
  if (apc_routine && apc_context) {
    // The game's library passes its caller's completion routine as the APC context.
    if (QueueCompletion({apc_context, a.io_status_block, read})) {
      g_eax = NT_STATUS_PENDING;
    } else {
      xbox_KernelLog(KERNEL_LOG_ERROR, "FILE", "NtReadFile: no memory to queue a completion");
    }
  }
}

void NtWriteFile(void) {
  const TransferArgs a = {BridgeArg(0), BridgeArg(4), BridgeArg(5), BridgeArg(6), BridgeArg(7), false};
  HANDLE host = nullptr;
  if (!BeginTransfer(a, &host)) return;
  OVERLAPPED at;
  const bool positioned = ExplicitOffset(a.byte_offset, &at);
  DWORD written = 0;
  if (!WriteFile(host, GuestSpanHost(a.buffer), a.length, &written, positioned ? &at : nullptr)) {
    xbox_WriteIoStatus(a.io_status_block, NT_STATUS_UNSUCCESSFUL, 0);
    g_eax = NT_STATUS_UNSUCCESSFUL;
    return;
  }
  xbox_WriteIoStatus(a.io_status_block, NT_STATUS_SUCCESS, written);
  g_eax = NT_STATUS_SUCCESS;
}

void NtFlushBuffersFile(void) {
  const uint32_t handle = BridgeArg(0), io_status_block = BridgeArg(1);
  void* host = nullptr;
  // Only a foreign handle is refused. A file-range handle with nothing open has nothing to flush
  // and answers success.
  const FileHandleKind kind = xbox_ResolveFileHandle(handle, &host);
  if (kind == FILE_HANDLE_FOREIGN) {
    xbox_WriteIoStatus(io_status_block, NT_STATUS_INVALID_HANDLE, 0);
    g_eax = NT_STATUS_INVALID_HANDLE;
    return;
  }
  if (kind == FILE_HANDLE_HOST) FlushFileBuffers(host);
  xbox_WriteIoStatus(io_status_block, NT_STATUS_SUCCESS, 0);
  g_eax = NT_STATUS_SUCCESS;
}

void NtDeleteFile(void) {
  const char* path = xbox_ObjectAttributesPath(BridgeArg(0));
  wchar_t host_path[FILE_PATH_CAPACITY];
  if (!path || !xbox_TranslatePath(path, host_path, FILE_PATH_CAPACITY)) {
    g_eax = NT_STATUS_OBJECT_PATH_NOT_FOUND;
    return;
  }
  // DeleteFileW does not remove folders, so RemoveDirectoryW gets the second try; it removes only
  // empty ones.
  if (DeleteFileW(host_path) || RemoveDirectoryW(host_path)) {
    g_eax = NT_STATUS_SUCCESS;
    return;
  }
  g_eax = NT_STATUS_OBJECT_NAME_NOT_FOUND;
}

void NtClose(void) {
  const uint32_t handle = BridgeArg(0);
  // Set before any branch, so each return below answers success, even for a handle closed twice or
  // never known.
  g_eax = NT_STATUS_SUCCESS;
  if (InFileRange(handle)) {
    const int32_t index = xbox_FileHandleEntry(handle);
    if (index < 0 || !g_files.entries[index].host) return;
    FileEntry& entry = g_files.entries[index];
    // Searches are ended while the host handle is still open. Once it is closed, the host may give
    // the same value to another file, and the searches could be matched to the wrong one.
    xbox_EndSearchesOfFolder(entry.host);
    CloseHandle(entry.host);
    entry.host = nullptr;  // path and written mark stay: a later use reopens for reading
    return;
  }
  if (handle == 0 || handle == SYMLINK_PSEUDO_HANDLE) return;
  if (xbox_CloseKernelEvent(handle)) return;
  uint64_t recorded = 0;
  // Forgetting the value as it is closed means a second close finds no record and cannot close an
  // unrelated handle that has since received the same value.
  if (xbox_HandleForget(handle, &recorded)) {
    HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(recorded));
    xbox_EndSearchesOfFolder(host);
    CloseHandle(host);
  }
  // Any other value was never handed out by this layer: it is not closed.
}
