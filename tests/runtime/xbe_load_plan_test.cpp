/*
 * Checks the plan that XbeMakeLoadPlan draws up from the bytes of an XBE image: how much header to
 * copy and, for each section, its name, its copy size and whether it is skipped. Each test builds
 * the small fixture image, overwrites chosen header or section fields and passes the bytes through
 * PlanOf. Section bounds or names that lie outside the image are noted in the plan and the call
 * still succeeds. Damage to the fixed fields or to the section table makes the whole call fail
 * with a reason.
 */
#include "runtime/xbe_load_plan.h"

#include <gtest/gtest.h>

#include "tests/support/xbe_fixture.h"

namespace {

// The reason starts as an empty string, so it can always be printed, and a refusal that gives no
// reason shows up as empty. The plan means something only when ok is true.
XbeLoadPlan PlanOf(const std::vector<uint8_t>& file, bool* ok, const char** reason) {
  XbeLoadPlan plan;
  *reason = "";
  *ok = XbeMakeLoadPlan(file.data(), file.size(), &plan, reason);
  return plan;
}

}  // namespace

TEST(XbeLoadPlan, CopiesHeaderAndSections) {
  const std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
  bool ok = false;
  const char* reason = nullptr;
  const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
  ASSERT_TRUE(ok) << reason;
  EXPECT_EQ(plan.header_copy, xbe::Load32(file.data() + xbe::kOffHeaderSize));
  ASSERT_EQ(plan.sections.size(), 2u);
  EXPECT_STREQ(plan.sections[0].name, ".text");
  EXPECT_FALSE(plan.sections[0].skipped);
  EXPECT_EQ(plan.sections[0].copy_size, 4u);  // raw 4 of virtual 0x100: the rest is BSS
  EXPECT_EQ(plan.sections[1].copy_size, 8u);  // raw 16 but virtual 8: only the virtual size
}

struct HeaderCopyCase {
  uint32_t header_size_field;
  uint32_t expected;
};

// A header size of 0 or above 0x10000 falls back to 4096. 0x10000 itself is the largest value
// taken as it stands, and 0x10001 already falls back.
TEST(XbeLoadPlan, HeaderSizeRules) {
  const HeaderCopyCase cases[] = {{0, 4096}, {0x10001, 4096}, {0x10000, 0x10000}, {0x200, 0x200}};
  for (const HeaderCopyCase& c : cases) {
    std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
    // The file is made longer than the largest expected copy, 0x10000, so its length never limits
    // the result here.
    file.resize(0x20000);
    fixture::Poke32(file, xbe::kOffHeaderSize, c.header_size_field);
    bool ok = false;
    const char* reason = nullptr;
    const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
    ASSERT_TRUE(ok);
    EXPECT_EQ(plan.header_copy, c.expected) << c.header_size_field;
  }
  // An image shorter than the header copy copies only the image.
  std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
  fixture::Poke32(file, xbe::kOffHeaderSize, 0);
  const uint32_t table = fixture::SectionHeaderOffset(file, 0);
  // With no sections, cutting the file cannot push section headers outside the image, which would
  // refuse the plan before the header copy could be checked.
  fixture::Poke32(file, xbe::kOffSectionCount, 0);
  // Keeps the start of the table inside the file. The test needs a file of no more than 4096
  // bytes, so that its length and not the fallback decides the copy.
  file.resize(table + 8 > 0x300 ? table + 8 : 0x300);
  bool ok = false;
  const char* reason = nullptr;
  const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
  ASSERT_TRUE(ok);
  EXPECT_EQ(plan.header_copy, file.size());
}

struct SectionCase {
  const char* what;
  uint32_t virtual_address;
  uint32_t virtual_size;
  int raw_end_delta;  // where the raw data ends relative to the file's end (0: exactly there)
  bool skipped;
};

TEST(XbeLoadPlan, SectionBounds) {
  // The image limit is exclusive: 0x10 bytes starting 0x10 below it fit, and 0x11 do not. In the
  // wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would pass a plain comparison with
  // the limit. A delta of -100 keeps the raw data inside the file, so only the addresses decide
  // those cases.
  const SectionCase cases[] = {
      {"ends exactly at the image limit", 0x0106DAE0 - 0x10, 0x10, -100, false},
      {"one byte past the image limit", 0x0106DAE0 - 0x10, 0x11, -100, true},
      {"wraps 32 bits", 0xFFFFFFF0, 0x20, -100, true},
      {"raw data ends at the file's end", 0x00400000, 0x100, 0, false},
      {"raw data one byte past the file's end", 0x00400000, 0x100, 1, true},
  };
  for (const SectionCase& c : cases) {
    std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
    const uint32_t sh = fixture::SectionHeaderOffset(file, 1);
    const uint32_t raw_size = 0x10;
    fixture::Poke32(file, sh + 0x04, c.virtual_address);
    fixture::Poke32(file, sh + 0x08, c.virtual_size);
    // Places the raw data so that its end is the file's size plus the delta. With delta 1, the 16
    // bytes start 15 before the end and run one byte over.
    fixture::Poke32(file, sh + 0x0C, static_cast<uint32_t>(file.size() - raw_size + c.raw_end_delta));
    fixture::Poke32(file, sh + 0x10, raw_size);
    bool ok = false;
    const char* reason = nullptr;
    const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
    // A section that is out of bounds is only marked as skipped; the plan as a whole still
    // succeeds.
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(plan.sections[1].skipped, c.skipped) << c.what;
  }
}

TEST(XbeLoadPlan, NamesOutsideTheImageAreQuestionMarks) {
  // The image's base is 0x10000. The first address is one byte below it, the second is 0x100000
  // bytes into an image much smaller than that, and the third is the highest 32-bit value.
  const uint32_t addresses[] = {0x0000FFFF, 0x10000 + 0x100000, 0xFFFFFFFF};
  for (uint32_t address : addresses) {
    std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
    fixture::Poke32(file, fixture::SectionHeaderOffset(file, 0) + 0x14, address);
    bool ok = false;
    const char* reason = nullptr;
    const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(plan.sections[0].name, "?") << std::hex << address;
  }
  // A name that runs to the end of the file without a NUL is flagged, not read past the end.
  std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
  const uint32_t last = static_cast<uint32_t>(file.size()) - 1;
  file[last] = 'x';
  // Points the name at the file's last byte, which is now a letter, so the search for a NUL meets
  // the end of the file at once.
  fixture::Poke32(file, fixture::SectionHeaderOffset(file, 0) + 0x14, 0x10000 + last);
  bool ok = false;
  const char* reason = nullptr;
  const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(plan.sections[0].name_unterminated);
  EXPECT_STREQ(plan.sections[0].name, "?");
}

TEST(XbeLoadPlan, NamesAreWholeHoweverLong) {
  std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
  // The name is 1 + 200 + 4 = 205 characters, and its NUL becomes the file's last byte. This is
  // the closest terminated counterpart of the unterminated case above.
  const std::string name = "." + std::string(200, 'n') + "_end";
  const uint32_t at = static_cast<uint32_t>(file.size());
  file.insert(file.end(), name.begin(), name.end());
  file.push_back(0);
  fixture::Poke32(file, fixture::SectionHeaderOffset(file, 0) + 0x14, 0x10000 + at);
  bool ok = false;
  const char* reason = nullptr;
  const XbeLoadPlan plan = PlanOf(file, &ok, &reason);
  ASSERT_TRUE(ok) << reason;
  EXPECT_FALSE(plan.sections[0].name_unterminated);
  EXPECT_EQ(std::string(plan.sections[0].name), name);
}

TEST(XbeLoadPlan, RefusesFixedFieldsOrTableOutsideTheImage) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  };
  // A table address below the base would wrap when the base is subtracted, and base plus file size
  // is the first address outside. In the last case, 56-byte section headers make 0x4924925 * 56 =
  // 2^32 + 24, so a 32-bit product would be 24 and seem to fit.
  const Case cases[] = {
      {"image shorter than the fixed fields", [](std::vector<uint8_t>& f) { f.resize(0x123); }},
      {"table before the base", [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionHeaders, 0x1000); }},
      {"table past the end",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionHeaders, 0x10000 + static_cast<uint32_t>(f.size())); }},
      {"count runs the table past the end", [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionCount, 0x10000000); }},
      {"count whose byte size wraps 32 bits", [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionCount, 0x4924925); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = fixture::Bytes(fixture::SmallImage());
    c.damage(file);
    bool ok = true;
    const char* reason = nullptr;
    PlanOf(file, &ok, &reason);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(std::string(reason), "") << c.what;
  }
  // What start-up prints for an executable cut inside its header.
  std::vector<uint8_t> header_only = fixture::Bytes(fixture::SmallImage());
  header_only.resize(0x100);
  bool ok = true;
  const char* reason = nullptr;
  PlanOf(header_only, &ok, &reason);
  EXPECT_FALSE(ok);
  // The cases above only need some reason; here the exact words matter because the user sees them.
  EXPECT_STREQ(reason, "the XBE header is truncated");
}
