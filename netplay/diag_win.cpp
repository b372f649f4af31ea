// The diagnostics' host side: the executable's folder, the dump folder, the host memory
// query behind snapshots, dumps and the sweep's readability, and the local clock.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/diag.h"
#include "netplay/session.h"
#include "runtime/runtime.h"

namespace {

// Lets the diagnostics read guest memory through the host without faulting, and puts dumps on
// disk. WalkGuestRam asks VirtualQuery about one region after another and hands each piece, with
// its readability, to a sink: the snapshot copies or zeroes the pieces in a buffer, the dump
// writes them to a file. A dump can also be written from an earlier snapshot. The dump folder is
// worked out on first use and kept in a static buffer for the rest of the run.
constexpr char kDumpFolderName[] = "qrvne_dumps";
constexpr int kMinDumpDirLength = 1;
constexpr int kMaxDumpDirLength = 259;

char g_dump_folder[MAX_PATH + 1];
bool g_dump_folder_made;

bool Readable(const MEMORY_BASIC_INFORMATION& info) {
  // Touching a guard page raises an exception and clears the guard, so such a page counts as
  // unreadable although it is committed.
  return info.State == MEM_COMMIT && !(info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) && info.Protect != 0;
}

uint8_t* GuestBytes(uint32_t guest) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + guest)); }

// Copies [0, end) of guest memory range by range; unreadable ranges are zeros.
template <typename Sink>
void WalkGuestRam(uint32_t end, Sink sink) {
  uint32_t at = 0;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info = {};
    // Without a guest base, or when the query fails, the whole rest is reported as one unreadable
    // piece, so the sink still covers every byte up to end.
    if (!g_guest_base || !VirtualQuery(GuestBytes(at), &info, sizeof(info))) {
      sink(at, end - at, false);
      return;
    }
    const uintptr_t region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    const uintptr_t here = reinterpret_cast<uintptr_t>(GuestBytes(at));
    // The piece runs to the region's end, cut to what is left; the one-page fallback keeps the
    // loop moving forward.
    uint64_t span = region_end > here ? region_end - here : kDumpPage;
    if (span > end - at) span = end - at;
    sink(at, static_cast<uint32_t>(span), Readable(info));
    at += static_cast<uint32_t>(span);
  }
}

}  // namespace

const char* NetplayDumpFolder(void) {
  if (g_dump_folder_made) return g_dump_folder;
  const char* value = getenv("QRVNE_DUMP_DIR");
  const size_t length = value ? strlen(value) : 0;
  if (length >= static_cast<size_t>(kMinDumpDirLength) && length <= static_cast<size_t>(kMaxDumpDirLength)) {
    snprintf(g_dump_folder, sizeof(g_dump_folder), "%s", value);
  } else {
    char temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof(temp), temp);
    // GetTempPathA answers 0 on failure and the needed size when the buffer is too small; temp
    // then holds no usable path.
    if (n == 0 || n > MAX_PATH) temp[0] = 0;
    const size_t t = strlen(temp);
    if (t && temp[t - 1] == '\\') temp[t - 1] = 0;
    snprintf(g_dump_folder, sizeof(g_dump_folder), "%s\\%s", temp, kDumpFolderName);
  }
  CreateDirectoryA(g_dump_folder, nullptr);
  g_dump_folder_made = true;
  return g_dump_folder;
}

bool NetplayHostRangeReadable(const void* host, uint32_t length) {
  MEMORY_BASIC_INFORMATION info = {};
  if (!host || !VirtualQuery(host, &info, sizeof(info)) || !Readable(info)) return false;
  const uintptr_t region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  // Only the region holding the first byte is checked: with 16 bytes left in it, length 16 passes
  // and 17 fails, even if the next region is readable.
  return region_end >= reinterpret_cast<uintptr_t>(host) + length;
}

// The buffer must hold kDumpGuestEnd bytes; a guest address is also its offset in it.
void NetplaySnapshotGuestRam(uint8_t* buffer) {
  if (!buffer) return;
  WalkGuestRam(kDumpGuestEnd, [buffer](uint32_t at, uint32_t span, bool readable) {
    if (readable) {
      memcpy(buffer + at, GuestBytes(at), span);
    } else {
      memset(buffer + at, 0, span);
    }
  });
}

void NetplayWriteMemoryDump(const uint8_t* snapshot, uint32_t frame, const char* tag) {
  unsigned h, m, s;
  NetplayLocalClock(&h, &m, &s);
  char path[kDiagPathSize + 1];
  const int n = snprintf(path, sizeof(path), "%s\\dump_%02u%02u%02u_%s.bin", NetplayDumpFolder(), h, m, s,
                         tag && tag[0] ? tag : "untagged");
  FILE* f = n > 0 && n < kDiagPathSize ? fopen(path, "wb") : nullptr;
  if (!f) {
    fprintf(stderr, "[netplay] cannot write %s\n", path);
    return;
  }
  LARGE_INTEGER start, stop, frequency;
  QueryPerformanceCounter(&start);
  MemoryDumpHeader header = {};
  header.first_offset = 0;
  header.end_offset = kDumpGuestEnd;
  header.session_frame = frame;
  header.call = NetplayDiagCallCount();
  snprintf(header.tag, sizeof(header.tag), "%s", tag ? tag : "");
  bool ok = NetplayWriteDumpHeader(f, &header) != 0;
  static const uint8_t kZeros[kDumpPage] = {};
  if (snapshot) {
    ok = ok && fwrite(snapshot, 1, kDumpGuestEnd, f) == kDumpGuestEnd;
  } else {
    WalkGuestRam(kDumpGuestEnd, [f, &ok](uint32_t at, uint32_t span, bool readable) {
      // Page-sized pieces let one page of zeros stand for an unreadable range of any length.
      for (uint32_t done = 0; done < span && ok; done += kDumpPage) {
        const uint32_t piece = span - done < kDumpPage ? span - done : kDumpPage;
        ok = fwrite(readable ? GuestBytes(at + done) : kZeros, 1, piece, f) == piece;
      }
    });
  }
  // fclose comes first so the file is closed after a failed write too, and its own failure counts
  // because buffered bytes may reach the disk only then.
  ok = fclose(f) == 0 && ok;
  QueryPerformanceCounter(&stop);
  QueryPerformanceFrequency(&frequency);
  if (!ok) {
    fprintf(stderr, "[netplay] cannot write %s\n", path);
    return;
  }
  NetplayNoteDumpWritten(path);
  fprintf(stderr, "[netplay] wrote %s (pad-builder call %u)\n", path, NetplayDiagCallCount());
  fprintf(stderr, "[perf] memory dump written in %.1f ms\n",
          static_cast<double>(stop.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart));
}

void NetplayLocalClock(unsigned* hour, unsigned* minute, unsigned* second) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *hour = t.wHour;
  *minute = t.wMinute;
  *second = t.wSecond;
}
