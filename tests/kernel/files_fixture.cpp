/*
 * Calls kernel exports as translated guest code would and builds the surroundings for that.
 * Helpers place names, offsets and data at fixed guest scratch addresses, KernelCall pushes the
 * arguments and runs the gateway, and the answers are read back from the same scratch words, so
 * they must be taken before the next call reuses them. The suite set-up creates the temporary
 * roots and guest memory once per process. The set-up before each test only resets the paths, the
 * redirect and the recorded completions, so files written by one test are still on disk in the
 * next.
 */
#include "tests/kernel/files_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"
#include "tests/kernel/files_guest.h"
#include "tests/support/xbe_fixture.h"

// ---- The guest: a completion routine, stdcall(error, bytes, overlapped) -------------------------
namespace files_test {
std::vector<Completion> g_completions;
}

void sub_00022000(void) {
  // The return address lies at g_esp itself, so the first argument is 4 bytes above it.
  files_test::g_completions.push_back(
      {xbox_ReadGuest32(g_esp + 4), xbox_ReadGuest32(g_esp + 8), xbox_ReadGuest32(g_esp + 12)});
  // The callee clears the stack under stdcall: 4 bytes of return address plus three arguments of 4
  // make 16.
  g_esp += 16;
}

void xbe_entry_point(void) {}

extern const GuestFunctionEntry g_guest_function_table[] = {
    {files_test::kCompletionRoutine, 0, sub_00022000},
    {0x002BBB93, 0, xbe_entry_point},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);

namespace files_test {

namespace {

constexpr uint32_t kReturnAddress = 0x00011000u;
constexpr uint32_t kCaseInsensitive = 0x40u;

std::wstring g_temp, g_game, g_save;

}  // namespace

uint32_t KernelCall(uint32_t slot, std::initializer_list<uint32_t> arguments) {
  const uint32_t saved = g_esp;
  std::vector<uint32_t> values(arguments);
  // Last argument first, so that the first one ends up right above the return address, at g_esp +
  // 4. Counting down from size() with i - 1 keeps the unsigned index from wrapping, and an empty
  // list pushes nothing.
  for (size_t i = values.size(); i > 0; --i) xbox_GuestPush(values[i - 1]);
  xbox_GuestPush(kReturnAddress);
  const TranslatedFunction gateway = xbox_LookupKernelThunk(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * slot));
  EXPECT_NE(gateway, nullptr) << slot;
  // EXPECT_NE does not stop the test, so a missing gateway must be skipped here; the pushed words
  // then also trip the balance check below.
  if (gateway) gateway();
  const uint32_t answer = g_eax;
  EXPECT_EQ(g_esp, saved) << "slot " << slot << " left the stack unbalanced";
  // Restored even after a mismatch, so that one unbalanced export does not shift the stack for
  // later calls.
  g_esp = saved;
  return answer;
}

// Fills the one shared name block, so only the latest path is valid. The name is a counted string:
// "T:\disp" gives length 7 and maximum 8 with the terminator. Path and terminator must fit the 512
// bytes at kNameText.
uint32_t Attributes(const std::string& console_path, uint32_t root_directory) {
  std::memcpy(xbox_GuestPtr(kNameText), console_path.c_str(), console_path.size() + 1);
  xbox_WriteGuest16(kObjectName, static_cast<uint16_t>(console_path.size()));
  xbox_WriteGuest16(kObjectName + 2, static_cast<uint16_t>(console_path.size() + 1));
  xbox_WriteGuest32(kObjectName + 4, kNameText);
  xbox_WriteGuest32(kObjectAttributes, root_directory);
  xbox_WriteGuest32(kObjectAttributes + 4, kObjectName);
  xbox_WriteGuest32(kObjectAttributes + 8, kCaseInsensitive);
  return kObjectAttributes;
}

uint32_t Create(const std::string& path, uint32_t access, uint32_t disposition, uint32_t* handle, uint32_t options,
                uint32_t attributes) {
  // Clearing the handle makes a refused open read back as 0, and the filled status block shows
  // whether the export wrote to it.
  xbox_WriteGuest32(kHandleOut, 0);
  xbox_WriteGuest32(kIoStatus, 0xAAAAAAAAu);
  xbox_WriteGuest32(kIoStatus + 4, 0xAAAAAAAAu);
  const uint32_t status = KernelCall(
      kNtCreateFile, {kHandleOut, access, Attributes(path), kIoStatus, 0, attributes, 7, disposition, options});
  if (handle) *handle = xbox_ReadGuest32(kHandleOut);
  return status;
}

uint32_t Close(uint32_t handle) { return KernelCall(kNtClose, {handle}); }

uint32_t Read(uint32_t handle, uint32_t length, int64_t offset, uint32_t apc_routine, uint32_t apc_context) {
  // The 64-bit offset goes in as low word, then high word; -1 becomes 0xFFFFFFFF in both.
  xbox_WriteGuest32(kOffset, static_cast<uint32_t>(offset));
  xbox_WriteGuest32(kOffset + 4, static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
  return KernelCall(kNtReadFile, {handle, 0, apc_routine, apc_context, kIoStatus, kBuffer, length, kOffset});
}

uint32_t Write(uint32_t handle, const std::string& data, int64_t offset) {
  std::memcpy(xbox_GuestPtr(kBuffer), data.data(), data.size());
  xbox_WriteGuest32(kOffset, static_cast<uint32_t>(offset));
  xbox_WriteGuest32(kOffset + 4, static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
  return KernelCall(kNtWriteFile, {handle, 0, 0, 0, kIoStatus, kBuffer, static_cast<uint32_t>(data.size()), kOffset});
}

// Length is taken as given. Bytes beyond the last transfer are left from earlier ones, so callers
// usually pass IoInformation().
std::string BufferText(uint32_t length) {
  return std::string(reinterpret_cast<const char*>(xbox_GuestPtr(kBuffer)), length);
}
uint32_t IoStatus() { return xbox_ReadGuest32(kIoStatus); }
uint32_t IoInformation() { return xbox_ReadGuest32(kIoStatus + 4); }

const std::wstring& GameRoot() { return g_game; }
const std::wstring& SaveRoot() { return g_save; }

std::string Utf8(const std::wstring& text) {
  char out[1024];
  // A length of -1 converts the terminator too. Text that needs more than 1024 bytes fails with 0
  // and yields an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof(out), nullptr, nullptr);
  return n > 0 ? std::string(out) : std::string();
}

void HostWrite(const std::wstring& path, const std::string& data) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
  DWORD written = 0;
  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
}

std::string HostRead(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A marker rather than an empty string, so that a missing file and a truncated one compare
  // differently.
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string data(1 << 16, 0);
  DWORD read = 0;
  ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &read, nullptr);
  CloseHandle(file);
  data.resize(read);
  return data;
}

bool HostExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void HostMakeFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

void HostRemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would recurse without end.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // Links to folders are not entered, so their targets keep their contents; DeleteFileW
      // refuses such a link and RemoveDirectoryW then removes the link itself.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        HostRemoveTree(child);
      } else if (!DeleteFileW(child.c_str())) {
        RemoveDirectoryW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::string KernelLogText() {
  std::ifstream in(Utf8(g_temp + L"\\xbox_kernel.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void FileServices::SetUpTestSuite() {
  static bool built = false;
  // googletest runs this for each suite that uses the fixture, while the guest memory and the
  // roots are to be built once.
  if (built) return;
  built = true;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  g_temp = std::wstring(temp) + L"qrvne_kfiles_" + std::to_wstring(GetCurrentProcessId());
  // Process numbers are reused, so a folder of the same name may remain from an earlier run.
  HostRemoveTree(g_temp);
  HostMakeFolder(g_temp);
  g_game = g_temp + L"\\game";
  g_save = g_temp + L"\\save";
  HostMakeFolder(g_game);
  HostMakeFolder(g_save);  // tests put host files into the save folders directly
  // The kernel log lands in the current folder: keep it apart from other tests'.
  ASSERT_TRUE(SetCurrentDirectoryW(g_temp.c_str()));
  xbox_KernelLogEnable(1);

  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  ASSERT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 1);
  for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
    // The top bit marks an import by ordinal: ordinal 5 is stored as 0x80000005. Guest memory must
    // be laid out before these writes.
    xbox_WriteGuest32(KERNEL_THUNK_TABLE + 4 * i, 0x80000000u | g_kernel_import_ordinals[i]);
  }
  xbox_KernelInit();
  xbox_PathInit(Utf8(g_game).c_str(), Utf8(g_save).c_str());
  xbox_InstallKernelImports();
}

void FileServices::SetUp() {
  xbox_PathInit(Utf8(g_game).c_str(), Utf8(g_save).c_str());
  xbox_SetTitleDataRedirect(0);
  g_completions.clear();
}

}  // namespace files_test
