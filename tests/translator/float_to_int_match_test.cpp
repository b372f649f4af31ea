// The float-to-int routine recognised by its shape: compiler variants that match,
// near misses that must not (each one change away from a match), and discovery
// using it only when the profile names no routine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/translator/float_to_int_match.h"
#include "tools/translator/translator.h"

namespace {

using translator::Insn;

// Guest address where every test places its code. The profile texts and expected notes below spell
// out 0x11000 and 0x11006 by hand, so they must change together with this value.
constexpr uint32_t kCodeBase = 0x11000;

// Only bytes is decoded and judged; source is just printed when a case fails. An edit to one case
// must therefore change both strings.
struct ShapeCase {
  const char* name;
  // The expected verdict. The discovery test also reads it, to pick out the cases that must stay
  // unrecognised there too.
  bool matches;
  // Hex pairs separated by spaces, because Bytes splits on whitespace.
  const char* bytes;  // as nasm assembles the source beside them
  const char* source;
};

// The first row must stay a match with a wait as its fourth instruction, because later tests use
// it by index. In it the 8-byte result fills ebp-12 to ebp-5, the changed control word sits at
// ebp-4 and the saved one at ebp-2; eax takes the low half from ebp-12 and edx the high half from
// ebp-8. Truncation needs both rounding bits, 10 and 11: 0x037F | 0x0C00 = 0x0F7F. Writing 0x0C
// into ah sets the same two bits, while 0x04 sets just one of them.
const ShapeCase kShapes[] = {
    {"frame_leave", true,
     "55 89 E5 83 C4 F4 9B D9 7D FE 9B 66 8B 45 FE 80 CC 0C 66 89 45 FC D9 6D FC DF 7D F4 D9 6D FE 8B 45 F4 8B 55 F8 C9 C3",
     "push ebp; mov ebp, esp; add esp, -12; wait; fnstcw [ebp-2]; wait; mov ax, [ebp-2]; or ah, 0x0C; mov [ebp-4], ax; fldcw [ebp-4]; fistp qword [ebp-12]; fldcw [ebp-2]; mov eax, [ebp-12]; mov edx, [ebp-8]; leave; ret"},
    {"frame_mov_pop_high_first", true,
     "55 89 E5 83 EC 0C D9 7D FE 66 8B 45 FE 66 0D 00 0C 66 89 45 FC D9 6D FC DF 7D F4 D9 6D FE 8B 55 F8 8B 45 F4 89 EC 5D C3",
     "push ebp; mov ebp, esp; sub esp, 12; fnstcw [ebp-2]; mov ax, [ebp-2]; or ax, 0x0C00; mov [ebp-4], ax; fldcw [ebp-4]; fistp qword [ebp-12]; fldcw [ebp-2]; mov edx, [ebp-8]; mov eax, [ebp-12]; mov esp, ebp; pop ebp; ret"},
    {"no_frame_movzx", true,
     "83 EC 0C D9 7C 24 08 0F B7 44 24 08 0D 00 0C 00 00 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 54 24 04 8B 04 24 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; movzx eax, word [esp+8]; or eax, 0x0C00; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov edx, [esp+4]; mov eax, [esp]; add esp, 12; ret"},
    {"fstcw_and_or", true,
     "55 89 E5 83 EC 10 9B D9 7D FC 8B 45 FC 25 FF F3 00 00 0D 00 0C 00 00 89 45 F8 D9 6D F8 DF 7D F0 9B D9 6D FC 8B 45 F0 8B 55 F4 C9 C3",
     "push ebp; mov ebp, esp; sub esp, 16; fstcw [ebp-4]; mov eax, [ebp-4]; and eax, 0xF3FF; or eax, 0x0C00; mov [ebp-8], eax; fldcw [ebp-8]; fistp qword [ebp-16]; fwait; fldcw [ebp-4]; mov eax, [ebp-16]; mov edx, [ebp-12]; leave; ret"},
    {"push_reserve", true,
     "51 51 51 D9 7C 24 08 66 8B 44 24 08 66 0D 00 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "push ecx; push ecx; push ecx; fnstcw [esp+8]; mov ax, [esp+8]; or ax, 0x0C00; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"or_in_slot", true,
     "83 EC 0C D9 3C 24 66 8B 04 24 66 89 44 24 02 66 81 4C 24 02 00 0C D9 6C 24 02 DF 7C 24 04 D9 2C 24 8B 44 24 04 8B 54 24 08 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp]; mov ax, [esp]; mov [esp+2], ax; or word [esp+2], 0x0C00; fldcw [esp+2]; fistp qword [esp+4]; fldcw [esp]; mov eax, [esp+4]; mov edx, [esp+8]; add esp, 12; ret"},
    {"bad_round_nearest", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 04 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x04; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_cleared_after_set", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 80 E4 F7 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; and ah, 0xF7; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_no_restore", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_fistp_m32", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DB 1C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp dword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_halves_swapped", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 44 24 04 8B 14 24 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp+4]; mov edx, [esp]; add esp, 12; ret"},
    {"bad_call", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 E8 00 00 00 00 58 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; call $+5; pop eax; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_global_write", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A 66 A3 56 34 12 00 D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; mov [0x00123456], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_pointer_write", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 38 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [eax]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_callers_slot", false,
     "D9 7C 24 FC 66 8B 44 24 FC 80 CC 0C 66 89 44 24 FE D9 6C 24 FE DF 7C 24 04 D9 6C 24 FC 8B 44 24 04 8B 54 24 08 C3",
     "fnstcw [esp-4]; mov ax, [esp-4]; or ah, 0x0C; mov [esp-2], ax; fldcw [esp-2]; fistp qword [esp+4]; fldcw [esp-4]; mov eax, [esp+4]; mov edx, [esp+8]; ret"},
    {"bad_ret_pops", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C2 04 00",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret 4"},
    {"bad_stack_left", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 08 C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 8; ret"},
    {"bad_ecx_written", false,
     "83 EC 0C D9 7C 24 08 66 8B 4C 24 08 80 CD 0C 66 89 4C 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov cx, [esp+8]; or ch, 0x0C; mov [esp+10], cx; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_ebp_not_restored", false,
     "89 E5 83 EC 0C D9 7D FE 66 8B 45 FE 80 CC 0C 66 89 45 FC D9 6D FC DF 7D F4 D9 6D FE 8B 45 F4 8B 55 F8 89 EC C3",
     "mov ebp, esp; sub esp, 12; fnstcw [ebp-2]; mov ax, [ebp-2]; or ah, 0x0C; mov [ebp-4], ax; fldcw [ebp-4]; fistp qword [ebp-12]; fldcw [ebp-2]; mov eax, [ebp-12]; mov edx, [ebp-8]; mov esp, ebp; ret"},
    {"bad_branch", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 74 00 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; jz $+2; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_extra_x87", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A D9 C0 DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fld st0; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_fs_slot", false,
     "83 EC 0C 64 D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [fs:esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_restored_truncating", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 0A 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+10]; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
    {"bad_result_overwritten", false,
     "83 EC 0C D9 7C 24 08 66 8B 44 24 08 80 CC 0C 66 89 44 24 0A D9 6C 24 0A DF 3C 24 D9 6C 24 08 66 89 44 24 04 8B 04 24 8B 54 24 04 83 C4 0C C3",
     "sub esp, 12; fnstcw [esp+8]; mov ax, [esp+8]; or ah, 0x0C; mov [esp+10], ax; fldcw [esp+10]; fistp qword [esp]; fldcw [esp+8]; mov [esp+4], ax; mov eax, [esp]; mov edx, [esp+4]; add esp, 12; ret"},
};

std::vector<uint8_t> Bytes(const char* hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  // A token that is not hex makes stoul throw, so a typing slip fails the test instead of quietly
  // giving shorter code. The cast keeps the low 8 bits, so each token must be one byte.
  for (std::string b; in >> b;) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
  return out;
}

// Wraps raw code in an image with a single section at kCodeBase, so that the decoder and discovery
// read it by guest address as they would a real program.
translator::GuestImage ImageOf(const std::vector<uint8_t>& code) {
  xbe::Image image;
  xbe::Section s;
  s.name = ".text";
  s.virtual_address = kCodeBase;
  // The same as the data size, so the section ends with the last code byte and has no zero-filled
  // tail that could decode as instructions.
  s.virtual_size = static_cast<uint32_t>(code.size());
  s.data = code;
  image.sections.push_back(s);
  translator::GuestImage out;
  out.Load(image);
  return out;
}

// The straight run from the start up to the first ret (or undecodable byte).
std::vector<Insn> Straight(const std::vector<uint8_t>& code) {
  const translator::GuestImage image = ImageOf(code);
  const translator::Decoder decoder;
  std::vector<Insn> out;
  // Walks by address and follows no branch or call. That is enough for bad_branch and bad_call,
  // whose jz and call both target the very next instruction, so the straight run still covers the
  // whole body.
  for (uint32_t a = kCodeBase; a < kCodeBase + code.size();) {
    Insn in;
    // A failed decode keeps what was read so far. When the first byte fails the result is empty,
    // which the shape test checks for.
    if (!decoder.Decode(image, a, &in)) break;
    out.push_back(in);
    // Tested after the push, so the ret is part of the run. RefusesPiecesAndGaps relies on this
    // when it drops the last record to get a body without a ret.
    if (in.zi.mnemonic == ZYDIS_MNEMONIC_RET) break;
    a = in.next();
  }
  return out;
}

// The routine test over a list of records, as bodies hold them.
bool IsRoutine(const std::vector<Insn>& records) {
  translator::InsnList list;
  // The list holds pointers into records, not copies. The loop variable must stay a reference: a
  // by-value copy would leave every pointer dangling after its iteration.
  for (const Insn& in : records) list.push_back(&in);
  return translator::IsFloatToIntRoutine(list);
}

TEST(FloatToIntShape, MatchesCompilerVariantsAndNothingNear) {
  for (const ShapeCase& c : kShapes) {
    const std::vector<Insn> body = Straight(Bytes(c.bytes));
    // An empty body is refused as a routine, so without this check a near miss whose bytes failed
    // to decode would pass without testing anything.
    ASSERT_FALSE(body.empty()) << c.name;
    EXPECT_EQ(IsRoutine(body), c.matches) << c.name << ": " << c.source;
  }
}

TEST(FloatToIntShape, RefusesPiecesAndGaps) {
  const std::vector<Insn> whole = Straight(Bytes(kShapes[0].bytes));
  // Confirms that the full body matches first, so the refusals below come from the piece taken
  // away.
  ASSERT_TRUE(IsRoutine(whole));
  EXPECT_FALSE(IsRoutine({}));
  // Drops the final ret and leaves every other instruction in place.
  std::vector<Insn> no_ret(whole.begin(), whole.end() - 1);
  EXPECT_FALSE(IsRoutine(no_ret));
  std::vector<Insn> gap = whole;
  // The push, mov and add fill 6 bytes, so the wait sits at 0x11006 and the next instruction at
  // 0x11007. Erasing the record leaves a one-byte hole between neighbours. Other matching variants
  // have no wait at this point, so it is the hole in the addresses that must cause the refusal.
  gap.erase(gap.begin() + 3);  // the wait: the run is no longer one straight piece
  EXPECT_FALSE(IsRoutine(gap));
}

// A caller (call routine; ret) and the routine right after it, through discovery.
struct Discovered {
  // Entry addresses that discovery took for the routine by shape alone; a routine named in the
  // profile is not expected here.
  std::set<uint32_t> recognised;
  // The program's notes joined into one text, each ending in a newline, so a test can search them
  // and print them on failure.
  std::string notes;
};

// Builds the smallest program that reaches the routine through a call, then runs discovery with
// extra_profile appended to the basic profile. Each extra line must bring its own newline.
Discovered Discover(const char* routine, const std::string& extra_profile) {
  // The call displacement counts from the end of the 5-byte call: 0x11005 + 1 = 0x11006, just past
  // the one-byte ret and so the first byte of the routine.
  std::vector<uint8_t> code = {0xE8, 0, 0, 0, 0, 0xC3};  // call +1 lands after the ret
  code[1] = 1;
  const std::vector<uint8_t> body = Bytes(routine);
  code.insert(code.end(), body.begin(), body.end());
  translator::Program p;
  std::string error;
  // The end of the range is the address of the last code byte, written in decimal. With the first
  // shape there are 6 + 39 = 45 bytes, so it is 69632 + 44 = 69676, or 0x1102C.
  const std::string text = "code_range 0x11000 " + std::to_string(kCodeBase + code.size() - 1) +
                           "\nentry_point 0x11000\n" + extra_profile;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(translator::ParseProfile(text, &p.profile, &error)) << error;
  p.image = ImageOf(code);
  const translator::Decoder decoder;
  EXPECT_TRUE(translator::DiscoverProgram(&p, decoder));
  Discovered d;
  d.recognised = p.float_to_int_recognised;
  for (const std::string& n : p.notes) d.notes += n + "\n";
  return d;
}

TEST(FloatToIntShape, DiscoveryUsesItOnlyWhenTheProfileNamesNone) {
  // Past the 5-byte call and the 1-byte ret that Discover puts in front.
  constexpr uint32_t kRoutine = kCodeBase + 6;
  const Discovered found = Discover(kShapes[0].bytes, "");
  // Compares the whole set, so recognising the caller at 0x11000 as well would fail too.
  EXPECT_EQ(found.recognised, std::set<uint32_t>{kRoutine});
  EXPECT_NE(found.notes.find("float-to-int routine recognised at 0x00011006"), std::string::npos) << found.notes;
  // With the switch off, the same bytes that were just recognised must be left alone.
  EXPECT_TRUE(Discover(kShapes[0].bytes, "float_to_int_shape off\n").recognised.empty());
  EXPECT_TRUE(Discover(kShapes[0].bytes, "float_to_int 0x11006\n").recognised.empty());  // named: wins
  // A hook that replaces the function at this address also takes precedence over the shape.
  EXPECT_TRUE(Discover(kShapes[0].bytes, "hook 0x11006 xbox_NoOp replaced\n").recognised.empty());
  // Runs the near misses again through discovery, which finds the body by following the call
  // instead of being handed a ready list of records.
  for (const ShapeCase& c : kShapes) {
    if (!c.matches) EXPECT_TRUE(Discover(c.bytes, "").recognised.empty()) << c.name;
  }
}

TEST(FloatToIntShape, ProfileSwitchIsReadAndChecked) {
  translator::Profile p;
  std::string error;
  ASSERT_TRUE(translator::ParseProfile("code_range 1 2\nentry_point 1\n", &p, &error)) << error;
  // The profile has no line for the switch, so this pins the default: recognition is on unless
  // turned off.
  EXPECT_TRUE(p.float_to_int_shape);
  ASSERT_TRUE(translator::ParseProfile("code_range 1 2\nentry_point 1\nfloat_to_int_shape off\n", &p, &error));
  EXPECT_FALSE(p.float_to_int_shape);
  // A value the reader does not know refuses the profile instead of falling back to the default.
  EXPECT_FALSE(translator::ParseProfile("code_range 1 2\nentry_point 1\nfloat_to_int_shape maybe\n", &p, &error));
}

#ifdef SYNTHETIC_REPORT
// The synthetic guest's run-time routine is named by no profile line: the shape finds
// it, and only it.
TEST(FloatToIntShape, SyntheticGuestRoutineIsRecognised) {
  std::ifstream in(SYNTHETIC_REPORT);
  ASSERT_TRUE(in) << SYNTHETIC_REPORT;
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Includes the address, the wording and the closing newline, so a change to the note's text must
  // be repeated here.
  const std::string line = "float-to-int routine recognised at 0x00200000: its calls are replaced inline\n";
  const size_t at = report.find(line);
  ASSERT_NE(at, std::string::npos) << report.substr(report.find("[notes]"));
  // Searches for the part of the note before the address, so a later note for a different routine
  // is caught as well. Starting at at + 1 keeps the first note from matching itself.
  EXPECT_EQ(report.find("float-to-int routine recognised", at + 1), std::string::npos);
}
#endif

}  // namespace
