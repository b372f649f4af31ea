// The archive's layout: an end record at the tail points at the central directory,
// whose headers point at each entry's local header and data.
#include "ui/zip_reader.h"

#include <zlib.h>

#include <cstring>

namespace {

// Finds entries in a ZIP archive by name and unpacks them, working directly on the caller's bytes.
// Opening searches backwards for the end record, then walks all central headers once to prove that
// they fit. Extracting repeats that walk through the same header parser, follows the matching
// entry to its local header, unpacks the data and compares the checksum. The reader keeps only a
// pointer to the archive, so those bytes must stay in place and unchanged from opening until the
// last extraction.
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t MAX_COMMENT = 0xFFFF;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;
// An all-ones field means that the real value is in a ZIP64 record, so it must not be used as a
// count, size or offset.
constexpr uint16_t ZIP64_MARK16 = 0xFFFF;
constexpr uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
// A negative value tells zlib to expect raw deflate data without its own header and trailer, which
// is how ZIP stores it; 15 stands for a 32 KiB window.
constexpr int RAW_DEFLATE_WINDOW = -15;
constexpr size_t INFLATE_CHUNK = 1u << 30;  // zlib counts in 32 bits

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 50 4B 05 06 give 0x06054B50. The caller must ensure that four bytes are
// there.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct CentralEntry {
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint32_t compressed_size;
  uint32_t size;
  uint32_t local_offset;
  // Points into the archive and has no terminator, so it is only usable together with
  // `name_length`.
  const uint8_t* name;
  uint16_t name_length;
  // The distance to the next central header, variable fields included.
  size_t record_size;
};

// The central header at `at`, bounded by the directory's end.
bool ReadCentralEntry(const ZipReader* reader, size_t at, size_t end, CentralEntry* entry) {
  // The first test keeps `end - at` from wrapping below zero.
  if (at > end || end - at < CENTRAL_HEADER_SIZE) return false;
  const uint8_t* p = reader->data + at;
  if (U32(p) != CENTRAL_SIGNATURE) return false;
  entry->flags = U16(p + 8);
  entry->method = U16(p + 10);
  entry->crc = U32(p + 16);
  entry->compressed_size = U32(p + 20);
  entry->size = U32(p + 24);
  entry->name_length = U16(p + 28);
  const size_t extra = U16(p + 30), comment = U16(p + 32);
  const uint16_t disk = U16(p + 34);
  entry->local_offset = U32(p + 42);
  entry->name = p + CENTRAL_HEADER_SIZE;
  entry->record_size = CENTRAL_HEADER_SIZE + entry->name_length + extra + comment;
  // Proves that the name, extra field and comment lie inside the directory. `entry` is already
  // filled by now, so callers must not use it after a false return.
  if (entry->record_size > end - at) return false;
  if (disk != 0) return false;
  return entry->compressed_size != ZIP64_MARK32 && entry->size != ZIP64_MARK32 &&
         entry->local_offset != ZIP64_MARK32;
}

// Succeeds only when the stream ends and has filled `out` exactly: an entry declared as 100 bytes
// that yields 90 fails, and so does one that yields 101.
bool Inflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  z_stream stream{};
  if (inflateInit2(&stream, RAW_DEFLATE_WINDOW) != Z_OK) return false;
  size_t in_left = in_size, out_left = out_size;
  stream.next_in = const_cast<Bytef*>(in);
  stream.next_out = out;
  int result = Z_OK;
  while (result == Z_OK) {
    // zlib advances `next_in` and `next_out` itself, so only the counts need refilling, in pieces
    // that fit its 32-bit fields.
    if (stream.avail_in == 0 && in_left > 0) {
      stream.avail_in = static_cast<uInt>(in_left < INFLATE_CHUNK ? in_left : INFLATE_CHUNK);
      in_left -= stream.avail_in;
    }
    if (stream.avail_out == 0 && out_left > 0) {
      stream.avail_out = static_cast<uInt>(out_left < INFLATE_CHUNK ? out_left : INFLATE_CHUNK);
      out_left -= stream.avail_out;
    }
    // Remembered to detect a call that neither took input nor gave output; without that test such
    // a stream could loop forever.
    const uInt avail_in = stream.avail_in, avail_out = stream.avail_out;
    result = inflate(&stream, Z_NO_FLUSH);
    // No room left with the stream unfinished: the entry is larger than it says.
    if (result == Z_BUF_ERROR || (result == Z_OK && avail_in == stream.avail_in && avail_out == stream.avail_out)) {
      break;
    }
  }
  const bool whole = result == Z_STREAM_END && stream.avail_out == 0 && out_left == 0;
  inflateEnd(&stream);
  return whole;
}

}  // namespace

// Resets the reader before anything else can fail, so a failed open leaves it closed even if it
// was open before.
bool ZipReaderOpen(ZipReader* reader, const uint8_t* data, size_t size) {
  if (!reader) return false;
  *reader = ZipReader{};
  if (!data || size < END_RECORD_SIZE) return false;
  // The end record is the last one whose comment reaches exactly to the archive's end.
  size_t end_at = SIZE_MAX;
  // A comment has at most 65535 bytes, which bounds the search: for 100000 bytes it stops at
  // 100000 - 22 - 65535 = 34443, for 100 bytes at 0.
  const size_t lowest = size - END_RECORD_SIZE > MAX_COMMENT ? size - END_RECORD_SIZE - MAX_COMMENT : 0;
  // Starts one too high because the condition decrements before the body runs: with 100 bytes the
  // first position tested is 78. This form also tests `lowest` itself and ends properly when that
  // is 0.
  for (size_t at = size - END_RECORD_SIZE + 1; at-- > lowest;) {
    if (U32(data + at) == END_SIGNATURE && at + END_RECORD_SIZE + U16(data + at + 20) == size) {
      end_at = at;
      break;
    }
  }
  if (end_at == SIZE_MAX) return false;
  const uint8_t* end = data + end_at;
  const uint16_t disk = U16(end + 4), directory_disk = U16(end + 6);
  const uint16_t disk_entries = U16(end + 8), entries = U16(end + 10);
  const uint32_t directory_size = U32(end + 12), directory_offset = U32(end + 16);
  if (disk != 0 || directory_disk != 0 || disk_entries != entries) return false;
  if (entries == ZIP64_MARK16 || directory_size == ZIP64_MARK32 || directory_offset == ZIP64_MARK32) return false;
  // A ZIP64 locator sits directly before the end record and gives such an archive away even when
  // no field above holds a mark.
  if (end_at >= ZIP64_LOCATOR_SIZE && U32(data + end_at - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE) {
    return false;
  }
  // The directory must end at or before the end record: with that record at 1000, offset 900
  // allows a size of 100 but not 101.
  if (directory_offset > end_at || directory_size > end_at - directory_offset) return false;

  reader->data = data;
  reader->size = size;
  reader->directory_offset = directory_offset;
  reader->directory_size = directory_size;
  reader->entry_count = entries;
  // Every header must lie inside the directory before any entry is trusted.
  const size_t directory_end = static_cast<size_t>(directory_offset) + directory_size;
  size_t at = directory_offset;
  for (uint32_t i = 0; i < entries; ++i) {
    CentralEntry entry{};
    if (!ReadCentralEntry(reader, at, directory_end, &entry)) {
      *reader = ZipReader{};
      return false;
    }
    at += entry.record_size;
  }
  // Set last, since extraction relies on this flag to know that the whole directory was walked.
  reader->open = true;
  return true;
}

// The first entry with a matching name decides: if it fails a check, later duplicates are not
// tried. `out` is replaced on success and untouched on failure.
bool ZipReaderExtractToHeap(const ZipReader* reader, const char* name, size_t cap, std::vector<uint8_t>* out) {
  if (!reader || !reader->open || !name || !out) return false;
  const size_t name_length = std::strlen(name);
  const size_t directory_end = reader->directory_offset + reader->directory_size;
  size_t at = reader->directory_offset;
  for (uint32_t i = 0; i < reader->entry_count; ++i) {
    CentralEntry entry{};
    if (!ReadCentralEntry(reader, at, directory_end, &entry)) return false;
    at += entry.record_size;
    if (entry.name_length != name_length || std::memcmp(entry.name, name, name_length) != 0) continue;

    if (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) return false;
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) return false;
    // The copy below takes `size` bytes while the bounds check covers `compressed_size`, so the
    // two must agree for stored data.
    if (entry.method == METHOD_STORED && entry.compressed_size != entry.size) return false;
    // Refused before the buffer is allocated, so a huge declared size costs no memory.
    if (entry.size > cap) return false;
    const size_t local = entry.local_offset;
    if (local > reader->size || reader->size - local < LOCAL_HEADER_SIZE) return false;
    const uint8_t* header = reader->data + local;
    if (U32(header) != LOCAL_SIGNATURE) return false;
    // The local header has its own name and extra lengths, and the extra field may differ from the
    // central one. With the header at 0, a name of 9 and an extra field of 28, the data starts at
    // 30 + 9 + 28 = 67.
    const size_t data_at = local + LOCAL_HEADER_SIZE + U16(header + 26) + U16(header + 28);
    if (data_at > reader->size || reader->size - data_at < entry.compressed_size) return false;

    std::vector<uint8_t> bytes(entry.size);
    const uint8_t* source = reader->data + data_at;
    if (entry.method == METHOD_STORED) {
      // An empty vector may return a null pointer, which memcpy must not be given even for 0
      // bytes.
      if (entry.size) std::memcpy(bytes.data(), source, entry.size);
    } else if (!Inflate(source, entry.compressed_size, bytes.data(), bytes.size())) {
      return false;
    }
    // The checksum covers the unpacked bytes. It is carried from piece to piece, which gives the
    // same result as one pass.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
      const size_t piece = bytes.size() - done < INFLATE_CHUNK ? bytes.size() - done : INFLATE_CHUNK;
      crc = crc32(crc, bytes.data() + done, static_cast<uInt>(piece));
      done += piece;
    }
    if (crc != entry.crc) return false;
    // Hands the buffer over without a copy; the caller's former contents are freed with `bytes`.
    out->swap(bytes);
    return true;
  }
  return false;
}

// Frees nothing, as the archive belongs to the caller. Closing twice does no harm, and extraction
// fails until the next open.
void ZipReaderClose(ZipReader* reader) {
  if (reader) *reader = ZipReader{};
}
