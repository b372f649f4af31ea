// The state regions and frame digests, the start block and the replay file, over test
// guest RAM and files the tests write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/identity.h"
#include "netplay/session.h"
#include "tests/translated/guest_ram.h"

namespace {

uint8_t* Guest(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + address)); }

class Regions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    const StateRegionTable* t = SessionGetRegionTable();
    // Guest RAM is shared by the tests, so both lists of regions go back to zero before each one;
    // the table itself supplies the addresses.
    for (int i = 0; i < t->main_count; ++i) memset(Guest(t->main[i].address), 0, t->main[i].size);
    for (int i = 0; i < t->extra_count; ++i) memset(Guest(t->extra[i].address), 0, t->extra[i].size);
  }
};

TEST_F(Regions, TheTableChecksOnceAndHasTheGivenSizes) {
  const StateRegionTable* t = SessionGetRegionTable();
  EXPECT_EQ(t->main_count, 56);
  EXPECT_EQ(t->extra_count, 4);
  EXPECT_EQ(SessionRegionBytes(t->main, t->main_count), kSessionMainRegionBytes);
  EXPECT_EQ(SessionRegionBytes(t->extra, t->extra_count), kSessionExtraRegionBytes);
  EXPECT_EQ(t->profile_size, 74056u);
  EXPECT_EQ(SessionCheckStateRegions(), 1);
  EXPECT_EQ(SessionCheckStateRegions(), 1);
  EXPECT_STREQ(SessionRegionCheckText(), "");
  EXPECT_NE(SessionProfileBackup(), nullptr);
}

TEST_F(Regions, SlotNames) {
  // The cases sit at the edges of the groups: 55 is the last main region, 56 the first extra and
  // 59 the last. Below 0 the name is "?", while 61 and the unused slots above it, here up to 95,
  // share the name counters.
  const std::pair<int, const char*> cases[] = {{-1, "?"},          {0, "round"},      {1, "fightA"},
                                               {55, "shuffles"},    {56, "pads"},      {59, "pause"},
                                               {60, "seedclock"},   {61, "counters"},  {95, "counters"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(SessionHashName(c.first), c.second) << c.first;
    EXPECT_STREQ(SessionRegionName(c.first), c.second) << c.first;
  }
}

TEST_F(Regions, ValidationNamesTheFirstFault) {
  struct Case {
    std::vector<StateRegion> regions;
    const char* message;  // null: accepted
  };
  // Messages name regions in table order, not address order: late is listed first, and early,
  // which runs from 0x1FFF0 to 0x20010, reaches into it. Touching is allowed, since a ends at
  // 0x10004 where b begins. A null name prints as ? and is refused under the same text as a bad
  // range.
  const Case cases[] = {
      {{{0x10000, 4, "a"}, {0x10004, 4, "b"}}, nullptr},
      {{{0x10000, 8, "a"}, {0x10004, 4, "b"}}, "regions a and b overlap"},
      {{{0x20000, 4, "late"}, {0x1FFF0, 0x20, "early"}}, "regions late and early overlap"},
      {{{0x10000, 0, "empty"}}, "region 0 (empty) is empty or outside 00010000..05000000"},
      {{{0x10000, 4, "a"}, {0xFFFF, 1, "low"}}, "region 1 (low) is empty or outside 00010000..05000000"},
      {{{0x4FFFFFF, 2, "tail"}}, "region 0 (tail) is empty or outside 00010000..05000000"},
      {{{0x4FFFFFF, 1, "last"}}, nullptr},
      {{{0x10000, 4, nullptr}}, "region 0 (?) is empty or outside 00010000..05000000"},
  };
  for (const Case& c : cases) {
    char message[160] = "";
    // The range is 0x10000 up to but not including 0x5000000. One byte at 0x4FFFFFF is the last
    // that fits; two bytes there would end at 0x5000001.
    const int ok = SessionValidateRegions(c.regions.data(), static_cast<int>(c.regions.size()), 0x10000, 0x5000000,
                                          message, sizeof(message));
    if (c.message) {
      EXPECT_EQ(ok, 0) << c.message;
      EXPECT_STREQ(message, c.message);
    } else {
      EXPECT_EQ(ok, 1) << message;
    }
  }
}

TEST_F(Regions, TheFoldStartsAtTheFilesHashBasis) {
  EXPECT_EQ(SessionFoldDigest(nullptr, 0), kNetplayDigestBasis);
  const uint32_t values[2] = {1, 0xFFFFFFFF};
  // Each 32-bit value goes in whole, not byte by byte, so two values take two multiplications. The
  // second is written as 0xFFFFFFFFull because it must be zero-extended to 64 bits.
  uint64_t x = (kNetplayDigestBasis ^ 1) * kFnv64Prime;
  x = (x ^ 0xFFFFFFFFull) * kFnv64Prime;
  EXPECT_EQ(SessionFoldDigest(values, 2), x);
}

TEST_F(Regions, MainSlotsAreZeroOutsideAFightWhileTheOthersFollowTheGuest) {
  const FrameCounters counters = {0x1234, 1000, 55, 3, 77, 0x100000002ull};
  uint32_t menu[kSessionUsedHashes], moved[kSessionUsedHashes], fight[kSessionUsedHashes];
  // Outside a fight the main slots are a plain 0, not the hash of their bytes; fightA is given
  // content to show that it has no effect there.
  Guest(0x855C10)[5] = 9;  // fightA
  SessionHashFrame(false, &counters, menu);
  for (int i = 0; i < kSessionMainRegions; ++i) EXPECT_EQ(menu[i], 0u) << i;
  const uint8_t zeros[336] = {};
  EXPECT_EQ(menu[56], NetplayFnv1a32(kFnv32Basis, zeros, 336));
  Guest(0xA94A70)[100] = 1;  // pads
  SessionHashFrame(false, &counters, moved);
  EXPECT_NE(moved[56], menu[56]);
  for (int i = 57; i < kSessionUsedHashes; ++i) EXPECT_EQ(moved[i], menu[i]) << i;

  SessionHashFrame(true, &counters, fight);
  std::vector<uint8_t> fight_a(Guest(0x855C10), Guest(0x855C10) + 32000);
  EXPECT_EQ(fight[1], NetplayFnv1a32(kFnv32Basis, fight_a.data(), fight_a.size()));
  uint32_t own[kSessionMainRegions];
  // The second argument is the room in the output: 96 yields all 56 hashes, 3 stops after three.
  EXPECT_EQ(SessionHashMainRegions(own, 96), 56);
  EXPECT_EQ(0, memcmp(own, fight, sizeof(own)));
  EXPECT_EQ(SessionHashMainRegions(own, 3), 3);

  // The fields are hashed in little-endian order without padding: 0x1234, 1000 = 0x03E8 and 55,
  // four bytes each.
  const uint8_t seedclock[12] = {0x34, 0x12, 0, 0, 0xE8, 0x03, 0, 0, 55, 0, 0, 0};
  EXPECT_EQ(fight[60], NetplayFnv1a32(kFnv32Basis, seedclock, 12));
  // 3 and 77 as words, then the 64-bit 0x100000002 with its low word 2 ahead of its high word 1.
  const uint8_t count_bytes[16] = {3, 0, 0, 0, 77, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(fight[61], NetplayFnv1a32(kFnv32Basis, count_bytes, 16));
}

TEST_F(Regions, ACopyAppliesOnlyAtItsOwnSize) {
  Guest(0x8783C8)[0] = 3;    // round, the first region
  Guest(0xE0CBA0)[143] = 7;  // shuffles, the last
  uint8_t* copy = nullptr;
  uint32_t size = 0;
  // The copy holds the regions back to back in table order. round takes one byte, so byte 0 is
  // round and byte 1 already belongs to fightA; the last byte is byte 143 of shuffles.
  ASSERT_EQ(SessionCopyMainRegions(&copy, &size), 1);
  ASSERT_EQ(size, kSessionMainRegionBytes);
  EXPECT_EQ(copy[0], 3);
  EXPECT_EQ(copy[size - 1], 7);
  std::vector<uint8_t> kept(copy, copy + size);
  Guest(0x8783C8)[0] = 0;
  Guest(0xE0CBA0)[143] = 0;
  kept[1] = 0xEE;  // first byte of fightA
  // A size one byte short or a null source is refused with the guest left as it was; a partial
  // restore would mix two states.
  EXPECT_EQ(SessionApplyMainRegions(kept.data(), size - 1), 0);
  EXPECT_EQ(SessionApplyMainRegions(nullptr, size), 0);
  EXPECT_EQ(Guest(0x8783C8)[0], 0);
  EXPECT_EQ(SessionApplyMainRegions(kept.data(), size), 1);
  EXPECT_EQ(Guest(0x8783C8)[0], 3);
  EXPECT_EQ(Guest(0x855C10)[0], 0xEE);
  EXPECT_EQ(Guest(0xE0CBA0)[143], 7);
}

// ---- Start block and replay file.

StartParams MakeStart(uint32_t profile_length, uint32_t region_bytes) {
  StartParams s = {};
  s.seed = 0xA1B2C3D4;
  s.tick_base = 1000;
  s.counter_base = 0x100000000ull;
  s.filetime_base = 134116992000000000ull;
  s.audio_clock_base = 0x0102030405060708ull;
  s.profile_length = profile_length;
  // Heap buffers that the caller has to release through SessionFreeStartParams, or ReplayFree when
  // the record is part of a replay.
  s.profile = static_cast<uint8_t*>(malloc(profile_length));
  for (uint32_t i = 0; i < profile_length; ++i) s.profile[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t i = 0; i < kSessionLayoutSize; ++i) s.layout[i] = static_cast<uint8_t>(0xF0 + i);
  s.layout_byte = 0x5C;
  s.region_bytes = region_bytes;
  s.regions = static_cast<uint8_t*>(malloc(region_bytes));
  for (uint32_t i = 0; i < region_bytes; ++i) s.regions[i] = static_cast<uint8_t>(i * 13 + 1);
  return s;
}

TEST(StartBlock, RoundTripsFieldByFieldAtTheGivenOffsets) {
  StartParams s = MakeStart(kSessionProfileSize, kSessionMainRegionBytes);
  // 65 fixed bytes plus both payloads: 65 + 74056 + 84273 = 158394. The fixed part is the magic
  // (8), seed and tick base (4 each), three 64-bit bases (24), the profile length (4), the layout
  // (16), its extra byte (1) and the region count (4).
  const uint32_t size = ReplayStartBlockSize(kSessionProfileSize, kSessionMainRegionBytes);
  EXPECT_EQ(size, 158394u);
  std::vector<uint8_t> block(size);
  EXPECT_EQ(ReplayWriteStartBlock(&s, nullptr, size), 0u);
  EXPECT_EQ(ReplayWriteStartBlock(&s, block.data(), size - 1), 0u);
  ASSERT_EQ(ReplayWriteStartBlock(&s, block.data(), size), size);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "QRVNPRM1");
  EXPECT_EQ(block[8], 0xD4);
  EXPECT_EQ(block[11], 0xA1);
  EXPECT_EQ(block[16 + 4], 1);  // counter base 2^32
  EXPECT_EQ(block[32], 0x08);
  EXPECT_EQ(block[40] | block[41] << 8 | block[42] << 16, 74056);
  EXPECT_EQ(block[44 + 1], 7);
  EXPECT_EQ(block[44 + 74056], 0xF0);
  EXPECT_EQ(block[60 + 74056], 0x5C);
  EXPECT_EQ(block[61 + 74056] | block[62 + 74056] << 8 | block[63 + 74056] << 16, 84273);
  EXPECT_EQ(block[65 + 74056], 1);

  StartParams back = {};
  // The reader gets the expected sizes from its caller and compares them with the lengths in the
  // block, so a block for other sizes is refused.
  ASSERT_EQ(ReplayReadStartBlock(&back, block.data(), size, kSessionProfileSize, kSessionMainRegionBytes), 1);
  EXPECT_EQ(back.seed, s.seed);
  EXPECT_EQ(back.tick_base, s.tick_base);
  EXPECT_EQ(back.counter_base, s.counter_base);
  EXPECT_EQ(back.filetime_base, s.filetime_base);
  EXPECT_EQ(back.audio_clock_base, s.audio_clock_base);
  EXPECT_EQ(0, memcmp(back.profile, s.profile, s.profile_length));
  EXPECT_EQ(0, memcmp(back.layout, s.layout, 16));
  EXPECT_EQ(back.layout_byte, s.layout_byte);
  EXPECT_EQ(0, memcmp(back.regions, s.regions, s.region_bytes));

  struct Bad {
    const char* what;
    size_t offset;
  };
  for (const Bad& b : {Bad{"magic", 7}, Bad{"profile length", 40}, Bad{"region count", 61 + 74056}}) {
    std::vector<uint8_t> broken = block;
    // Flipping one bit gives the magic a wrong last character, or makes the profile length 74057
    // or the region count 84272.
    broken[b.offset] ^= 1;
    EXPECT_EQ(ReplayReadStartBlock(&back, broken.data(), size, kSessionProfileSize, kSessionMainRegionBytes), 0)
        << b.what;
  }
  EXPECT_EQ(ReplayReadStartBlock(&back, block.data(), size - 1, kSessionProfileSize, kSessionMainRegionBytes), 0);
  EXPECT_EQ(ReplayReadStartBlock(&back, nullptr, size, kSessionProfileSize, kSessionMainRegionBytes), 0);
  EXPECT_EQ(back.seed, s.seed);  // a refused block leaves the record as it was
  SessionFreeStartParams(&back);
  SessionFreeStartParams(&s);
  EXPECT_EQ(s.profile, nullptr);
  EXPECT_EQ(s.region_bytes, 0u);
}

// Small sizes keep the files small; the readers take L and R from the caller.
constexpr uint32_t kL = 20;
constexpr uint32_t kR = 30;
// 62 hashes a frame: 56 main regions, 4 extra ones, seedclock and counters.
constexpr uint32_t kH = 62;

ReplayFile MakeReplay(uint32_t frames) {
  ReplayFile r = {};
  r.build_id = 0xB11D;
  r.role = 1;
  r.battle = 1;
  r.start = MakeStart(kL, kR);
  r.hashes_per_frame = kH;
  r.frame_count = frames;
  // Two pads per frame, interleaved: port 0 of frame f at 2 * f, port 1 right after it.
  r.pads = static_cast<XboxPadState*>(calloc(2 * frames, sizeof(XboxPadState)));
  r.digests = static_cast<uint64_t*>(calloc(frames, sizeof(uint64_t)));
  r.hashes = static_cast<uint32_t*>(calloc(static_cast<size_t>(frames) * kH, sizeof(uint32_t)));
  for (uint32_t f = 0; f < frames; ++f) {
    r.pads[2 * f].buttons = static_cast<uint16_t>(f);
    r.pads[2 * f].analog[7] = static_cast<uint8_t>(f * 3);
    r.pads[2 * f + 1].lx = static_cast<int16_t>(-static_cast<int>(f));
    r.pads[2 * f + 1].ry = 0x7FFF;
    // Frame number in the low bits and f % 16 in the top four, so both ends of the stored digest
    // are tested: frame 1 gives 0x1000000000000001.
    r.digests[f] = 0x1000000000000000ull * (f % 16) + f;
    // h stays below 1000, so no two hashes in a replay are equal: frame 1 holds 1000 to 1061.
    for (uint32_t h = 0; h < kH; ++h) r.hashes[f * kH + h] = f * 1000 + h;
  }
  return r;
}

std::vector<uint8_t> Serialise(const ReplayFile& r) {
  FILE* f = tmpfile();
  EXPECT_EQ(ReplayWriteFile(f, &r), 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(ftell(f)));
  rewind(f);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
  return bytes;
}

const char* Load(const std::vector<uint8_t>& bytes, ReplayFile* out) {
  FILE* f = tmpfile();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  // Null means success; otherwise this is the text of the reason, which is still used after the
  // file is closed.
  const char* reason = ReplayReadFile(f, out, kL, kR, kH);
  fclose(f);
  return reason;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ReplayFileFormat, WritesTheLayoutAndReadsItBack) {
  ReplayFile r = MakeReplay(3);
  const std::vector<uint8_t> bytes = Serialise(r);
  const uint32_t s = ReplayStartBlockSize(kL, kR);
  // With kL and kR the start block is 65 + 20 + 30 = 115 bytes. The 36 others are the 28-byte
  // header before it and the hash and frame counts after it. A frame takes two 18-byte pads, an
  // 8-byte digest and 62 * 4 bytes of hashes, 292 in all, so the file is 36 + 115 + 876 = 1027
  // bytes.
  ASSERT_EQ(bytes.size(), 36 + s + 3 * (44 + 4 * kH));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QRVNREP1");
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 0xB11D);
  EXPECT_EQ(bytes[16], 1);
  EXPECT_EQ(bytes[20], 1);
  EXPECT_EQ(bytes[24], s);
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 36), "QRVNPRM1");
  EXPECT_EQ(bytes[28 + s], kH);
  EXPECT_EQ(bytes[32 + s], 3);
  // Frame 1 is checked because frame 0 is mostly zeros. It starts at 36 + 115 + 292 = 443.
  const size_t second = 36 + s + 292;
  EXPECT_EQ(bytes[second], 1);                  // port 0 buttons of frame 1
  // Within a pad the buttons take bytes 0 and 1, the analog values 2 to 9 and the sticks 10 to 17;
  // analog[7] is thus byte 9, holding 1 * 3.
  EXPECT_EQ(bytes[second + 9], 3);              // its right trigger
  EXPECT_EQ(bytes[second + 18 + 10], 0xFF);     // port 1 LX = -1, low byte
  EXPECT_EQ(bytes[second + 18 + 17], 0x7F);     // port 1 RY high byte
  EXPECT_EQ(bytes[second + 36], 1);             // digest, least significant first
  EXPECT_EQ(bytes[second + 43], 0x10);
  EXPECT_EQ(bytes[second + 44], 1000 & 0xFF);   // first hash

  ReplayFile back = {};
  std::vector<uint8_t> with_tail = bytes;
  with_tail.push_back(0xAB);  // bytes after the last entry are ignored
  ASSERT_EQ(Load(with_tail, &back), nullptr);
  EXPECT_EQ(back.build_id, 0xB11Du);
  EXPECT_EQ(back.role, 1u);
  EXPECT_EQ(back.battle, 1u);
  EXPECT_EQ(back.frame_count, 3u);
  EXPECT_EQ(back.hashes_per_frame, kH);
  EXPECT_EQ(back.start.seed, r.start.seed);
  EXPECT_EQ(0, memcmp(back.pads, r.pads, 6 * sizeof(XboxPadState)));
  EXPECT_EQ(0, memcmp(back.digests, r.digests, 3 * 8));
  EXPECT_EQ(0, memcmp(back.hashes, r.hashes, 3 * kH * 4));
  ReplayFree(&back);
  ReplayFree(&r);
}

TEST(ReplayFileFormat, ReasonsInOrder) {
  ReplayFile r = MakeReplay(2);
  const std::vector<uint8_t> good = Serialise(r);
  ReplayFree(&r);
  const uint32_t s = ReplayStartBlockSize(kL, kR);
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto with32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    Put32(b, at, v);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> bad_magic = good;
  bad_magic[7] = '2';
  // Both fields are wrong here; the magic must be reported, since the version means nothing in a
  // foreign file.
  std::vector<uint8_t> bad_magic_and_version = with32(8, 2);
  bad_magic_and_version[0] = 'X';
  // Each cut leaves a field, the block or an entry incomplete: 24 bytes stop before the block
  // size, 28 + s before the hash count and 32 + s before the frame count. Zero frames and 216,001
  // share one reason. The last case claims three frames with entries for two, so reading runs out.
  const std::vector<Case> cases = {
      {"empty", {}, "replay file is truncated"},
      {"23 bytes", cut(23), "replay file is truncated"},
      {"magic", bad_magic, "not a QRVNE replay file"},
      {"magic before version", bad_magic_and_version, "not a QRVNE replay file"},
      {"version", with32(8, 2), "unsupported replay version"},
      {"no block size", cut(24), "replay file is truncated"},
      {"block size", with32(24, s + 1), "replay was recorded with different state regions"},
      {"short block", cut(28 + s - 1), "replay file is truncated"},
      {"stored profile length", with32(28 + 40, kL + 1), "replay start parameters are damaged"},
      {"only header and block", cut(28 + s), "replay file is truncated"},
      {"no frame count", cut(32 + s), "replay file is truncated"},
      {"hash count", with32(28 + s, kH - 1), "replay was recorded with different state regions"},
      {"zero frames", with32(32 + s, 0), "replay has no frames"},
      {"216,001 frames", with32(32 + s, 216001), "replay has no frames"},
      {"short entry", cut(good.size() - 1), "replay file is truncated"},
      {"a frame too many", with32(32 + s, 3), "replay file is truncated"},
  };
  for (const Case& c : cases) {
    ReplayFile out = MakeReplay(1);  // a failed read leaves the target empty
    const char* reason = Load(c.bytes, &out);
    EXPECT_STREQ(reason ? reason : "(loaded)", c.reason) << c.what;
    EXPECT_EQ(out.frame_count, 0u) << c.what;
    EXPECT_EQ(out.pads, nullptr) << c.what;
    EXPECT_EQ(out.start.profile, nullptr) << c.what;
  }
  ReplayFile out = {};
  EXPECT_STREQ(ReplayReadFile(nullptr, &out, kL, kR, kH), "cannot open the replay file");
}

TEST(ReplayFileFormat, TheLongestReplayLoads) {
  ReplayFile r = MakeReplay(kReplayMaxFrames);
  FILE* f = tmpfile();
  ASSERT_EQ(ReplayWriteFile(f, &r), 1);
  rewind(f);
  ReplayFile back = {};
  ASSERT_EQ(ReplayReadFile(f, &back, kL, kR, kH), nullptr);
  EXPECT_EQ(back.frame_count, kReplayMaxFrames);
  // The last digest and hash lie at the very end of their arrays, so a buffer or loop that came up
  // short shows here.
  EXPECT_EQ(back.digests[kReplayMaxFrames - 1], r.digests[kReplayMaxFrames - 1]);
  EXPECT_EQ(back.hashes[static_cast<size_t>(kReplayMaxFrames) * kH - 1], r.hashes[static_cast<size_t>(kReplayMaxFrames) * kH - 1]);
  fclose(f);
  ReplayFree(&back);
  ReplayFree(&r);
}

}  // namespace
