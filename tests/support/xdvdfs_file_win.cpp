// Writes a test disc image as a file whose unwritten ranges stay holes (Windows side).
#include <windows.h>

#include "tests/support/xdvdfs_writer.h"

namespace xdvdfs {

bool WriteFile(const Image& image, const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (const auto& [offset, bytes] : image.extents) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    // `::` picks the Win32 call, since this namespace's own WriteFile would hide it. Once `ok` is
    // false, the remaining extents are skipped.
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(image.size);
  // SetEndOfFile sets the length at the file pointer, so the pointer moves to `size` first.
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // CloseHandle stands first so that the handle is closed even when `ok` is already false.
  return CloseHandle(file) && ok;
}

}  // namespace xdvdfs
