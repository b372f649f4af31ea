/*
 * Tests the XBE writer and reader against each other, then the reader alone on damaged files. Both
 * tests start from the fixture's small image. The first sets further header fields and compares
 * what comes back; the second pokes one fault at a time into the written bytes and expects Read to
 * fail with an exact reason.
 */
#include "tools/xbe/xbe_format.h"

#include <gtest/gtest.h>

#include "tests/support/xbe_fixture.h"

TEST(XbeFormat, RoundTripsEveryField) {
  xbe::Image in = fixture::SmallImage();
  // The values set here differ from one another, so two fields swapped between writer and reader
  // would show.
  in.time_date = 0x12345678;
  in.region = 7;
  in.version = 0x101;
  in.ratings = 3;
  in.disk_number = 1;
  in.allowed_media = 0x800000FF;
  in.init_flags = 5;
  std::vector<uint8_t> file = fixture::Bytes(in);
  xbe::Image out;
  std::string reason;
  ASSERT_TRUE(xbe::Read(file.data(), file.size(), &out, &reason)) << reason;
  EXPECT_EQ(out.base, in.base);
  EXPECT_EQ(out.entry_point, in.entry_point);
  EXPECT_EQ(out.kernel_thunk_table, in.kernel_thunk_table);
  EXPECT_EQ(out.title_id, in.title_id);
  EXPECT_EQ(out.title_name, in.title_name);
  EXPECT_EQ(out.time_date, in.time_date);
  EXPECT_EQ(out.region, in.region);
  EXPECT_EQ(out.version, in.version);
  EXPECT_EQ(out.ratings, in.ratings);
  EXPECT_EQ(out.disk_number, in.disk_number);
  EXPECT_EQ(out.allowed_media, in.allowed_media);
  EXPECT_EQ(out.init_flags, in.init_flags);
  ASSERT_EQ(out.sections.size(), in.sections.size());
  // The fixture's .data has 16 bytes but a virtual size of 8, so this also checks that the two
  // lengths are kept independently.
  for (size_t i = 0; i < in.sections.size(); ++i) {
    EXPECT_EQ(out.sections[i].name, in.sections[i].name);
    EXPECT_EQ(out.sections[i].virtual_address, in.sections[i].virtual_address);
    EXPECT_EQ(out.sections[i].virtual_size, in.sections[i].virtual_size);
    EXPECT_EQ(out.sections[i].data, in.sections[i].data);
  }
  EXPECT_EQ(xbe::Load32(file.data()), xbe::kMagic);
  EXPECT_EQ(out.header_size % 4, 0u);
}

struct Malformed {
  const char* what;
  // Changes the written file in place, by resizing it or poking bytes; the lambdas convert to this
  // pointer only while they capture nothing.
  void (*damage)(std::vector<uint8_t>& file);
  const char* reason;
};

TEST(XbeFormat, RejectsMalformedImages) {
  const Malformed cases[] = {
      {"truncated header", [](std::vector<uint8_t>& f) { f.resize(0x100); }, "truncated header"},
      {"no magic", [](std::vector<uint8_t>& f) { f[0] = 'Y'; }, "no XBEH magic"},
      {"header size past the end",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffHeaderSize, static_cast<uint32_t>(f.size() + 1)); },
       "header size outside the file"},
      {"certificate before the base", [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffCertificate, 0x100); },
       "certificate outside the file"},
      {"too many sections", [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionCount, 65); },
       "too many sections"},
      {"section table past the end",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionHeaders, 0x10000 + static_cast<uint32_t>(f.size())); },
       "section headers outside the file"},
      {"section data past the end",
       [](std::vector<uint8_t>& f) {
         // Makes the raw size as long as the whole file; as the data starts behind the headers, it
         // must run past the end.
         fixture::Poke32(f, fixture::SectionHeaderOffset(f, 1) + 0x10, static_cast<uint32_t>(f.size()));
       },
       "section 1 data past end of file"},
      {"name address outside the file",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, fixture::SectionHeaderOffset(f, 0) + 0x14, 0x0FFFFFFF); },
       "section 0 name outside the file"},
      {"name without NUL",
       [](std::vector<uint8_t>& f) {
         const uint32_t last = static_cast<uint32_t>(f.size()) - 1;
         // The name then starts on the file's last byte, which is no NUL, so the search reaches
         // the end without finding one. Name addresses include the image base, hence the 0x10000
         // added to the file offset below.
         f[last] = 'x';
         fixture::Poke32(f, fixture::SectionHeaderOffset(f, 0) + 0x14, 0x10000 + last);
       },
       "section 0 name without NUL"},
  };
  for (const Malformed& c : cases) {
    // Written anew for each case so that no damage carries over to the next.
    std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
    c.damage(file);
    xbe::Image out;
    std::string reason;
    EXPECT_FALSE(xbe::Read(file.data(), file.size(), &out, &reason)) << c.what;
    // Comparing the reason catches a file refused by a different check than the one the case aims
    // at.
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}
