// Guest file handles and the support the file services share with the file
// queries. Private to the kernel layer; main thread only.
#pragma once

#include <cstdint>

constexpr uint32_t FILE_HANDLE_BASE = 0x66000000u;
constexpr uint32_t FILE_HANDLE_RANGE_END = 0x66FFFFFFu;
constexpr uint32_t FILE_HANDLE_INDEX_CHECK = 0x00FFC000u;  // must be clear in an entry's handle
constexpr int32_t FILE_HANDLE_CAPACITY = 4096;
constexpr uint32_t FILE_PATH_CAPACITY = 260;  // characters with the NUL
constexpr uint32_t SYMLINK_PSEUDO_HANDLE = 0xDEAD0001u;

// Status values of the file services.
constexpr uint32_t FILE_STATUS_SUCCESS = 0;
constexpr uint32_t FILE_STATUS_PENDING = 259;
constexpr uint32_t FILE_STATUS_BUFFER_OVERFLOW = 0x80000005u;
constexpr uint32_t FILE_STATUS_NO_MORE_FILES = 0x80000006u;
constexpr uint32_t FILE_STATUS_UNSUCCESSFUL = 0xC0000001u;
constexpr uint32_t FILE_STATUS_INFO_LENGTH_MISMATCH = 0xC0000004u;
constexpr uint32_t FILE_STATUS_INVALID_HANDLE = 0xC0000008u;
constexpr uint32_t FILE_STATUS_INVALID_PARAMETER = 0xC000000Du;
constexpr uint32_t FILE_STATUS_NO_SUCH_FILE = 0xC000000Fu;
constexpr uint32_t FILE_STATUS_END_OF_FILE = 0xC0000011u;
constexpr uint32_t FILE_STATUS_ACCESS_DENIED = 0xC0000022u;
constexpr uint32_t FILE_STATUS_NAME_NOT_FOUND = 0xC0000034u;
constexpr uint32_t FILE_STATUS_NAME_COLLISION = 0xC0000035u;
constexpr uint32_t FILE_STATUS_PATH_NOT_FOUND = 0xC000003Au;
constexpr uint32_t FILE_STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
constexpr uint32_t FILE_STATUS_NOT_SUPPORTED = 0xC00000BBu;
constexpr uint32_t FILE_STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101u;
constexpr uint32_t FILE_STATUS_NOT_A_DIRECTORY = 0xC0000103u;

// What a guest handle value stands for.
enum FileHandleKind : int32_t {
  FILE_HANDLE_HOST = 0,      // a usable host handle (an open or reopened entry, or a recorded one)
  FILE_HANDLE_NO_ENTRY = 1,  // a file-handle value with no open or reopenable entry
  FILE_HANDLE_FOREIGN = 2,   // anything else: never handed to a host call
};

// A guest file handle's entry index, or -1 when the value names no used entry.
int32_t xbox_FileHandleEntry(uint32_t guest_handle);
// Resolves a guest handle, reopening a closed entry for reading; *host is the host
// handle for FILE_HANDLE_HOST and null otherwise.
FileHandleKind xbox_ResolveFileHandle(uint32_t guest_handle, void** host);
// The host handle, or the invalid host handle value for anything not usable.
void* xbox_FileHandleToHost(uint32_t guest_handle);
// The path an entry was opened with; null when the value names no entry.
const wchar_t* xbox_FileHandlePath(uint32_t guest_handle);

// The object name of a guest OBJECT_ATTRIBUTES as text (at most 259 bytes), in one
// buffer the next call overwrites; null when an address is 0 or not guest memory.
const char* xbox_ObjectAttributesPath(uint32_t object_attributes);
void xbox_TraceFileOpen(const char* path);
uint32_t xbox_OpenFile(uint32_t handle_out, uint32_t desired_access, uint32_t object_attributes,
                       uint32_t io_status_block, uint32_t file_attributes, uint32_t share_access,
                       uint32_t create_disposition, uint32_t create_options);
// Serves a read-only open or stat of a cache-drive archive copy still being written
// from the disc copy. host_path holds FILE_PATH_CAPACITY characters.
bool xbox_RedirectArchiveOpen(const char* console_path, wchar_t* host_path, uint32_t access, const char* purpose);

// Writes {status, information} when the block is given and is guest memory.
void xbox_WriteIoStatus(uint32_t io_status_block, uint32_t status, uint32_t information);
// True when the address is not 0 and the span is guest memory.
bool xbox_GuestBufferOk(uint32_t address, uint64_t length);

// Ends the directory searches on a host folder handle that is being closed.
void xbox_EndSearchesOfFolder(void* host_folder);
