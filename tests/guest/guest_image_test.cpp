// The synthetic guest as built: its XBE header and sections, the routines at the
// game's fixed addresses, the kernel import array and the staged assets folder.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "runtime/xbe_load_plan.h"
#include "tests/guest/guest_files.h"

namespace {

// Checks a built XBE against constants written here: header fields, the first instruction at fixed
// addresses, import ordinals, initialiser tables and the staged assets. The suite set-up reads and
// parses the file and loads the symbol listing once, and the tests share the results without
// changing them. Lookups by guest address go through BytesAt on the parsed image, so a test
// asserts read_ first and a failed parse stops it there instead of in a later lookup.
constexpr uint32_t kImageLimit = 0x0106DAE0;
// Size of the staged QRVN.xbe. The built file may be shorter: the staged copy is compared only
// over the built file's length, so the bytes after that are not checked.
constexpr uint64_t kInstalledXbeSize = 8228864;

class GuestImage : public ::testing::Test {
 protected:
  // googletest calls this once, before the first test of the suite. Nothing is asserted here: a
  // missing file gives an empty vector, and the outcome of the parse is kept in read_ for the
  // tests to report.
  static void SetUpTestSuite() {
    file_ = new std::vector<uint8_t>(guest_files::ReadFile(guest_files::XbePath()));
    image_ = new xbe::Image;
    std::string reason;
    read_ = xbe::Read(file_->data(), file_->size(), image_, &reason);
    symbols_ = new std::map<std::string, uint32_t>(guest_files::Symbols());
  }
  static std::vector<uint8_t>* file_;
  static xbe::Image* image_;
  // Result of xbe::Read. The contents of image_ count only while this is true.
  static bool read_;
  static std::map<std::string, uint32_t>* symbols_;

  // Intel-syntax text of the first instruction at a guest address.
  static std::string FirstInstruction(uint32_t address) {
    // Sixteen bytes cover the longest x86 instruction, which is 15. With up_to set, an address
    // closer than that to the end of its section still yields the bytes there are, where the
    // strict form would return none.
    const std::vector<uint8_t> bytes = guest_files::BytesAt(*image_, address, 16, true);
    if (bytes.empty()) return "(outside the image)";
    ZydisDisassembledInstruction insn;
    // The guest address is passed as the runtime address so that relative branches print absolute
    // targets: the jump at 0x000F94BC has to read as jmp 0x000F9410 to match its table entry.
    if (!ZYAN_SUCCESS(ZydisDisassembleIntel(ZYDIS_MACHINE_MODE_LEGACY_32, address, bytes.data(), bytes.size(), &insn)))
      return "(undecodable)";
    return insn.text;
  }
};
std::vector<uint8_t>* GuestImage::file_;
xbe::Image* GuestImage::image_;
bool GuestImage::read_;
std::map<std::string, uint32_t>* GuestImage::symbols_;

TEST_F(GuestImage, HeaderAndSectionsAreWhatTheLoadersRead) {
  ASSERT_TRUE(read_);
  EXPECT_EQ(xbe::Load32(file_->data()), xbe::kMagic);
  EXPECT_EQ(image_->base, 0x10000u);
  EXPECT_EQ(image_->entry_point, 0x2BBB93u);
  EXPECT_EQ(image_->kernel_thunk_table, 0x3C14C0u);
  EXPECT_EQ(image_->version, 6u);
  EXPECT_EQ(image_->region, 3u);
  EXPECT_EQ(image_->title_name, u"Quorvane");
  EXPECT_LE(file_->size(), kInstalledXbeSize);

  // The checks of the game-files hash: headers in the first 64 KiB, 1 to 64
  // sections, certificate and section table inside the headers.
  const uint32_t base = image_->base;
  // The header stores these two as guest addresses. Less the base, 0x10000, they become offsets
  // from the start of the headers and can be compared with header_size.
  const uint32_t cert = xbe::Load32(file_->data() + xbe::kOffCertificate) - base;
  const uint32_t table = xbe::Load32(file_->data() + xbe::kOffSectionHeaders) - base;
  const uint32_t count = xbe::Load32(file_->data() + xbe::kOffSectionCount);
  EXPECT_LE(image_->header_size, 0x10000u);
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 64u);
  EXPECT_GE(image_->header_size, cert + 176);
  // A section table entry takes 56 bytes, so the largest count allowed above, 64, needs 3584 bytes
  // after the table's offset.
  EXPECT_GE(image_->header_size, table + 56 * count);

  // The code range from 0x11000 and the data up to the image limit; no section skipped.
  bool has_code = false;
  for (const xbe::Section& s : image_->sections) {
    // The sum is widened to 64 bits because it could wrap in 32: 0xFFFFF000 + 0x2000 would become
    // 0x1000 and pass the limit.
    EXPECT_LE(static_cast<uint64_t>(s.virtual_address) + s.virtual_size, kImageLimit) << s.name;
    // One section has to hold the whole code range. It must start exactly at 0x11000 and reach
    // 0x3C146D, one past 0x3C146C, the highest address in the table of fixed routines.
    if (s.virtual_address == 0x11000 && s.virtual_address + s.virtual_size >= 0x3C146D) has_code = true;
  }
  EXPECT_TRUE(has_code);
  XbeLoadPlan plan;
  const char* reason = nullptr;
  // The load plan is made from the raw file bytes, not from image_, so this checks the file
  // through a second reader.
  ASSERT_TRUE(XbeMakeLoadPlan(file_->data(), file_->size(), &plan, &reason)) << reason;
  for (const XbeLoadSection& s : plan.sections) EXPECT_FALSE(s.skipped) << s.name;
}

TEST_F(GuestImage, ReadAndWrittenAgainItIsTheSameFile) {
  ASSERT_TRUE(read_);
  std::vector<uint8_t> again;
  std::string reason;
  // Whatever Read drops and Write cannot rebuild, padding included, shows up as a difference,
  // since the whole file is compared byte for byte.
  ASSERT_TRUE(xbe::Write(*image_, &again, &reason)) << reason;
  EXPECT_TRUE(again == *file_);
}

TEST_F(GuestImage, FixedAddressesHoldTheIntendedRoutines) {
  ASSERT_TRUE(read_);
  struct Fixed {
    uint32_t address;
    // Null where the listing is not consulted, as for 0x000F94BC, which is checked by its
    // instruction alone.
    const char* symbol;
    const char* first;  // first instruction, Intel syntax
  };
  // The entries that jump through 0x003C14C0 and above use the kernel import array. For example
  // 0x003C1510 is slot (0x3C1510 - 0x3C14C0) / 4 = 20, which holds ordinal 128, and 0x003C1718 is
  // slot 150, the last one. Moving the array therefore means changing these entries too.
  const Fixed fixed[] = {
      {0x00011000, "sub_00011000", "mov eax, [esp+0x04]"},
      {0x00015A80, "sub_00015A80", "ret"},
      {0x0001D5A1, "sub_0001D5A1", "ret"},
      {0x000200B5, "sub_000200B5", "int3"},
      {0x000200B6, "sub_000200B6", "int3"},
      {0x00023D00, "sub_00023D00", "inc [0x"},
      {0x00068F40, "sub_00068F40", "jmp 0x000F9A10"},
      {0x000CFF01, "sub_000CFF01", "add [eax], al"},
      {0x000CFF05, nullptr, "call 0x02888C16"},
      {0x000D92C0, "sub_000D92C0", "cmp dword ptr [0x008A9908], 0x00"},
      {0x000F70C0, "sub_000F70C0", "jmp 0x"},
      {0x000F9410, "sub_000F9410", "cmp dword ptr [0x008A9908], 0x00"},
      {0x000F94BC, nullptr, "jmp 0x000F9410"},
      {0x000F9A10, "sub_000F9A10", "inc [0x"},
      {0x000F9E10, "sub_000F9E10", "mov cl, [esp+0x04]"},
      {0x000FA3D0, "sub_000FA3D0", "inc [0x"},
      {0x000FA760, "sub_000FA760", "inc [0x"},
      {0x00107F27, "sub_00107F27", "ret"},
      {0x001215A3, "sub_001215A3", "mov al, [0x0087CFB0]"},
      {0x001215B0, "sub_001215B0", "jmp 0x001215B2"},
      {0x001215B2, "sub_001215B2", "mov ecx, esi"},
      {0x00121606, nullptr, "call 0x00137530"},
      {0x00137450, "sub_00137450", "mov eax, [0x"},
      {0x00137530, "sub_00137530", "mov eax, [esp+0x04]"},
      {0x0028E13F, "sub_0028E13F", "ret"},
      {0x002B8FAE, "sub_002B8FAE", "jmp [0x003C1510]"},
      {0x002BB1C3, "sub_002BB1C3", "jmp [0x003C1578]"},
      {0x002BB1D9, "sub_002BB1D9", "jmp [0x003C1564]"},
      {0x002BB76A, "sub_002BB76A", "xor eax, eax"},
      {0x002BB7F6, "sub_002BB7F6", "ret 0x04"},
      {0x002BB809, "sub_002BB809", "ret 0x04"},
      {0x002BBB93, "xbe_entry_point", "push ebp"},
      {0x002BD44C, "sub_002BD44C", "push esi"},
      {0x002FABA0, "sub_002FABA0", "jmp [0x003C14C0]"},
      {0x002FABC4, "sub_002FABC4", "jmp [0x003C16A4]"},
      {0x002FABEE, "sub_002FABEE", "jmp [0x003C16F8]"},
      {0x002FBAE0, "sub_002FBAE0", "inc [0x"},
      {0x0030E0E0, "sub_0030E0E0", "mov eax, [esp+0x08]"},
      {0x0031BBB0, "sub_0031BBB0", "mov eax, [esp+0x08]"},
      {0x003352A4, "sub_003352A4", "call 0x00338901"},
      {0x00335A80, "sub_00335A80", "push esi"},
      {0x0033720C, "sub_0033720C", "push 0x"},
      {0x00337247, "sub_00337247", "mov ecx, [ebp-0x10]"},
      {0x003384D4, "sub_003384D4", "push 0xFFFFFFFF"},
      {0x00338901, "sub_00338901", "mov eax, fs:[0x00000028]"},
      {0x0033F3BC, "sub_0033F3BC", "jmp [0x003C1718]"},
      {0x00344530, "sub_00344530", "jmp [0x003C168C]"},
      {0x003447D0, "sub_003447D0", "inc [0x"},
      {0x00349E80, "sub_00349E80", "inc [0x"},
      {0x0034AF80, "sub_0034AF80", "inc [0x"},
      {0x00363360, "sub_00363360", "inc [0x"},
      {0x00369B74, "sub_00369B74", "inc [0x"},
      {0x0036A38C, "sub_0036A38C", "test byte ptr [ecx+0x12], 0x01"},
      {0x003B9913, "sub_003B9913", "inc [0x"},
      {0x003B9935, "sub_003B9935", "mov ecx, [esp+0x08]"},
      {0x003B9E12, "sub_003B9E12", "xor eax, eax"},
      {0x003B9E68, "sub_003B9E68", "xor eax, eax"},
      {0x003B9E74, "sub_003B9E74", "mov eax, 0x48F"},
      {0x003BA04C, "sub_003BA04C", "mov eax, 0x48F"},
      {0x003BA0BF, "sub_003BA0BF", "mov eax, 0x48F"},
      {0x003BC92A, "sub_003BC92A", "push ebx"},
      {0x003C146C, "sub_003C146C", "ret"},
  };
  for (const Fixed& f : fixed) {
    const std::string text = FirstInstruction(f.address);
    // Only the start of the text has to match. "inc [0x" accepts any absolute operand, so counters
    // may move between builds, while "ret" would also accept "ret 0x04".
    EXPECT_EQ(text.compare(0, strlen(f.first), f.first), 0) << std::hex << f.address << ": " << text;
    if (f.symbol) {
      const auto it = symbols_->find(f.symbol);
      // This has to be fatal, because the next line dereferences the iterator.
      ASSERT_NE(it, symbols_->end()) << f.symbol;
      EXPECT_EQ(it->second, f.address) << f.symbol;
    }
  }
  // The frame set-up routine ends exactly where the frame close begins.
  EXPECT_EQ(FirstInstruction(0x00337246), "ret");
}

TEST_F(GuestImage, KernelImportArrayHoldsTheOrdinalsInSlotOrder) {
  ASSERT_TRUE(read_);
  // Ordinal of each slot, 0 to 150.
  static const uint16_t kOrdinals[151] = {
      336, 335, 337, 323, 325, 354, 187, 218, 202, 289, 236, 40, 219, 67, 215, 203, 69, 301, 200, 305,
      128, 156, 304, 5, 197, 233, 226, 211, 198, 196, 250, 246, 190, 172, 167, 210, 207, 24, 178, 165,
      164, 171, 49, 260, 308, 166, 180, 182, 179, 184, 199, 217, 181, 294, 277, 143, 259, 124, 144, 231,
      224, 302, 238, 258, 255, 189, 16, 225, 234, 99, 91, 85, 84, 161, 129, 65, 145, 159, 113, 107,
      74, 95, 169, 170, 356, 340, 149, 97, 322, 47, 326, 83, 87, 81, 17, 15, 359, 358, 44, 160,
      98, 109, 151, 324, 279, 327, 328, 269, 291, 360, 357, 173, 175, 119, 176, 1, 2, 3, 4, 46,
      100, 8, 168, 142, 139, 23, 137, 153, 252, 253, 158, 346, 349, 347, 355, 353, 345, 86, 62, 247,
      344, 339, 338, 150, 126, 127, 42, 41, 195, 228, 312};
  // The strict form of BytesAt is used, so all 604 bytes must lie in one section; otherwise the
  // result is empty and the size check stops the test before the loop reads it.
  const std::vector<uint8_t> table = guest_files::BytesAt(*image_, 0x3C14C0, 151 * 4);
  ASSERT_EQ(table.size(), 151u * 4);
  // An import by ordinal has the top bit set over the number: slot 0, ordinal 336 or 0x150, must
  // hold 0x80000150.
  for (uint32_t slot = 0; slot < 151; ++slot)
    EXPECT_EQ(xbe::Load32(table.data() + 4 * slot), 0x80000000u | kOrdinals[slot]) << "slot " << slot;
}

TEST_F(GuestImage, StaticInitialiserTablesAndFixedDataLieWhereTheRuntimeReads) {
  ASSERT_TRUE(read_);
  const std::vector<uint8_t> pointer = guest_files::BytesAt(*image_, 0x7C969C, 4);
  ASSERT_EQ(pointer.size(), 4u);
  // at() throws when the listing lacks the name, which fails this test rather than comparing with
  // a made-up address.
  EXPECT_EQ(xbe::Load32(pointer.data()), symbols_->at("cinit_pointer"));
  // Lengths come from the tables' end addresses: 24 bytes or 6 words here, 288 bytes or 72 words
  // for the second. BytesAt gives nothing unless one section holds the full range.
  const std::vector<uint8_t> first = guest_files::BytesAt(*image_, 0x4976B4, 0x4976CC - 0x4976B4);
  const std::vector<uint8_t> second = guest_files::BytesAt(*image_, 0x497590, 0x4976B0 - 0x497590);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Offset 4 is the second word of a table. The first word is not checked in either.
  EXPECT_EQ(xbe::Load32(first.data() + 4), symbols_->at("cinit_a0"));
  EXPECT_EQ(xbe::Load32(second.data() + 4), symbols_->at("cinit_b0"));
  // The vblank event object and the game's words.
  EXPECT_EQ(symbols_->at("game_vblank_event"), 0x3572BCu);
  EXPECT_EQ(symbols_->at("game_profile_block"), 0x7EF8E0u);
  // The import array ends at 0x3C14C0 + 604 = 0x3C171C, so one 4-byte word lies between it and
  // this symbol.
  EXPECT_EQ(symbols_->at("guest_corpus_directory"), 0x3C1720u);
  // The block of 74056 bytes, up to 0x801A28, must fit in a single section. virtual_size is used
  // rather than the stored data, so memory that has no bytes in the file counts as well.
  bool covered = false;
  for (const xbe::Section& s : image_->sections)
    if (s.virtual_address <= 0x7EF8E0 && s.virtual_address + s.virtual_size >= 0x7EF8E0 + 74056) covered = true;
  EXPECT_TRUE(covered);
}

TEST_F(GuestImage, AssetsFolderLooksInstalled) {
  ASSERT_TRUE(read_);
  const std::string assets = QRVNE_ASSETS_DIR;
  struct Required {
    const char* name;
    uint64_t size;
  };
  const Required required[] = {
      {"QRVN.xbe", kInstalledXbeSize}, {"default.xbe", 65536},         {"qrvn.txt", 4},
      {"QRVN/bgm.afs", 335177728},     {"QRVN/QRV_G4.sfd", 482758656}, {"Media/Fonts/Font.xpr", 69632},
      {"Media/Wave.xwb", 190012},      {"QRVN/synthetic.dat", 256},
  };
  for (const Required& r : required) {
    struct stat st;
    // Fatal, because st holds nothing usable when stat fails.
    ASSERT_EQ(stat((assets + "/" + r.name).c_str(), &st), 0) << r.name;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), r.size) << r.name;
    // st_blocks counts 512-byte units actually allocated, whereas st_size is the apparent length.
    // The 482758656-byte file would take about 460 MiB if fully written, so staying under 16 MiB
    // shows that it has holes.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16ull << 20) << r.name << " is not sparse";
  }
  const std::vector<uint8_t> staged = guest_files::ReadFile(assets + "/QRVN.xbe");
  ASSERT_EQ(staged.size(), kInstalledXbeSize);
  EXPECT_TRUE(std::equal(file_->begin(), file_->end(), staged.begin()));
  const std::vector<uint8_t> data = guest_files::ReadFile(assets + "/QRVN/synthetic.dat");
  ASSERT_EQ(data.size(), 256u);
  // The cast keeps the low 8 bits of the pattern: byte 36 is 255, and byte 37 is 262 - 256 = 6.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7 + 3)) << i;
}

}  // namespace
