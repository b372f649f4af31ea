// The synthetic guest's C corpus, translated and run in the native harness, against
// the same machine code run natively by the 32-bit loader. Integer, control, string
// and recursion kernels must match exactly; the floating-point kernels are printed
// (their model belongs to the x87 and SSE families).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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

