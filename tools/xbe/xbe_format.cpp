/*
 * Converts between an Image in memory and the bytes of an XBE file. Write lays out the headers and
 * names first, then appends each section's data at a page-aligned file offset; Read walks the same
 * layout back, testing a range before loading from it. Pointers inside the file are image
 * addresses, so Write adds the base and Read subtracts it. The entry point and kernel thunk
 * address are XORed with the same keys both ways, so an Image holds them plain.
 * Section::raw_offset and raw_size are filled by Read, while Write derives both from the data it
 * appends.
 */
#include "tools/xbe/xbe_format.h"

#include <cstring>

namespace xbe {

// Builds the value byte by byte, so neither host byte order nor alignment of p matters. The casts
// come before the shifts because p[3] << 24 as a signed int could reach the sign bit.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

namespace {

constexpr uint32_t kFileAlign = 0x1000;

// Needs a power of two for a: 0x1001 aligned to 0x1000 gives 0x2000, and 0x1000 stays as it is.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Returns false so a caller can set the reason and leave in one statement; a null reason is
// skipped.
bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

// Bounds-checked view of the file.
struct Reader {
  const uint8_t* data;
  uint64_t size;
  // Subtracts instead of adding, so a huge offset plus length cannot wrap past the test; the first
  // comparison keeps the subtraction from going below zero.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
  // Does no check of its own: the caller must have covered these four bytes with Has.
  uint32_t U32(uint64_t offset) const { return Load32(data + offset); }
};

}  // namespace

// Both failure returns come before the buffer is touched, so a refused image leaves *out as it
// was.
bool Write(const Image& image, std::vector<uint8_t>* out, std::string* reason) {
  if (image.sections.size() > kMaxSections) return Fail(reason, "too many sections");
  const uint32_t count = static_cast<uint32_t>(image.sections.size());

  // Header layout: image header, certificate, section headers, section names.
  const uint32_t cert_off = kOffImageHeaderEnd;
  const uint32_t sections_off = cert_off + kCertificateSize;
  // With two sections the headers start at 0x178 + 0x1D0 = 0x348 and the names at 0x348 + 2 * 56 =
  // 0x3B8.
  uint32_t names_off = sections_off + count * kSectionHeaderSize;
  uint32_t names_size = 0;
  for (const Section& s : image.sections) names_size += static_cast<uint32_t>(s.name.size()) + 1;
  const uint32_t header_used = names_off + names_size;
  const uint32_t header_size = image.header_size ? image.header_size : AlignUp(header_used, 4);
  if (header_size < header_used) return Fail(reason, "header size below the header's contents");

  std::vector<uint8_t>& file = *out;
  // The zero fill supplies the padding and every header or certificate field that is not stored
  // below.
  file.assign(AlignUp(header_size, kFileAlign), 0);
  uint8_t* h = file.data();
  Store32(h + kOffMagic, kMagic);
  Store32(h + kOffBase, image.base);
  Store32(h + kOffHeaderSize, header_size);
  Store32(h + kOffImageHeaderSize, kOffImageHeaderEnd);
  Store32(h + kOffTimeDate, image.time_date);
  Store32(h + kOffCertificate, image.base + cert_off);
  Store32(h + kOffSectionCount, count);
  Store32(h + kOffSectionHeaders, image.base + sections_off);
  Store32(h + kOffInitFlags, image.init_flags);
  Store32(h + kOffEntry, image.entry_point ^ kEntryKeyRetail);
  Store32(h + kOffTls, image.tls_address);
  Store32(h + kOffStackCommit, image.stack_commit);
  Store32(h + kOffKernelThunk, image.kernel_thunk_table ^ kThunkKeyRetail);

  uint8_t* c = h + cert_off;
  Store32(c + kCertSize, kCertificateSize);
  Store32(c + kCertTimeDate, image.time_date);
  Store32(c + kCertTitleId, image.title_id);
  // A longer title is cut at 40 units, and one of exactly 40 has no terminator; Read stops at 40
  // as well.
  for (size_t i = 0; i < image.title_name.size() && i < 40; ++i) {
    c[kCertTitleName + 2 * i] = static_cast<uint8_t>(image.title_name[i]);
    c[kCertTitleName + 2 * i + 1] = static_cast<uint8_t>(image.title_name[i] >> 8);
  }
  Store32(c + kCertAllowedMedia, image.allowed_media);
  Store32(c + kCertRegion, image.region);
  Store32(c + kCertRatings, image.ratings);
  Store32(c + kCertDiskNumber, image.disk_number);
  Store32(c + kCertVersion, image.version);

  // Starts at the end of the header, so an image without sections still spans its header.
  uint32_t image_end = image.base + header_size;
  for (uint32_t i = 0; i < count; ++i) {
    const Section& s = image.sections[i];
    const uint32_t raw_offset = static_cast<uint32_t>(file.size());
    const uint32_t raw_size = static_cast<uint32_t>(s.data.size());
    // With the file at 0x1000, 0x1234 bytes of data grow it to 0x3000, where the next section
    // begins. An empty section adds nothing and shares its offset with the next one.
    file.resize(AlignUp(raw_offset + raw_size, kFileAlign), 0);
    // The resize may move the buffer, so the pointer is fetched again before any use.
    h = file.data();
    if (raw_size) std::memcpy(h + raw_offset, s.data.data(), raw_size);
    uint8_t* sh = h + sections_off + i * kSectionHeaderSize;
    Store32(sh + 0x00, s.flags);
    Store32(sh + 0x04, s.virtual_address);
    Store32(sh + 0x08, s.virtual_size);
    Store32(sh + 0x0C, raw_offset);
    Store32(sh + 0x10, raw_size);
    Store32(sh + 0x14, image.base + names_off);
    std::memcpy(h + names_off, s.name.c_str(), s.name.size() + 1);
    names_off += static_cast<uint32_t>(s.name.size()) + 1;
    if (s.virtual_address + s.virtual_size > image_end) image_end = s.virtual_address + s.virtual_size;
  }
  // Stored last because the computed size depends on the highest section end; a nonzero image_size
  // is kept unchanged.
  Store32(h + kOffImageSize, image.image_size ? image.image_size : image_end - image.base);
  return true;
}

// Fills a local Image and moves it to *out only at the end, so a failure leaves *out alone. Names
// and data are copied, so the result does not depend on the input buffer.
bool Read(const uint8_t* data, uint64_t size, Image* out, std::string* reason) {
  const Reader r{data, size};
  // This one test covers all the fixed-offset header loads below.
  if (!r.Has(0, kOffImageHeaderEnd)) return Fail(reason, "truncated header");
  if (r.U32(kOffMagic) != kMagic) return Fail(reason, "no XBEH magic");
  Image image;
  image.base = r.U32(kOffBase);
  image.header_size = r.U32(kOffHeaderSize);
  image.image_size = r.U32(kOffImageSize);
  image.time_date = r.U32(kOffTimeDate);
  image.init_flags = r.U32(kOffInitFlags);
  image.entry_point = r.U32(kOffEntry) ^ kEntryKeyRetail;
  image.tls_address = r.U32(kOffTls);
  image.stack_commit = r.U32(kOffStackCommit);
  image.kernel_thunk_table = r.U32(kOffKernelThunk) ^ kThunkKeyRetail;
  if (image.header_size < kOffImageHeaderEnd || image.header_size > size)
    return Fail(reason, "header size outside the file");

  // Image addresses inside the header map to file offsets by the base.
  auto offset_of = [&](uint32_t address, uint64_t length, uint64_t* offset) {
    // An address below the base would wrap in the subtraction.
    if (address < image.base) return false;
    *offset = static_cast<uint64_t>(address) - image.base;
    return r.Has(*offset, length);
  };

  uint64_t cert = 0;
  if (!offset_of(r.U32(kOffCertificate), kCertificateSize, &cert)) return Fail(reason, "certificate outside the file");
  image.title_id = r.U32(cert + kCertTitleId);
  for (uint32_t i = 0; i < 40; ++i) {
    const char16_t ch = static_cast<char16_t>(data[cert + kCertTitleName + 2 * i] |
                                              data[cert + kCertTitleName + 2 * i + 1] << 8);
    if (!ch) break;
    image.title_name.push_back(ch);
  }
  image.allowed_media = r.U32(cert + kCertAllowedMedia);
  image.region = r.U32(cert + kCertRegion);
  image.ratings = r.U32(cert + kCertRatings);
  image.disk_number = r.U32(cert + kCertDiskNumber);
  image.version = r.U32(cert + kCertVersion);

  const uint32_t count = r.U32(kOffSectionCount);
  if (count > kMaxSections) return Fail(reason, "too many sections");
  uint64_t table = 0;
  if (!offset_of(r.U32(kOffSectionHeaders), static_cast<uint64_t>(count) * kSectionHeaderSize, &table))
    return Fail(reason, "section headers outside the file");

  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t sh = table + static_cast<uint64_t>(i) * kSectionHeaderSize;
    Section s;
    s.flags = r.U32(sh + 0x00);
    s.virtual_address = r.U32(sh + 0x04);
    s.virtual_size = r.U32(sh + 0x08);
    s.raw_offset = r.U32(sh + 0x0C);
    s.raw_size = r.U32(sh + 0x10);
    const std::string which = "section " + std::to_string(i);
    uint64_t name = 0;
    // Asking for one byte puts the name's start inside the file, so the NUL search below has at
    // least one byte to scan.
    if (!offset_of(r.U32(sh + 0x14), 1, &name)) return Fail(reason, which + " name outside the file");
    const void* nul = std::memchr(data + name, 0, size - name);
    if (!nul) return Fail(reason, which + " name without NUL");
    s.name.assign(reinterpret_cast<const char*>(data + name), static_cast<const uint8_t*>(nul) - (data + name));
    if (!r.Has(s.raw_offset, s.raw_size)) return Fail(reason, which + " data past end of file");
    // Added in 64 bits so the sum cannot wrap: 0xFFFFF000 + 0x1000 reaches exactly 0x100000000 and
    // is still accepted.
    if (static_cast<uint64_t>(s.virtual_address) + s.virtual_size > 0x100000000ull)
      return Fail(reason, which + " wraps the address space");
    s.data.assign(data + s.raw_offset, data + s.raw_offset + s.raw_size);
    image.sections.push_back(std::move(s));
  }
  *out = std::move(image);
  return true;
}

}  // namespace xbe
