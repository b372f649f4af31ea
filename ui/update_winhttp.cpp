// The update checker's HTTPS GET through WinHTTP with the system's proxy settings.
#include <windows.h>
#include <winhttp.h>

#include "ui/update.h"

namespace {

// Fetches one address into memory in a single blocking call. The URL is split into host, path and
// query, then session, connection and request are opened in that order, each from the one before.
// The body is gathered in a local buffer and reaches the caller's vector only after the status,
// the size limit and the declared length have all been checked. Every early return leaves the
// closing of handles to one local object.
constexpr DWORD READ_CHUNK = 64 * 1024;
constexpr DWORD HOST_CAPACITY = 256;
constexpr DWORD PATH_CAPACITY = 2048;
constexpr DWORD HTTP_OK = 200;
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

// Closes the request before the connection and the connection before the session, the reverse of
// opening, and skips those never opened. A copy would close the same handles twice.
struct Handles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  ~Handles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
};

// The body's declared length, or -1 when the server sent none.
long long ContentLength(HINTERNET request) {
  wchar_t text[32];
  // WinHTTP takes this size in bytes, not characters. A value too long for the buffer makes the
  // query fail and counts as no length.
  DWORD size = sizeof(text);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return -1;
  }
  long long value = 0;
  for (const wchar_t* c = text; *c; ++c) {
    // The bound is tested before the multiplication, so `value` stays near 10 * 2^40 at most and
    // cannot overflow.
    if (*c < L'0' || *c > L'9' || value > (1ll << 40)) return -1;
    value = value * 10 + (*c - L'0');
  }
  return value;
}

}  // namespace

// Appends to what `out` already holds and leaves it untouched on failure. `cap` limits this body
// alone, not the vector's total.
bool UpdateHttpsGet(const wchar_t* url, size_t cap, std::vector<uint8_t>* out) {
  if (!url || !out) return false;
  wchar_t host[HOST_CAPACITY], path[PATH_CAPACITY];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = HOST_CAPACITY;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = PATH_CAPACITY;
  wchar_t extra[PATH_CAPACITY];
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = PATH_CAPACITY;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return false;
  // Only TLS: what comes back may replace the running program.
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  // WinHttpCrackUrl has replaced the capacities with the real lengths. The sum must leave room for
  // the terminator: 2047 characters fit, 2048 do not.
  if (parts.dwUrlPathLength + parts.dwExtraInfoLength >= PATH_CAPACITY) return false;
  // The query was split off the path and must be joined again to be sent: "/a" and "?b=1" become
  // "/a?b=1".
  wcsncat(path, extra, PATH_CAPACITY - wcslen(path) - 1);

  Handles h;
  h.session = WinHttpOpen(L"QRVNE", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  // Systems before Windows 8.1 know only the default proxy.
  if (!h.session) {
    h.session = WinHttpOpen(L"QRVNE", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!h.session) return false;
  h.connection = WinHttpConnect(h.session, host, parts.nPort, 0);
  if (!h.connection) return false;
  // The scheme test above only looked at the URL's text; WINHTTP_FLAG_SECURE is what makes the
  // request use TLS.
  h.request = WinHttpOpenRequest(h.connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!h.request) return false;
  if (!WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return false;
  }
  if (!WinHttpReceiveResponse(h.request, nullptr)) return false;
  DWORD status = 0, status_size = sizeof(status);
  if (!WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX) ||
      status != HTTP_OK) {
    return false;
  }
  const long long declared = ContentLength(h.request);
  // An undeclared length is -1 and passes, so the loop below has to enforce `cap` as well.
  if (declared > static_cast<long long>(cap)) return false;

  std::vector<uint8_t> body;
  while (true) {
    const size_t at = body.size();
    // Grows by a full chunk, then shrinks to the bytes really read. The target address is taken
    // after the resize because growing may move the buffer.
    body.resize(at + READ_CHUNK);
    DWORD read = 0;
    // A read that fails part-way fails the request: a cut archive is not an update.
    if (!WinHttpReadData(h.request, body.data() + at, READ_CHUNK, &read)) return false;
    body.resize(at + read);
    // WinHTTP reports the end of the body as a successful read of 0 bytes.
    if (read == 0) break;
    // Checked after each read, so the buffer can pass `cap` by up to one chunk before the request
    // fails.
    if (body.size() > cap) return false;
  }
  if (declared >= 0 && body.size() != static_cast<size_t>(declared)) return false;
  out->insert(out->end(), body.begin(), body.end());
  return true;
}
