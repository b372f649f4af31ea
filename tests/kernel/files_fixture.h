// The setting of the file-service tests under Wine: the guest address space with the
// imports installed, a temporary game root and save root, the kernel log in the
// temporary folder, and helpers to call exports and build their guest arguments.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "translated/conventions.h"

namespace files_test {

// Import slots of the file exports (the game's import array).
enum Slot : uint32_t {
  kNtClose = 6,
  kNtQueryVolumeInformationFile = 7,
  kNtOpenFile = 8,
  kNtWriteFile = 10,
  kNtReadFile = 12,
  kNtQuerySymbolicLinkObject = 14,
  kNtOpenSymbolicLinkObject = 15,
  kNtFsControlFile = 18,
  kNtSetInformationFile = 26,
  kNtQueryInformationFile = 27,
  kNtFlushBuffersFile = 28,
  kNtDeviceIoControlFile = 29,
  kNtCreateFile = 32,
  kNtQueryFullAttributesFile = 35,
  kNtQueryDirectoryFile = 36,
  kNtCreateEvent = 65,
  kKeDelayExecutionThread = 69,
  kNtDeleteFile = 148,
};

// Guest scratch memory the tests use.
constexpr uint32_t kHandleOut = 0x00500000u;
constexpr uint32_t kIoStatus = 0x00500010u;
constexpr uint32_t kObjectAttributes = 0x00500020u;
constexpr uint32_t kObjectName = 0x00500030u;
constexpr uint32_t kNameText = 0x00500040u;  // 512 bytes
constexpr uint32_t kOffset = 0x00500300u;
constexpr uint32_t kInfo = 0x00510000u;    // 64 KB
constexpr uint32_t kBuffer = 0x00600000u;  // 1 MB

// Console values the tests pass.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kSynchronize = 0x00100000u;
constexpr uint32_t kDirectoryFile = 0x1u;
enum Disposition : uint32_t { kSupersede = 0, kOpen = 1, kCreate = 2, kOpenIf = 3, kOverwrite = 4, kOverwriteIf = 5 };

// A guest call through an import slot, as translated code makes it; answers g_eax.
uint32_t KernelCall(uint32_t slot, std::initializer_list<uint32_t> arguments);

// OBJECT_ATTRIBUTES for a console path at kObjectAttributes; answers its address.
uint32_t Attributes(const std::string& console_path, uint32_t root_directory = 0);

// NtCreateFile on a console path; answers the status, the handle in *handle.
uint32_t Create(const std::string& path, uint32_t access, uint32_t disposition, uint32_t* handle, uint32_t options = 0,
                uint32_t attributes = 0);
uint32_t Close(uint32_t handle);
// NtReadFile / NtWriteFile through kBuffer; offset < 0 means "current position".
uint32_t Read(uint32_t handle, uint32_t length, int64_t offset = -1, uint32_t apc_routine = 0,
              uint32_t apc_context = 0);
uint32_t Write(uint32_t handle, const std::string& data, int64_t offset = -1);
std::string BufferText(uint32_t length);
uint32_t IoStatus();
uint32_t IoInformation();

// The temporary folders: game root and save root (no trailing backslash).
const std::wstring& GameRoot();
const std::wstring& SaveRoot();
std::string Utf8(const std::wstring& text);
// Host files under a root: relative names with backslashes.
void HostWrite(const std::wstring& path, const std::string& data);
std::string HostRead(const std::wstring& path);
bool HostExists(const std::wstring& path);
void HostMakeFolder(const std::wstring& path);
void HostRemoveTree(const std::wstring& path);
// The kernel log's text so far.
std::string KernelLogText();

// Installs everything once per process and points the paths at fresh temporary roots.
class FileServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
};

}  // namespace files_test
