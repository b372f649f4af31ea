// Runs the update flow on its own executable, as the game does, with an archive that
// holds a new build, and prints the status.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/ui/zip_writer.h"
#include "ui/update.h"

namespace {

bool Transport(const wchar_t* url, size_t, std::vector<uint8_t>* out) {
  const std::string body = std::wstring(url).find(L"/releases?") != std::wstring::npos
                               ? std::string("[{\"tag_name\":\"netplay-v1.0.7\",\"assets\":[{\"browser_download_url\":"
                                             "\"https://example.invalid/QRVNE.zip\"}]}]")
                               : zipfix::Write({{"QRVNE.exe", zipfix::TinyX64Image("swapped by itself")}});
  out->assign(body.begin(), body.end());
  return true;
}

}  // namespace

int main() {
  wchar_t path[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return 2;
  UpdateCheckRunOn(path, Transport);
  char status[UPDATE_STATUS_CAPACITY];
  UpdateGetStatus(status, sizeof(status));
  std::printf("%s\n", status);
  return 0;
}
