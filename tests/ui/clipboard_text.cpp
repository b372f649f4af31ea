// Prints the clipboard's text as UTF-8 on stdout, for the window tests (exit 1: no text).
#include <windows.h>

#include <cstdio>

int main() {
  if (!OpenClipboard(nullptr)) return 1;
  int rc = 1;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      char utf8[1024];
      if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr) > 0) {
        std::fputs(utf8, stdout);
        rc = 0;
      }
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return rc;
}
