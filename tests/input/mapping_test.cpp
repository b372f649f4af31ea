// The pad mapping: its file, its conversions and its path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "input/input.h"
#include "input/pad_internal.h"
#include "tests/input/input_fakes.h"

namespace {

// Indexes into the table from PadMappingBindings. They follow the order of the saved file, where
// DPadUp is the first control and RY+ the last, at 23.
constexpr uint32_t kA = 8;
constexpr uint32_t kDPadUp = 0;
constexpr uint32_t kLXMinus = 16, kLXPlus = 17, kLYMinus = 18;
constexpr int32_t kSpace = 32;

// The process id in the name keeps test programs running at the same time from overwriting each
// other's files.
std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qrvne_input_" + std::to_string(getpid()) + "_" + name;
}

// Returns void because ASSERT_NE needs that; a failure leaves only this helper, not the test that
// called it. Binary mode writes the CR LF case byte for byte.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string ReadText(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

bool SameBinding(PadBinding a, PadBinding b) { return a.kind == b.kind && a.code == b.code; }

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetInput();
    // PadMappingBindings gives the live table, so the defaults are copied out before a test
    // changes it.
    for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) defaults[i] = PadMappingBindings()[i];
  }
  PadBinding defaults[PAD_CONTROL_COUNT];
};

struct FileCase {
  const char* name;
  std::string text;
  PadBinding a;  // A's binding afterwards; every other control keeps its default
};

TEST_F(Mapping, FileLines) {
  const PadBinding kDefaultA = {PAD_BINDING_PAD_BUTTON, 0x1000};
  // The last cases guard against numbers cut to 32 bits: 2^40 + 4 would become 4, a valid kind,
  // and 2^40 would become code 0. The two long comments pin down that a line is taken in pieces of
  // 255 characters. After "#" and 254 x the next piece is "A=4:32" and binds A; with one more x it
  // is "xA=4:32", an unknown name.
  const FileCase cases[] = {
      {"binds A to the space bar", "A=4:32", {PAD_BINDING_KEY, kSpace}},
      {"with a line end", "A=4:32\n", {PAD_BINDING_KEY, kSpace}},
      {"with a CR LF line end", "A=4:32\r\n", {PAD_BINDING_KEY, kSpace}},
      {"blanks around the name", "A = 4:32", kDefaultA},
      {"blanks before the numbers", "A= 4: 32", {PAD_BINDING_KEY, kSpace}},
      {"kind out of range", "A=5:1", kDefaultA},
      {"negative kind", "A=-1:1", kDefaultA},
      {"no colon", "A=4", kDefaultA},
      {"no equals sign", "A4:32", kDefaultA},
      {"comment", "#A=4:32", kDefaultA},
      {"semicolon comment", ";A=4:32", kDefaultA},
      {"name case", "a=4:32", kDefaultA},
      {"unknown name", "Q=4:32", kDefaultA},
      {"no digits give 0", "A=:", {PAD_BINDING_UNBOUND, 0}},
      {"signed code", "A=4:-7", {PAD_BINDING_KEY, -7}},
      {"codes at the 32-bit ends", "A=4:2147483647\nA=1:-2147483648", {PAD_BINDING_PAD_BUTTON, INT32_MIN}},
      {"a later line wins", "A=4:32\nA=2:1\n", {PAD_BINDING_PAD_TRIGGER, 1}},
      {"a 255-character comment, then A on its line", "#" + std::string(254, 'x') + "A=4:32\n",
       {PAD_BINDING_KEY, kSpace}},
      {"a 256-character comment: its end is a comment-free piece", "#" + std::string(255, 'x') + "A=4:32\n",
       kDefaultA},
      {"2^40 as code", "A=4:1099511627776", kDefaultA},
      {"2^40 + 4 as kind", "A=1099511627780:32", kDefaultA},
      {"2^31 as code", "A=4:2147483648", kDefaultA},
      {"a huge code", "A=4:" + std::string(300, '9'), kDefaultA},
  };
  const std::string path = TempPath("cases.ini");
  for (const FileCase& c : cases) {
    // No case names DPadUp, so this binding survives only if the load fails to go back to the
    // defaults first, and the loop below would then report control 0.
    PadMappingBindings()[kDPadUp] = {PAD_BINDING_KEY, 1};  // a load starts from the defaults
    WriteText(path, c.text);
    ASSERT_TRUE(PadMappingLoad(path.c_str())) << c.name;
    const PadBinding a = PadMappingBindings()[kA];
    EXPECT_TRUE(SameBinding(a, c.a)) << c.name << ": " << a.kind << ":" << a.code;
    // A line meant for A must not spill into a neighbour, so all the other controls are compared
    // as well.
    for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) {
      if (i == kA) continue;
      EXPECT_TRUE(SameBinding(PadMappingBindings()[i], defaults[i])) << c.name << ", control " << i;
    }
  }
  remove(path.c_str());
}

TEST_F(Mapping, AMissingFileKeepsTheMapping) {
  // A differs from its default here, so a load that reset the table before finding the file
  // missing would be caught.
  PadMappingBindings()[kA] = {PAD_BINDING_KEY, kSpace};
  EXPECT_FALSE(PadMappingLoad(TempPath("missing.ini").c_str()));
  EXPECT_TRUE(SameBinding(PadMappingBindings()[kA], {PAD_BINDING_KEY, kSpace}));
}

TEST_F(Mapping, SaveAndLoadGiveBackTheBindings) {
  PadBinding* b = PadMappingBindings();
  // Between them the changed controls and the defaults cover the kinds, and the -5 shows that a
  // negative code survives the trip through text.
  b[kA] = {PAD_BINDING_KEY, kSpace};
  b[kDPadUp] = {PAD_BINDING_PAD_AXIS, 3};
  b[kLXPlus] = {PAD_BINDING_UNBOUND, 0};
  b[23] = {PAD_BINDING_PAD_TRIGGER, -5};
  PadBinding saved[PAD_CONTROL_COUNT];
  for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) saved[i] = b[i];
  const std::string path = TempPath("round.ini");
  ASSERT_TRUE(PadMappingSave(path.c_str()));
  const std::string text = ReadText(path);
  // rfind with position 0 can match only at the start, so this compares the beginning of the file:
  // two comment lines, then the controls in table order.
  EXPECT_EQ(text.rfind("# QRVNE pad mapping. Control = kind:code\n"
                       "# kind 0=unbound 1=pad button 2=pad trigger 3=pad axis 4=key(VK)\n"
                       "DPadUp=3:3\nDPadDown=1:2\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nA=4:32\nB=1:8192\n"), std::string::npos) << text;
  // The last line is 9 characters with its line feed, which also proves that the file ends in one.
  EXPECT_EQ(text.substr(text.size() - 9), "RY+=2:-5\n") << text;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Two comment lines and one line for each of the 24 controls, unbound ones included.
  EXPECT_EQ(lines, 26u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Without this reset the load would pass even if it did nothing. The pointer b stays valid,
  // since it refers to the live table.
  PadMappingReset();
  EXPECT_TRUE(SameBinding(b[kA], defaults[kA]));
  ASSERT_TRUE(PadMappingLoad(path.c_str()));
  for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) EXPECT_TRUE(SameBinding(b[i], saved[i])) << i;
  remove(path.c_str());
  // The directory does not exist, so the file cannot be created and the save has to report that.
  EXPECT_FALSE(PadMappingSave((TempPath("no_such_dir") + "/x.ini").c_str()));
}

TEST_F(Mapping, ConversionsThresholdsAndStickHalves) {
  PadBinding* b = PadMappingBindings();
  PadXInputState state = {};
  XboxPadState out = {};
  // D-pad up is driven by the left trigger here, to show where an analog source starts to count as
  // pressed: 29 is still off, 30 is on. The trigger's own analog value keeps its default binding
  // and passes 29 through.
  b[kDPadUp] = {PAD_BINDING_PAD_TRIGGER, 0};
  state.left_trigger = 29;
  PadConvertState(&state, &out, false);
  EXPECT_EQ(out.buttons & 1, 0);
  EXPECT_EQ(out.analog[6], 29);
  state.left_trigger = 30;
  PadConvertState(&state, &out, false);
  EXPECT_EQ(out.buttons & 1, 1);

  // A stick fully down reads 32768 on its negative half and comes out as -32768.
  state = {};
  state.ly = -32768;
  // The negative half is measured as a positive distance, and 32768 does not fit in a signed
  // 16-bit value, so it needs the wider type. Scaled to a byte it must stop at 255 and not wrap to
  // 0.
  EXPECT_EQ(PadBindingStickValue(b[kLYMinus], &state), 32768u);
  EXPECT_EQ(PadBindingValue(b[kLYMinus], &state), 255u);
  PadConvertState(&state, &out, false);
  EXPECT_EQ(out.ly, -32768);
  state.ly = 32767;
  PadConvertState(&state, &out, false);
  EXPECT_EQ(out.ly, 32767);
  state.ly = 16384;
  // Half of the travel is 127.5 on the 0 to 255 scale and is cut down to 127. Axis codes outside
  // the known ones, and a missing state, read as 0 instead of indexing past the sticks.
  EXPECT_EQ(PadBindingValue({PAD_BINDING_PAD_AXIS, 3}, &state), 127u);
  EXPECT_EQ(PadBindingValue({PAD_BINDING_PAD_AXIS, 8}, &state), 0u);
  EXPECT_EQ(PadBindingValue({PAD_BINDING_PAD_AXIS, -1}, &state), 0u);
  EXPECT_EQ(PadBindingValue({PAD_BINDING_PAD_AXIS, 3}, nullptr), 0u);

  // Keys on both halves of a stick cancel; one alone deflects it fully.
  b[kLXMinus] = {PAD_BINDING_KEY, 'A'};
  b[kLXPlus] = {PAD_BINDING_KEY, 'D'};
  fake::g_input.keys['A'] = fake::g_input.keys['D'] = true;
  // A null state stands for no pad at all, leaving the keys as the only source; the last argument
  // says whether keys may be read.
  PadConvertState(nullptr, &out, true);
  EXPECT_EQ(out.lx, 0);
  fake::g_input.keys['D'] = false;
  PadConvertState(nullptr, &out, true);
  // A key counts as 32767 on either half, so the negative side ends at -32767, one short of what a
  // real stick reaches.
  EXPECT_EQ(out.lx, -32767);
  PadConvertState(nullptr, &out, false);
  EXPECT_EQ(out.lx, 0) << "keyboard not allowed";
  // The block overrides the permission given in the call. It is global, so it is lifted again
  // before the checks that follow.
  PadSetKeyboardBlocked(true);
  PadConvertState(nullptr, &out, true);
  EXPECT_EQ(out.lx, 0) << "keyboard blocked";
  PadSetKeyboardBlocked(false);

  // Defaults: buttons in XInput masks, shoulders to Black and White.
  PadMappingReset();
  state = {};
  // Right shoulder, D-pad up and right stick click in XInput's bits. Only the last two have a
  // place in the digital buttons, giving 0x0081; the shoulder turns into a full 255 on analog[4],
  // while analog[5] stays 0 for the left one.
  state.buttons = 0x0200 | 0x0001 | 0x0080;
  state.right_trigger = 200;
  state.rx = -100;
  PadConvertState(&state, &out, false);
  EXPECT_EQ(out.buttons, 0x0081);
  EXPECT_EQ(out.analog[4], 255);
  EXPECT_EQ(out.analog[5], 0);
  EXPECT_EQ(out.analog[7], 200);
  EXPECT_EQ(out.rx, -100);
  // Has nowhere to write, so the call only needs to return without touching memory.
  PadConvertState(&state, nullptr, false);
}

TEST_F(Mapping, NamesOfControlsAndBindings) {
  EXPECT_STREQ(PadControlName(0), "DPadUp");
  EXPECT_STREQ(PadControlName(23), "RY+");
  EXPECT_STREQ(PadControlName(24), "?");
  EXPECT_STREQ(PadControlGroup(12), "Buttons");
  EXPECT_STREQ(PadControlGroup(99), "?");
  struct NameCase {
    PadBinding binding;
    const char* text;
  } cases[] = {
      {{PAD_BINDING_PAD_BUTTON, 0x0100}, "LB"},        {{PAD_BINDING_PAD_BUTTON, 3}, "Button?"},
      {{PAD_BINDING_PAD_TRIGGER, 0}, "Left Trigger"},   {{PAD_BINDING_PAD_TRIGGER, -1}, "Right Trigger"},
      {{PAD_BINDING_PAD_AXIS, 2}, "LS Down"},           {{PAD_BINDING_PAD_AXIS, 9}, "Axis?"},
      {{PAD_BINDING_KEY, kSpace}, "Key Space"},         {{PAD_BINDING_KEY, 0x7B}, "Key 0x7B"},
      {{PAD_BINDING_UNBOUND, 0}, "-"},                  {{7, 1}, "-"},
  };
  for (const NameCase& c : cases) {
    char text[32];
    PadBindingName(c.binding, text, sizeof(text));
    EXPECT_STREQ(text, c.text);
  }
  // Room for four characters and the terminator, so "Left Trigger" has to be cut to "Left" and
  // still end in a zero.
  char small[5];
  PadBindingName({PAD_BINDING_PAD_TRIGGER, 0}, small, sizeof(small));
  EXPECT_STREQ(small, "Left");
}

TEST_F(Mapping, ThePathKeepsTheBareNameWhenTheModulePathIsUnusable) {
  char out[PAD_MAPPING_PATH_CAPACITY];
  // The arguments are the module path, the length reported for it, the size of the buffer it was
  // read into and the output. The file name after the last backslash is replaced.
  PadMappingPathFor("C:\\games\\QRVNE.exe", 18, 260, out);
  EXPECT_STREQ(out, "C:\\games\\qrvne_input.ini");
  PadMappingPathFor("", 0, 260, out);
  EXPECT_STREQ(out, "qrvne_input.ini") << "unread";
  const std::string cut = "C:\\" + std::string(250, 'f') + "\\QRV";
  // A reported length equal to the buffer size means the path was cut, as PadHostModulePath
  // reports it. Its last backslash can then not be relied on, so the folder is dropped.
  PadMappingPathFor(cut.c_str(), 260, 260, out);
  EXPECT_STREQ(out, "qrvne_input.ini") << "cut";
  PadMappingPathFor("QRVNE.exe", 9, 260, out);
  EXPECT_STREQ(out, "qrvne_input.ini") << "no backslash";
  const std::string deep = "C:\\" + std::string(241, 'f') + "\\QRVNE.exe";  // folder 245 + name 15
  // 245 + 15 makes 260 characters, and the terminator would need a 261st byte.
  PadMappingPathFor(deep.c_str(), static_cast<uint32_t>(deep.size()), 260, out);
  EXPECT_STREQ(out, "qrvne_input.ini") << "folder and name too long";
  // One character less in the folder: 244 + 15 is 259, which with the terminator fills the 260
  // bytes exactly.
  const std::string fits = "C:\\" + std::string(240, 'f') + "\\QRVNE.exe";  // 259 characters
  PadMappingPathFor(fits.c_str(), static_cast<uint32_t>(fits.size()), 260, out);
  EXPECT_EQ(std::string(out), fits.substr(0, fits.size() - 9) + "qrvne_input.ini");
  EXPECT_EQ(strlen(out), 259u);
  // Goes through the fake module path, so the whole chain from host call to file name is covered.
  EXPECT_STREQ(PadMappingPath(), "C:\\games\\qrvne_input.ini");
}

}  // namespace
