/*
 * Builds the folder tree from the table of required files: for each entry Stage turns the name
 * into a Windows path, MakeFolders creates its parents, and WriteSized creates the file at the
 * listed size. The first failure ends the work and leaves what was already written in place.
 */
#include "tests/support/installed_assets.h"

#include <windows.h>

#include "ui/ui.h"

namespace installed {

namespace {

bool MakeFolders(const std::wstring& path) {
  for (size_t i = 0; i <= path.size(); ++i) {
    // Each backslash and the end of the path close one prefix: C:\a\b yields C:, C:\a and C:\a\b,
    // and the bare drive is skipped below. Folders that already exist count as success, so files
    // can share parents.
    if (i != path.size() && path[i] != L'\\') continue;
    const std::wstring part = path.substr(0, i);
    if (part.empty() || part.back() == L':') continue;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

bool WriteSized(const std::wstring& path, const std::string& bytes, uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                              written == bytes.size());
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // Moves the end of the file to the wanted size without writing the remainder. A size below the
  // written bytes would cut them off, which is why Stage refuses an executable larger than its
  // table entry.
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  return CloseHandle(file) && ok;
}

}  // namespace

bool Stage(const std::wstring& assets_folder, const std::string& executable) {
  if (executable.size() > kRequiredFileTable[0].size) return false;
  for (int i = 0; i < kRequiredFileCount; ++i) {
    std::wstring path = assets_folder + L"\\";
    for (const char* c = kRequiredFileTable[i].name; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    if (!MakeFolders(path.substr(0, path.rfind(L'\\')))) return false;
    // Entry 0 is the executable and receives the given bytes; the other files get their size but
    // no content.
    if (!WriteSized(path, i == 0 ? executable : std::string(), kRequiredFileTable[i].size)) return false;
  }
  return true;
}

}  // namespace installed
