/*
 * Looks up compiled shaders by a 64-bit hash of the request and calls the compiler only when no
 * held copy can be turned into a blob. Bytes live in one growing arena, with an entry table of
 * key, offset and size beside it, all in the single g_cache. The first compile loads the file; a
 * damaged, foreign or oversized one is replaced, and later results are appended as records. Entry
 * order matters, since a lookup walks the table from the front. Without an open file the cache
 * still works, but only in memory.
 */
#include "renderer/shader_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint32_t kFirstEntries = 256;
constexpr uint64_t kFirstArena = 0x100000;
constexpr size_t kPathBytes = 512;
constexpr size_t kKeyBytes = 8;
constexpr size_t kSizeBytes = 4;

// Holds an offset, not a pointer, because realloc may move the arena as it grows.
struct Entry {
  uint64_t key;
  uint64_t offset;
  uint32_t size;
};

struct Cache {
  Entry* entries;
  uint32_t count, capacity;
  uint8_t* arena;
  uint64_t used, arena_capacity;
  FILE* file;
  bool loaded;
  char path[kPathBytes];
};
Cache g_cache = {nullptr, 0, 0, nullptr, 0, 0, nullptr, false, "assets/qrvne_shader_cache.bin"};

// FNV-1a: xor first, then multiply, one byte at a time. The running hash goes in and out, so calls
// chain over several fields.
uint64_t Mix(uint64_t h, const void* data, uint64_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}
// The terminator is hashed too, so "ab" then "c" gives a different byte stream from "a" then "bc".
uint64_t MixString(uint64_t h, const char* s) { return Mix(h, s, strlen(s) + 1); }

// Leaves file, path and loaded alone; callers deal with those themselves.
void Forget() {
  free(g_cache.entries);
  free(g_cache.arena);
  g_cache.entries = nullptr;
  g_cache.arena = nullptr;
  g_cache.count = g_cache.capacity = 0;
  g_cache.used = g_cache.arena_capacity = 0;
}

// A record is a 12-byte head, the key and then the size, both low byte first, followed by the
// bytes. A size of 258 is written as 02 01 00 00. The flush hands the whole record on before the
// next compile starts.
bool WriteRecord(FILE* f, uint64_t key, const void* bytes, uint32_t size) {
  uint8_t head[kKeyBytes + kSizeBytes];
  for (size_t i = 0; i < kKeyBytes; ++i) head[i] = static_cast<uint8_t>(key >> (8 * i));
  for (size_t i = 0; i < kSizeBytes; ++i) head[kKeyBytes + i] = static_cast<uint8_t>(size >> (8 * i));
  const bool ok = fwrite(head, 1, sizeof head, f) == sizeof head && fwrite(bytes, 1, size, f) == size;
  fflush(f);
  return ok;
}

// A new file of the magic and every entry held, left open for appending.
void Rewrite() {
  // The old handle must go first: "wb" truncates the same path.
  if (g_cache.file) fclose(g_cache.file);
  g_cache.file = fopen(g_cache.path, "wb");
  if (!g_cache.file) return;
  uint8_t magic[4];
  for (int i = 0; i < 4; ++i) magic[i] = static_cast<uint8_t>(kShaderCacheMagic >> (8 * i));
  fwrite(magic, 1, sizeof magic, g_cache.file);
  fflush(g_cache.file);
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    const Entry& e = g_cache.entries[i];
    WriteRecord(g_cache.file, e.key, g_cache.arena + e.offset, e.size);
  }
}

// Undoes the byte order of WriteRecord, for n up to 8. The widening cast comes before the shift
// because a byte promoted to int cannot be shifted by 32 or more.
uint64_t ReadLittle(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

uint64_t HostShaderCacheKey(const HostShaderRequest& r) {
  uint64_t h = kFnvOffset;
  h = Mix(h, r.source, r.length);
  h = MixString(h, r.entry ? r.entry : "");
  h = MixString(h, r.target ? r.target : "");
  // Split into bytes by shifting, so the key does not depend on the machine's byte order.
  uint8_t flags[4];
  for (int i = 0; i < 4; ++i) flags[i] = static_cast<uint8_t>(r.flags >> (8 * i));
  h = Mix(h, flags, sizeof flags);
  for (const HostShaderMacro* m = r.macros; m && m->name; ++m) {
    h = MixString(h, m->name);
    if (m->value) h = MixString(h, m->value);
  }
  return h;
}

// Appends without looking for the key, so duplicates can exist. Both blocks are grown before
// anything is recorded, and a failed realloc leaves the old block valid, so a false return keeps
// the earlier entries intact.
bool HostShaderCacheStore(uint64_t key, const void* bytes, uint32_t size) {
  Cache& c = g_cache;
  if (c.count == c.capacity) {
    const uint32_t capacity = c.capacity ? c.capacity * 2 : kFirstEntries;
    Entry* grown = static_cast<Entry*>(realloc(c.entries, static_cast<size_t>(capacity) * sizeof(Entry)));
    if (!grown) return false;
    c.entries = grown;
    c.capacity = capacity;
  }
  if (c.used + size > c.arena_capacity) {
    // Doubles until the new bytes fit: with 1 MiB used of 1 MiB and 3 MiB to add, capacity goes 1,
    // 2, 4 MiB.
    uint64_t capacity = c.arena_capacity ? c.arena_capacity : kFirstArena;
    while (c.used + size > capacity) capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(realloc(c.arena, static_cast<size_t>(capacity)));
    if (!grown) return false;
    c.arena = grown;
    c.arena_capacity = capacity;
  }
  memcpy(c.arena + c.used, bytes, size);
  c.entries[c.count++] = {key, c.used, size};
  c.used += size;
  return true;
}

void HostLoadShaderCache(void) {
  Cache& c = g_cache;
  // Set before the file is opened, so a missing or bad file is not tried again on every compile.
  c.loaded = true;
  FILE* f = fopen(c.path, "rb");
  bool magic_ok = false, damaged = false;
  uint64_t loaded = 0;
  if (f) {
    uint8_t magic[4];
    magic_ok = fread(magic, 1, 4, f) == 4 && ReadLittle(magic, 4) == kShaderCacheMagic;
    while (magic_ok) {
      uint8_t head[kKeyBytes + kSizeBytes];
      const size_t got = fread(head, 1, kKeyBytes, f);
      if (got == 0) break;  // the normal end
      // A key cut short is damage: a record appended after it would be misread.
      if (got < kKeyBytes || fread(head + kKeyBytes, 1, kSizeBytes, f) != kSizeBytes) {
        damaged = true;
        break;
      }
      const uint64_t key = ReadLittle(head, kKeyBytes);
      const uint32_t size = static_cast<uint32_t>(ReadLittle(head + kKeyBytes, kSizeBytes));
      // Checked before malloc, so a corrupt size cannot ask for a huge block.
      // HostShaderCacheCompile applies the same bounds before it stores.
      if (size == 0 || size > kShaderCacheMaxRecord) {
        damaged = true;
        break;
      }
      uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
      const bool whole = bytes && fread(bytes, 1, size, f) == size;
      const bool stored = whole && HostShaderCacheStore(key, bytes, size);
      free(bytes);
      if (!stored) {
        damaged = true;
        break;
      }
      loaded += size;
    }
    fclose(f);
  }
  // The sum counts shader bytes without heads. Two 20 MiB records exceed the 32 MiB limit, so
  // everything is discarded and the file restarts with just its magic.
  if (loaded > kShaderCacheMaxLoaded) {
    Forget();
    Rewrite();
  } else if (f && magic_ok && !damaged) {
    c.file = fopen(c.path, "ab");
  } else {
    // Covers a missing file, a wrong magic and damage. Records read before the damage are already
    // stored, so they survive into the new file.
    Rewrite();
  }
}

long HostShaderCacheCompile(const HostShaderCompiler& compiler, const HostShaderRequest& request, void** code,
                            void** errors) {
  if (errors) *errors = nullptr;
  if (code) *code = nullptr;
  const uint64_t key = HostShaderCacheKey(request);
  if (!g_cache.loaded) HostLoadShaderCache();
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    const Entry& e = g_cache.entries[i];
    if (e.key != key) continue;
    void* blob = compiler.make_blob(compiler.context, g_cache.arena + e.offset, e.size);
    // A failed blob is not an error: a later entry with the same key may serve, and otherwise the
    // real compile below does.
    if (!blob) continue;
    if (code) {
      *code = blob;
    }
    return 0;
  }
  void* compiled = nullptr;
  const long hr = compiler.compile(compiler.context, request, &compiled, errors);
  // Failures are not cached, so the same request compiles again next time and reports its errors
  // afresh.
  if (hr < 0) return hr;
  if (compiled) {
    uint32_t size = 0;
    const void* bytes = compiler.code_bytes(compiler.context, compiled, &size);
    // An empty or oversized result is not kept, but the caller still receives it.
    if (size > 0 && size <= kShaderCacheMaxRecord && HostShaderCacheStore(key, bytes, size) && g_cache.file) {
      WriteRecord(g_cache.file, key, bytes, size);
    }
  }
  if (code) *code = compiled;
  return hr;
}

// Compacts the table in place and keeps its order. The file is rewritten only if something
// matched.
void HostShaderCacheDrop(uint64_t key) {
  Cache& c = g_cache;
  uint32_t kept = 0;
  bool dropped = false;
  for (uint32_t i = 0; i < c.count; ++i) {
    if (c.entries[i].key == key) {
      dropped = true;
      continue;
    }
    c.entries[kept++] = c.entries[i];  // the arena keeps the bytes; only the entry goes
  }
  c.count = kept;
  if (dropped) Rewrite();
}

// Closes the old file before the path changes; the cleared loaded flag makes the next compile read
// the new one.
void HostShaderCacheReset(const char* path) {
  if (g_cache.file) fclose(g_cache.file);
  g_cache.file = nullptr;
  Forget();
  g_cache.loaded = false;
  snprintf(g_cache.path, sizeof g_cache.path, "%s", path);
}

uint32_t HostShaderCacheEntryCount(void) { return g_cache.count; }
