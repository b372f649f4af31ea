// Guest file handles and the support the file services share with the file
// queries. Private to the kernel layer; main thread only.
#pragma once

#include <cstdint>

#include "kernel/nt_status.h"

constexpr uint32_t FILE_HANDLE_BASE = 0x66000000u;
constexpr uint32_t FILE_HANDLE_RANGE_END = 0x66FFFFFFu;
constexpr uint32_t FILE_HANDLE_INDEX_CHECK = 0x00FFC000u;  // must be clear in an entry's handle
constexpr int32_t FILE_HANDLE_CAPACITY = 4096;
constexpr uint32_t FILE_PATH_CAPACITY = 260;  // characters with the NUL
constexpr uint32_t SYMLINK_PSEUDO_HANDLE = 0xDEAD0001u;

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
// True when the address is not 0 and the span is guest memory the bridge may write.
bool xbox_GuestBufferOk(uint32_t address, uint64_t length);

// Ends the directory searches on a host folder handle that is being closed.
void xbox_EndSearchesOfFolder(void* host_folder);
