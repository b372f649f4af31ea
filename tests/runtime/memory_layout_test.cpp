// The guest address space built in this process: base candidates, the loaded
// image, the fake processor page, device windows, mirrors and their aliasing.
#include <windows.h>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/xbe_fixture.h"

void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

uint64_t Base() { return reinterpret_cast<uint64_t>(xbox_GetGuestBase()); }

MEMORY_BASIC_INFORMATION Query(uint64_t host) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(host), &info, sizeof(info));
  return info;
}

// Shutdown keeps the device windows reserved (the process ends right after); a test
// that builds the space again releases them first.
void ReleaseWindows(uint64_t base) {
  const uint32_t reserved[] = {0xFD000000, 0xF0000000, 0xFE800000, 0xFE000000, 0xFE880000, 0xE8000000, 0xFFFF0000};
  for (uint32_t guest : reserved) VirtualFree(reinterpret_cast<void*>(base + guest), 0, MEM_RELEASE);
}

// Each mirror that exists shows the same bytes as RAM, both ways, over the part of
// RAM it maps.
void ExpectMirrorsAlias() {
  for (int k = 1; k <= 28; ++k) {
    if (!xbox_GetMirrorView(k)) continue;
    const uint32_t mirror = static_cast<uint32_t>(k) * 0x8000000u;
    xbox_WriteGuest32(mirror + 0x2000, 0x1000u + k);
    EXPECT_EQ(xbox_ReadGuest32(0x2000), 0x1000u + k) << k;
    xbox_WriteGuest32(0x3000, 0x2000u + k);
    EXPECT_EQ(xbox_ReadGuest32(mirror + 0x3000), 0x2000u + k) << k;
  }
}

// Under Wine some mirror ranges already hold host memory; the count line must add
// up and every view that exists must be where it belongs.
int CountMirrors() {
  int mapped = 0;
  for (int k = 1; k <= 28; ++k) {
    if (!xbox_GetMirrorView(k)) continue;
    EXPECT_EQ(reinterpret_cast<uint64_t>(xbox_GetMirrorView(k)), Base() + k * 0x8000000ull) << k;
    ++mapped;
  }
  return mapped;
}

}  // namespace

// Runs first: with the first candidate taken, the base moves to the next multiple
// of 128 MB; a host allocation inside mirror 3 leaves a partial view.
TEST(MemoryLayout, TakesTheNextCandidateAndMakesPartialMirrors) {
  void* blocker = VirtualAlloc(reinterpret_cast<void*>(0x10000000), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(blocker, reinterpret_cast<void*>(0x10000000));
  // Mirror 3 of base 0x20000000 starts at 0x38000000; occupy the last 128 KB of its range.
  void* inside = VirtualAlloc(reinterpret_cast<void*>(0x38000000 + 0x7FE0000), 0x20000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(inside, nullptr);
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  testing::internal::CaptureStderr();
  ASSERT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 1);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Base(), 0x20000000u);
  EXPECT_EQ(g_guest_base, 0x20000000u);
  EXPECT_NE(out.find("  Mirror 3: partial at 0000000038000000 (127 of 128 MB; full view gave error"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  RAM mirror: "), std::string::npos) << out;
  EXPECT_EQ(out.find("does not alias"), std::string::npos) << out;
  ExpectMirrorsAlias();
  // The partial view aliases RAM too.
  xbox_WriteGuest32(0x123458, 0xCAFEF00D);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0x38000000 + 0x123458), 0xCAFEF00Du);
  xbox_WriteGuest32(0x123458, 0);
  xbox_MemoryLayoutShutdown();
  EXPECT_EQ(xbox_GetRamSize(), 0u);
  EXPECT_EQ(xbox_GetMirrorView(3), nullptr);
  ReleaseWindows(0x20000000);
  VirtualFree(inside, 0, MEM_RELEASE);
  VirtualFree(blocker, 0, MEM_RELEASE);
}

TEST(MemoryLayout, BuildsTheGuestSpace) {
  xbe::Image image = fixture::SmallImage();
  const std::vector<uint8_t> xbe = fixture::Bytes(image);
  testing::internal::CaptureStderr();
  ASSERT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Base() % 0x8000000, 0u);
  EXPECT_EQ(g_esp, 0x010BFFF0u);
  EXPECT_EQ(xbox_GetRamSize(), 0x8000000u);
  EXPECT_EQ(xbox_GetRamView(), xbox_GetGuestBase());
  EXPECT_NE(xbox_GetRamMapping(), nullptr);

  // Header and sections.
  EXPECT_EQ(xbox_ReadGuest32(0x10000), 0x48454258u);
  EXPECT_EQ(xbox_ReadGuest32(0x11000), 0xC3E58955u);
  EXPECT_EQ(xbox_ReadGuest32(0x11004), 0u);  // BSS
  EXPECT_EQ(xbox_ReadGuest32(0x400000), 0xABABABABu);
  EXPECT_EQ(xbox_ReadGuest32(0x400008), 0u);  // raw beyond the virtual size is not copied

  // The fake processor control page and the thread record.
  struct Word {
    uint32_t guest;
    uint32_t value;
  };
  const Word words[] = {{0x0107E000, 0xFFFFFFFF}, {0x0107E004, 0x010BFFF0}, {0x0107E008, 0x01080000},
                        {0x0107E018, 0x0107E000}, {0x0107E01C, 0x0107E000}, {0x0107E020, 0x0107C000},
                        {0x0107E028, 0x01070000}, {0x01070028, 0x01074000}, {0x0107E024, 0}};
  for (const Word& w : words) EXPECT_EQ(xbox_ReadGuest32(w.guest), w.value) << std::hex << w.guest;

  // Device windows reserved without access; the unused ranges too.
  const uint32_t reserved[] = {0xFD000000, 0xF0000000, 0xFE800000, 0xFE000000, 0xFE880000, 0xE8000000, 0xFFFF0000};
  for (uint32_t guest : reserved) {
    const MEMORY_BASIC_INFORMATION info = Query(Base() + guest);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE)) << std::hex << guest;
  }

  // The mirrors that could be placed alias RAM both ways; view 16 is always there.
  const int mapped = CountMirrors();
  EXPECT_GE(mapped, 20);
  ASSERT_NE(xbox_GetMirrorView(16), nullptr);
  EXPECT_EQ(out.find("does not alias"), std::string::npos) << out;
  ExpectMirrorsAlias();
  // Guest 0x80010000 reads the executable's header through mirror 16; the kernel page could not be placed.
  EXPECT_EQ(xbox_ReadGuest32(0x80010000), 0x48454258u);
  EXPECT_NE(out.find("  WARNING: could not map Xbox kernel VA 0x80010000\n"), std::string::npos) << out;

  // Translated code's rule reaches the same bytes as the base offset.
  xbox_WriteGuest32(0x5000, 0x600DF00D);
  const uint32_t through_window = static_cast<uint32_t>(Base()) + 0x5000;
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(xbox_GuestToHost(through_window)), 0x600DF00Du);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(xbox_GuestToHost(0x5000)), 0x600DF00Du);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(xbox_GuestToHost(0x88005000)), 0x600DF00Du);
  // An access that crosses the end of the base view continues in mirror 1.
  xbox_WriteGuest32(0, 0x44332211);
  xbox_WriteGuest16(0x07FFFFFE, 0x6655);
  EXPECT_EQ(xbox_ReadGuest32(0x07FFFFFE), 0x22116655u);
  xbox_WriteGuest32(0, 0);

  // A second init refuses and changes nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 0);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "xbox_MemoryLayoutInit: already initialized\n");
  EXPECT_EQ(xbox_ReadGuest32(0x11000), 0xC3E58955u);
}
