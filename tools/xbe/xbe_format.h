// The XBE executable format: a bounds-checked reader and a writer. Pure C++, used by
// the build-time tools, the translator and the tests on both sides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbe {

constexpr uint32_t kMagic = 0x48454258;  // "XBEH"
constexpr uint32_t kDefaultBase = 0x00010000;
constexpr uint32_t kEntryKeyRetail = 0xA8FC57AB;
constexpr uint32_t kThunkKeyRetail = 0x5B6D40B6;
constexpr uint32_t kSectionHeaderSize = 56;
constexpr uint32_t kCertificateSize = 0x1D0;
constexpr uint32_t kMaxSections = 64;

// Offsets of the image header fields.
enum HeaderField : uint32_t {
  kOffMagic = 0x000,
  kOffBase = 0x104,
  kOffHeaderSize = 0x108,
  kOffImageSize = 0x10C,
  kOffImageHeaderSize = 0x110,
  kOffTimeDate = 0x114,
  kOffCertificate = 0x118,
  kOffSectionCount = 0x11C,
  kOffSectionHeaders = 0x120,
  kOffInitFlags = 0x124,
  kOffEntry = 0x128,
  kOffTls = 0x12C,
  kOffStackCommit = 0x130,
  kOffKernelThunk = 0x158,
  kOffImageHeaderEnd = 0x178,
};

// Offsets of the certificate fields.
enum CertificateField : uint32_t {
  kCertSize = 0x000,
  kCertTimeDate = 0x004,
  kCertTitleId = 0x008,
  kCertTitleName = 0x00C,  // 40 UTF-16 characters
  kCertAllowedMedia = 0x09C,
  kCertRegion = 0x0A0,
  kCertRatings = 0x0A4,
  kCertDiskNumber = 0x0A8,
  kCertVersion = 0x0AC,
};

struct Section {
  std::string name;
  uint32_t flags = 0;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;  // in the file (filled by the writer)
  uint32_t raw_size = 0;
  std::vector<uint8_t> data;  // raw bytes (reader: copied out of the file)
};

struct Image {
  uint32_t base = kDefaultBase;
  uint32_t header_size = 0;  // writer: computed when 0
  uint32_t image_size = 0;   // writer: computed when 0
  uint32_t time_date = 0;
  uint32_t entry_point = 0;         // guest address, stored XOR-encoded
  uint32_t kernel_thunk_table = 0;  // guest address, stored XOR-encoded
  uint32_t init_flags = 0;
  uint32_t stack_commit = 0x10000;
  uint32_t tls_address = 0;
  // Certificate.
  uint32_t title_id = 0;
  std::u16string title_name;
  uint32_t allowed_media = 0;
  uint32_t region = 0;
  uint32_t ratings = 0;
  uint32_t disk_number = 0;
  uint32_t version = 0;
  std::vector<Section> sections;
};

// Writes the image as an XBE file. Returns false with a reason when it cannot
// (too many sections, a header larger than the space below the first section).
bool Write(const Image& image, std::vector<uint8_t>* out, std::string* reason);

// Reads an XBE strictly: every field and table must lie inside the file. Returns
// false with a short reason ("truncated header", "section 2 data past end of file").
bool Read(const uint8_t* data, uint64_t size, Image* out, std::string* reason);

// Little-endian helpers over a byte buffer.
uint32_t Load32(const uint8_t* p);
void Store32(uint8_t* p, uint32_t v);

}  // namespace xbe
