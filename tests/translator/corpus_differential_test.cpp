// The synthetic guest's C corpus, translated and run in the native harness, against
// the same machine code run natively by the 32-bit loader. Integer, control, string
// and recursion kernels must match exactly. Floating-point code is checked two ways:
// after fldcw 0x027F on both sides every build must match the native run (SSE code
// exactly; x87 code except where the model differs by design, pinned below), and at
// the start control word 0x007F the model must give its own golden answers, which the
// processor itself reproduces at that control word except for the pinned cases. The
// x87 scene's arithmetic table is run the same way, with its exponent-range and
// denormal cases pinned.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/translator/mock_runtime.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kCorpusDirectory = 0x003C1720u;
constexpr uint32_t kCorpusMagic = 0x53505243u;  // "CRPS"
constexpr uint32_t kCorpusBuilds = 4;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kStackTop = 0x010BFFF0u;

std::string GuestString(uint32_t address) {
  std::string s;
  for (uint32_t i = 0; i < 64; ++i) {
    const char c = static_cast<char>(xbox_ReadGuest8(address + i));
    if (!c) break;
    s += c;
  }
  return s;
}

constexpr uint16_t kStartControl = 0x007F;   // single precision, round to nearest
constexpr uint16_t kDoubleControl = 0x027F;  // double precision, round to nearest

// "build kernel" -> the value its run gave.
using Results = std::map<std::string, uint32_t>;

bool LoadImage() {
  if (!mock::MapGuestMemory()) return false;
  mock::ClearGuestMemory();
  std::ifstream in(SYNTHETIC_XBE, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  xbe::Image image;
  std::string reason;
  if (!xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &image, &reason)) {
    ADD_FAILURE() << reason;
    return false;
  }
  for (const xbe::Section& s : image.sections) memcpy(xbox_GuestPtr(s.virtual_address), s.data.data(), s.data.size());
  return true;
}

// The corpus run natively; an empty option leaves the processor's own start word.
Results NativeRun(const std::string& option) {
  Results native;
  FILE* pipe = popen((std::string(LOADER32 " " SYNTHETIC_XBE " corpus ") + option).c_str(), "r");
  if (!pipe) return native;
  char line[256], variant[64], name[64];
  unsigned value;
  while (fgets(line, sizeof line, pipe)) {
    if (sscanf(line, "%63s %63s %x", variant, name, &value) == 3) native[std::string(variant) + " " + name] = value;
  }
  pclose(pipe);  // its status says whether the directory's answers held, which differs by control word
  return native;
}

struct Kernel {
  std::string key;
  uint32_t run, expected;
};

std::vector<Kernel> Directory() {
  std::vector<Kernel> kernels;
  if (xbox_ReadGuest32(kCorpusDirectory) != kCorpusMagic) return kernels;
  const uint32_t builds = xbox_ReadGuest32(kCorpusDirectory + 4);
  for (uint32_t v = 0; v < builds && v < kCorpusBuilds; ++v) {
    const uint32_t variant_address = xbox_ReadGuest32(kCorpusDirectory + 8 + 4 * v);
    const std::string variant_name = GuestString(xbox_ReadGuest32(variant_address));
    const uint32_t count = xbox_ReadGuest32(variant_address + 4);
    const uint32_t entries = xbox_ReadGuest32(variant_address + 8);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t e = entries + kEntrySize * i;
      kernels.push_back({variant_name + " " + GuestString(xbox_ReadGuest32(e)), xbox_ReadGuest32(e + 4),
                         xbox_ReadGuest32(e + 8)});
    }
  }
  return kernels;
}

uint32_t RunTranslated(const Kernel& k, uint16_t control) {
  g_esp = kStackTop;
  g_sehebp = 0;
  g_fpu_control = control;
  g_fpu_top = 0;
  xbox_Push32(0);
  const TranslatedFunction f = xbox_LookupGuestFunction(k.run);
  EXPECT_NE(f, nullptr) << k.key;
  if (!f) return 0;
  f();
  EXPECT_EQ(g_fpu_top & 7u, 0u) << k.key << " left the x87 stack unbalanced";
  return g_eax;
}

// Where the x87 model gives another answer than the processor whatever the control
// word: an unordered compare reads as equal (classify() of a NaN answers 3, not 4).
struct Pinned {
  const char* key;
  uint32_t model, processor;
};
constexpr Pinned kNanCompares[] = {
    {"x87_O0 fp_compare", 0xA03C42FFu, 0xA03C4300u},
    {"x87_O2 fp_compare", 0xA03C42FFu, 0xA03C4300u},
};

// The model's answers at the start control word where they differ from the
// directory's: fp_convert's products are rounded to single precision (d * 1e9 loses
// its low digits), in the SSE builds too, whose doubles stay on the x87 stack.
constexpr Pinned kSinglePrecision[] = {
    {"x87_O0 fp_convert", 0x50BD9FE8u, 0x50BD9FE8u},
    {"x87_O2 fp_convert", 0x50BD9FE8u, 0x50BD9FE8u},
    {"sse_O0 fp_convert", 0x50BD9FE8u, 0x50BD9FE8u},
    {"sse_O2 fp_convert", 0x50BD9FE8u, 0x50BD9FE8u},
};

template <size_t N>
const Pinned* Find(const Pinned (&table)[N], const std::string& key) {
  for (const Pinned& p : table)
    if (key == p.key) return &p;
  return nullptr;
}

TEST(CorpusDifferential, FloatingPointAfterFldcw027FMatchesTheProcessor) {
  ASSERT_TRUE(LoadImage());
  const Results native = NativeRun("--fpu-control=0x027F");
  const std::vector<Kernel> kernels = Directory();
  ASSERT_FALSE(kernels.empty());
  int sse = 0, pinned = 0;
  for (const Kernel& k : kernels) {
    ASSERT_TRUE(native.count(k.key)) << k.key;
    const uint32_t translated = RunTranslated(k, kDoubleControl);
    if (const Pinned* p = Find(kNanCompares, k.key)) {
      EXPECT_EQ(translated, p->model) << k.key;
      EXPECT_EQ(native.at(k.key), p->processor) << k.key;
      ++pinned;
      continue;
    }
    EXPECT_EQ(translated, native.at(k.key)) << k.key;
    EXPECT_EQ(translated, k.expected) << k.key;
    sse += k.key.rfind("sse_", 0) == 0;
  }
  EXPECT_EQ(pinned, 2);
  EXPECT_GT(sse, 50);
}

TEST(CorpusDifferential, X87ModelAtTheStartControlWordGivesItsGoldenAnswers) {
  ASSERT_TRUE(LoadImage());
  const Results native = NativeRun("--fpu-control=0x007F");
  const std::vector<Kernel> kernels = Directory();
  ASSERT_FALSE(kernels.empty());
  int golden = 0;
  for (const Kernel& k : kernels) {
    ASSERT_TRUE(native.count(k.key)) << k.key;
    const uint32_t translated = RunTranslated(k, kStartControl);
    const Pinned* single = Find(kSinglePrecision, k.key);
    const Pinned* nan = Find(kNanCompares, k.key);
    const uint32_t model = single ? single->model : nan ? nan->model : k.expected;
    const uint32_t processor = single ? single->processor : nan ? nan->processor : k.expected;
    EXPECT_EQ(translated, model) << k.key;
    EXPECT_EQ(native.at(k.key), processor) << k.key;
    golden += single != nullptr;
  }
  EXPECT_EQ(golden, 4);
}

// The switch whose jump table starts at 0x34DF64, an entry too: the table's first
// word reads as ret, translated like any code; the switch itself still dispatches.
constexpr uint32_t kTableEntry = 0x0034DF64u;
constexpr uint32_t kTableSwitch = 0x0034DF74u;

TEST(CorpusDifferential, AJumpTableThatIsAlsoAnEntry) {
  ASSERT_TRUE(LoadImage());
  const TranslatedFunction entry = xbox_LookupGuestFunction(kTableEntry);
  ASSERT_NE(entry, nullptr);
  g_esp = kStackTop;
  xbox_Push32(0);
  entry();
  EXPECT_EQ(g_esp, kStackTop);
  const TranslatedFunction dispatch = xbox_LookupGuestFunction(kTableSwitch);
  ASSERT_NE(dispatch, nullptr);
  for (uint32_t n = 0; n < 6; ++n) {
    char command[256];
    snprintf(command, sizeof command, LOADER32 " " SYNTHETIC_XBE " call 0x%X %u", kTableSwitch, n);
    FILE* pipe = popen(command, "r");
    ASSERT_NE(pipe, nullptr);
    unsigned native = 0;
    const int parsed = fscanf(pipe, "eax=%x", &native);
    pclose(pipe);
    ASSERT_EQ(parsed, 1) << n;
    g_esp = kStackTop;
    xbox_Push32(n);
    xbox_Push32(0);
    dispatch();
    EXPECT_EQ(g_eax, native) << n;
    EXPECT_EQ(g_eax, n < 4 ? 0x100u + 0x11u * n : 0xDEFu) << n;
  }
}

// The x87 scene's arithmetic table (guest/scenes/scene_fpu.c): rows of control word,
// operation, two doubles and the model's result, ended by a row of control 0.
constexpr uint32_t kArithRowSize = 32;
constexpr uint32_t kArithRowsMax = 64;
constexpr uint32_t kScratch = 0x007EF8E0u;  // zero at load in both runs; the result lands here

uint32_t SymbolAddress(const std::string& name) {
  std::ifstream in(SYNTHETIC_SYMS);
  std::string line;
  while (std::getline(in, line)) {
    unsigned address = 0;
    char kind = 0;
    char symbol[128];
    if (sscanf(line.c_str(), "%x %c %127s", &address, &kind, symbol) == 3 && name == symbol) return address;
  }
  return 0;
}

uint64_t Guest64(uint32_t address) {
  return xbox_ReadGuest32(address) | static_cast<uint64_t>(xbox_ReadGuest32(address + 4)) << 32;
}

// Where the processor differs from the model in a single operation: at precision 0
// it keeps the extended exponent range (1e30 * 1e10 stays finite, rounded to 24 bits)
// and rounds below the single-precision normal range to 24 bits instead of to a
// single-precision denormal.
struct PinnedArith {
  uint32_t control;
  uint64_t a, b, processor;
};
constexpr PinnedArith kExponentRangeAndDenormals[] = {
    {0x007F, 0x46293E5939A08CEAull, 0x4202A05F20000000ull, 0x483D632A00000000ull},
    {0x007F, 0x39B4484BFEEBC2A0ull, 0x3DDB7CDFD9D7BDBBull, 0x37A16C2620000000ull},
};

TEST(CorpusDifferential, X87ArithmeticOfTheSceneAgainstModelAndProcessor) {
  ASSERT_TRUE(LoadImage());
  const uint32_t routine = SymbolAddress("fpu_arith"), rows = SymbolAddress("x87_arith_cases");
  ASSERT_NE(routine, 0u);
  ASSERT_NE(rows, 0u);
  const TranslatedFunction f = xbox_LookupGuestFunction(routine);
  ASSERT_NE(f, nullptr);
  int checked = 0, pinned = 0;
  for (uint32_t i = 0; i < kArithRowsMax && xbox_ReadGuest32(rows + kArithRowSize * i) != 0; ++i) {
    const uint32_t row = rows + kArithRowSize * i;
    const uint32_t control = xbox_ReadGuest32(row), op = xbox_ReadGuest32(row + 4);
    const uint64_t a = Guest64(row + 8), b = Guest64(row + 16), model = Guest64(row + 24);
    g_esp = kStackTop;
    g_fpu_top = 0;
    g_fpu_control = kStartControl;
    for (uint32_t arg : {kScratch, row + 16, row + 8, op, control}) xbox_Push32(arg);
    xbox_Push32(0);
    f();
    const uint64_t translated = Guest64(kScratch);
    EXPECT_EQ(translated, model) << "row " << i;
    EXPECT_EQ(g_fpu_control, kStartControl) << "row " << i;

    char command[512];
    snprintf(command, sizeof command, LOADER32 " " SYNTHETIC_XBE " call 0x%X 0x%X %u 0x%X 0x%X 0x%X --dump=0x%X:8",
             routine, control, op, row + 8, row + 16, kScratch, kScratch);
    FILE* pipe = popen(command, "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    uint64_t native = 0;
    bool dumped = false;
    while (fgets(line, sizeof line, pipe)) {
      unsigned bytes[8];
      if (sscanf(line, "dump %*x: %x %x %x %x %x %x %x %x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                 &bytes[5], &bytes[6], &bytes[7]) == 8) {
        for (int k = 7; k >= 0; --k) native = native << 8 | bytes[k];
        dumped = true;
      }
    }
    pclose(pipe);
    ASSERT_TRUE(dumped) << "row " << i;
    uint64_t processor = translated;
    for (const PinnedArith& p : kExponentRangeAndDenormals)
      if (p.control == control && p.a == a && p.b == b) processor = p.processor, ++pinned;
    EXPECT_EQ(native, processor) << "row " << i;
    ++checked;
  }
  EXPECT_GE(checked, 9);
  EXPECT_EQ(pinned, 2);
}

TEST(CorpusDifferential, TranslatedKernelsMatchTheNativeLoader) {
  ASSERT_TRUE(mock::MapGuestMemory());
  mock::ClearGuestMemory();
  std::ifstream in(SYNTHETIC_XBE, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  xbe::Image image;
  std::string reason;
  ASSERT_TRUE(xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &image, &reason)) << reason;
  for (const xbe::Section& s : image.sections) memcpy(xbox_GuestPtr(s.virtual_address), s.data.data(), s.data.size());

  std::map<std::string, uint32_t> native;
  FILE* pipe = popen(LOADER32 " " SYNTHETIC_XBE " corpus", "r");
  ASSERT_NE(pipe, nullptr);
  char line[256], variant[64], name[64];
  unsigned value;
  while (fgets(line, sizeof line, pipe)) {
    if (sscanf(line, "%63s %63s %x", variant, name, &value) == 3) native[std::string(variant) + " " + name] = value;
  }
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_FALSE(native.empty());

  ASSERT_EQ(xbox_ReadGuest32(kCorpusDirectory), kCorpusMagic);
  const uint32_t builds = xbox_ReadGuest32(kCorpusDirectory + 4);
  ASSERT_LE(builds, kCorpusBuilds);
  int compared = 0;
  for (uint32_t v = 0; v < builds; ++v) {
    const uint32_t variant_address = xbox_ReadGuest32(kCorpusDirectory + 8 + 4 * v);
    const std::string variant_name = GuestString(xbox_ReadGuest32(variant_address));
    const uint32_t count = xbox_ReadGuest32(variant_address + 4);
    const uint32_t entries = xbox_ReadGuest32(variant_address + 8);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string kernel = GuestString(xbox_ReadGuest32(entries + kEntrySize * i));
      const uint32_t run = xbox_ReadGuest32(entries + kEntrySize * i + 4);
      const std::string key = variant_name + " " + kernel;
      g_esp = kStackTop;
      g_sehebp = 0;
      xbox_Push32(0);
      const TranslatedFunction f = xbox_LookupGuestFunction(run);
      ASSERT_NE(f, nullptr) << key;
      f();
      ASSERT_TRUE(native.count(key)) << key;
      const bool floating = kernel.rfind("fp_", 0) == 0;
      if (floating) {
        if (g_eax != native[key]) printf("floating-point kernel %s: translated 0x%08X, native 0x%08X\n", key.c_str(), g_eax, native[key]);
      } else {
        EXPECT_EQ(g_eax, native[key]) << key;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 50);
}

}  // namespace

