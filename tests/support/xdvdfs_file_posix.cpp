// Writes a test disc image as a sparse file (native side).
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/xdvdfs_writer.h"

namespace xdvdfs {

bool WriteFile(const Image& image, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& [offset, bytes] : image.extents) {
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(image.size)) == 0;  // the rest is a hole
  return close(fd) == 0 && ok;
}

}  // namespace xdvdfs
