// SHA-1, HMAC-SHA1 and RC4 against published vectors, through the exports and on
// contexts in guest memory.
#include "kernel/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/bridges.h"
#include "tests/kernel/fake_runtime.h"

namespace {

// Guest addresses 1 MB apart. The longest message, a million bytes at kData, ends at 0x2F4240 and
// so stays below kData2.
constexpr uint32_t kContext = 0x00100000u;
constexpr uint32_t kData = 0x00200000u;
constexpr uint32_t kData2 = 0x00300000u;
constexpr uint32_t kKey = 0x00400000u;
constexpr uint32_t kDigest = 0x00500000u;

class Crypto : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

void Put(uint32_t guest, const std::vector<uint8_t>& bytes) {
  // The data pointer of an empty vector may be null, which memcpy does not allow even for a length
  // of 0.
  if (!bytes.empty()) std::memcpy(xbox_GuestPtr(guest), bytes.data(), bytes.size());
}
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> Repeat(uint8_t value, size_t n) { return std::vector<uint8_t>(n, value); }
std::vector<uint8_t> Get(uint32_t guest, size_t n) {
  const uint8_t* p = xbox_GuestPtr(guest);
  return {p, p + n};
}
// Writes the high half of each byte first and in lower case, the form the expected digests are
// written in.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// SHA-1 of data fed to XcSHAUpdate in pieces of the given sizes (the rest in one).
std::string ShaInPieces(const std::vector<uint8_t>& data, const std::vector<uint32_t>& pieces) {
  // The pieces must not add up to more than the data, or the length of the rest would wrap.
  Put(kData, data);
  fake::CallBridge(XcSHAInit, {kContext});
  uint32_t at = 0;
  for (uint32_t n : pieces) {
    fake::CallBridge(XcSHAUpdate, {kContext, kData + at, n});
    at += n;
  }
  // Skipped when nothing is left, so an empty message goes from init straight to final with no
  // update at all.
  if (at < data.size()) fake::CallBridge(XcSHAUpdate, {kContext, kData + at, static_cast<uint32_t>(data.size() - at)});
  fake::CallBridge(XcSHAFinal, {kContext, kDigest});
  return Hex(Get(kDigest, SHA1_DIGEST_BYTES));
}

TEST_F(Crypto, Sha1PublishedVectors) {
  struct Case {
    std::vector<uint8_t> data;
    const char* digest;
  };
  // The lengths matter as much as the text. The 56-byte message leaves no room for the 0x80 byte
  // and the 8-byte length in its 64-byte block, so the padding spills into a second one. The empty
  // message is padding alone, and the million bytes run through many blocks in a single update.
  const Case cases[] = {
      {Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Repeat('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShaInPieces(c.data, {}), c.digest) << c.data.size();
}

// Pieces that split blocks anywhere give the digest of one update.
TEST_F(Crypto, Sha1PiecesMatchOneUpdate) {
  std::vector<uint8_t> data(300);
  // Since 7 is odd, the byte values repeat only after 256 steps, so blocks taken in the wrong
  // order or from the wrong place change the digest.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 + 3);
  const std::vector<uint8_t> first64(data.begin(), data.begin() + 64);
  // The second piece completes the block exactly: 10 + 54 is 64, leaving nothing buffered.
  EXPECT_EQ(ShaInPieces(first64, {10, 54}), ShaInPieces(first64, {}));
  const std::string whole = ShaInPieces(data, {});
  // These cover a buffer filled up to its edge, one filled in several steps, whole blocks with
  // nothing buffered, and empty updates in the middle. What remains of the 300 bytes always
  // follows as one last piece, which may have to finish a partly filled block before it goes on
  // with whole ones.
  const std::vector<std::vector<uint32_t>> splits = {{1, 63, 64}, {55, 1, 8}, {63}, {64, 64, 64}, {0, 100, 0, 7}};
  for (const auto& split : splits) EXPECT_EQ(ShaInPieces(data, split), whole);
}

TEST_F(Crypto, Sha1ContextLayoutInGuestMemory) {
  Put(kData, Bytes("abc"));
  // A marker value; it must still be there after the calls, which shows that the register was left
  // alone.
  g_eax = 0x5150;
  fake::CallBridge(XcSHAInit, {kContext});
  // The five starting values of SHA-1 as little-endian words: the first four bytes are 0x67452301.
  const std::vector<uint8_t> initial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                                        0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0xF0, 0xE1, 0xD2, 0xC3};
  EXPECT_EQ(Get(kContext, 20), initial);
  fake::CallBridge(XcSHAUpdate, {kContext, kData, 3});
  EXPECT_EQ(g_eax, 0x5150u);  // the SHA exports give no answer
  // The length is kept in bits, so 3 bytes count as 24. Its low word lies at offset 20, the high
  // word at 24, and the buffered bytes start at 28.
  EXPECT_EQ(xbox_ReadGuest32(kContext + 20), 24u);
  EXPECT_EQ(xbox_ReadGuest32(kContext + 24), 0u);
  EXPECT_EQ(Get(kContext + 28, 3), Bytes("abc"));
  EXPECT_EQ(Get(kContext, 20), initial);  // no full block yet

  // The bit count carries into its high half.
  xbox_WriteGuest32(kContext + 20, 0xFFFFFFF8u);
  fake::CallBridge(XcSHAUpdate, {kContext, kData, 1});
  EXPECT_EQ(xbox_ReadGuest32(kContext + 20), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kContext + 24), 1u);
}

TEST_F(Crypto, Sha1FinalLeavesTheContextAndWritesChainingValuesBigEndian) {
  Put(kData, Bytes("abc"));
  fake::CallBridge(XcSHAInit, {kContext});
  fake::CallBridge(XcSHAUpdate, {kContext, kData, 3});
  fake::CallBridge(XcSHAFinal, {kContext, kDigest});
  const std::vector<uint8_t> digest = Get(kDigest, 20);
  // The context holds the chaining values as words in the machine's own byte order, while the
  // digest starts each one with its top byte. Checking the first and the last byte of each word is
  // enough to tell the two orders apart.
  for (int k = 0; k < 5; ++k) {
    const uint32_t h = xbox_ReadGuest32(kContext + 4 * k);
    EXPECT_EQ(digest[4 * k], h >> 24);
    EXPECT_EQ(digest[4 * k + 3], h & 0xFF);
  }
  // The 3 data bytes, the 0x80 byte, 52 zeros and the 8-byte length make 64 bytes, or 512 bits.
  // The padding is counted like data, so a context has to go through XcSHAInit before it is used
  // for another message.
  EXPECT_EQ(xbox_ReadGuest32(kContext + 20), 512u);  // padded to one block, not reset
}

TEST_F(Crypto, NullPointersAndZeroLengthsDoNothing) {
  fake::CallBridge(XcSHAInit, {kContext});
  const std::vector<uint8_t> before = Get(kContext, SHA1_CONTEXT_SIZE);
  fake::CallBridge(XcSHAUpdate, {kContext, 0, 10});
  fake::CallBridge(XcSHAUpdate, {kContext, kData, 0});
  // Without a place for the digest the final step must not even pad, since padding would change
  // the buffer and the count compared below.
  fake::CallBridge(XcSHAFinal, {kContext, 0});
  fake::CallBridge(XcSHAInit, {0});
  EXPECT_EQ(Get(kContext, SHA1_CONTEXT_SIZE), before);
}

// The message is handed over as two spans at separate guest addresses, so code that reads on past
// the end of the first one gives a wrong digest. A split of 0 leaves the first span empty.
std::string Hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, size_t split) {
  Put(kKey, key);
  Put(kData, std::vector<uint8_t>(data.begin(), data.begin() + split));
  Put(kData2, std::vector<uint8_t>(data.begin() + split, data.end()));
  fake::CallBridge(XcHMAC, {kKey, static_cast<uint32_t>(key.size()), kData, static_cast<uint32_t>(split), kData2,
                            static_cast<uint32_t>(data.size() - split), kDigest});
  return Hex(Get(kDigest, 20));
}

TEST_F(Crypto, HmacRfc2202Vectors) {
  std::vector<uint8_t> counting;
  for (uint8_t b = 1; b <= 25; ++b) counting.push_back(b);
  struct Case {
    std::vector<uint8_t> key, data;
    const char* digest;
  };
  // The 80-byte keys are longer than a SHA-1 block and have to be hashed before use, while the
  // shorter ones are filled up with zeros. The truncation message is checked against the full 20
  // bytes, as the export has no shorter output.
  const Case cases[] = {
      {Repeat(0x0B, 20), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat(0xAA, 20), Repeat(0xDD, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting, Repeat(0xCD, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat(0x0C, 20), Bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat(0xAA, 80), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat(0xAA, 80), Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {{}, {}, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},  // an empty key is a key
  };
  // Running each vector twice proves that the result depends only on the joined data and not on
  // where it is divided.
  for (const Case& c : cases) {
    EXPECT_EQ(Hmac(c.key, c.data, 0), c.digest);
    EXPECT_EQ(Hmac(c.key, c.data, c.data.size() / 2), c.digest);  // data 1 then data 2
  }
}

TEST_F(Crypto, HmacLongKeyEqualsItsDigestAsKey) {
  std::vector<uint8_t> key(100);
  for (size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(k);
  Put(kData, key);
  fake::CallBridge(XcSHAInit, {kContext});
  fake::CallBridge(XcSHAUpdate, {kContext, kData, 100});
  fake::CallBridge(XcSHAFinal, {kContext, kDigest});
  // Copied out at once because Hmac writes its own result to kDigest.
  const std::vector<uint8_t> hashed = Get(kDigest, 20);
  // A 100-byte key exceeds the 64-byte block, so HMAC replaces it by its 20-byte SHA-1. Passing
  // that digest as the key must therefore give the same result.
  EXPECT_EQ(Hmac(key, Bytes("message"), 3), Hmac(hashed, Bytes("message"), 3));
}

TEST_F(Crypto, HmacWithoutKeyOrDigestDoesNothing) {
  Put(kDigest, Repeat(0x77, 20));
  // A null key pointer with length 4 is refused and the filler stays. This differs from the empty
  // key among the vectors, where the pointer is valid and only the length is 0.
  fake::CallBridge(XcHMAC, {0, 4, kData, 4, 0, 0, kDigest});
  EXPECT_EQ(Get(kDigest, 20), Repeat(0x77, 20));
}

constexpr uint32_t kRc4State = 0x00600000u;

// Works in place: the data at kData is overwritten with the result. The key is set up once, and
// the pieces then share one key stream, each carrying on where the previous one stopped.
std::string Rc4(const std::string& key, const std::vector<uint8_t>& data, const std::vector<uint32_t>& pieces) {
  Put(kKey, Bytes(key));
  Put(kData, data);
  fake::CallBridge(XcRC4Key, {kRc4State, static_cast<uint32_t>(key.size()), kKey});
  uint32_t at = 0;
  for (uint32_t n : pieces) {
    fake::CallBridge(XcRC4Crypt, {kRc4State, n, kData + at});
    at += n;
  }
  // Takes what the pieces left over, which is the whole message when the list is empty.
  fake::CallBridge(XcRC4Crypt, {kRc4State, static_cast<uint32_t>(data.size() - at), kData + at});
  return Hex(Get(kData, data.size()));
}

TEST_F(Crypto, Rc4PublishedVectors) {
  EXPECT_EQ(Rc4("Key", Bytes("Plaintext"), {}), "bbf316e8d940af0ad3");
  EXPECT_EQ(Rc4("Wiki", Bytes("pedia"), {}), "1021bf0420");
  EXPECT_EQ(Rc4("Secret", Bytes("Attack at dawn"), {}), "4543cb48deea40ac797757fb1333");
  // RFC 6229, 40-bit key 0102030405: the first 16 bytes of key stream.
  Put(kKey, {1, 2, 3, 4, 5});
  // RC4 XORs the key stream into the data, so zeros come out as the key stream itself.
  Put(kData, Repeat(0, 16));
  fake::CallBridge(XcRC4Key, {kRc4State, 5, kKey});
  fake::CallBridge(XcRC4Crypt, {kRc4State, 16, kData});
  EXPECT_EQ(Hex(Get(kData, 16)), "b2396305f03dc027ccc3524a0a1118a8");
}

TEST_F(Crypto, Rc4StateLayoutPiecesAndRoundTrip) {
  const std::vector<uint8_t> text = Bytes("twelve bytes");
  // Whichever call runs last, kData holds the full cipher text and the state has advanced by
  // twelve bytes, so the checks below do not depend on the order in which the two arguments are
  // evaluated.
  EXPECT_EQ(Rc4("Secret", text, {5}), Rc4("Secret", text, {}));
  EXPECT_EQ(xbox_ReadGuest8(kRc4State + 256), 12u);  // i after twelve bytes
  const std::vector<uint8_t> cipher = Get(kData, 12);
  // The 6 bytes of "Secret" are still at kKey. Setting the key again takes both indexes, kept
  // behind the 256-byte table, back to 0; without that the second pass would use later key stream
  // and not restore the text.
  fake::CallBridge(XcRC4Key, {kRc4State, 6, kKey});
  EXPECT_EQ(xbox_ReadGuest8(kRc4State + 256), 0u);
  EXPECT_EQ(xbox_ReadGuest8(kRc4State + 257), 0u);
  fake::CallBridge(XcRC4Crypt, {kRc4State, 12, kData});
  EXPECT_EQ(Get(kData, 12), text);
}

TEST_F(Crypto, Rc4EmptyKeyLeavesTheStateAlone) {
  // Filling the state with one value shows any write. The key setup takes key bytes modulo the key
  // length, so a length of 0 must be turned away before the table is touched.
  Put(kRc4State, Repeat(0x42, RC4_STATE_SIZE));
  fake::CallBridge(XcRC4Key, {kRc4State, 0, kKey});
  EXPECT_EQ(Get(kRc4State, RC4_STATE_SIZE), Repeat(0x42, RC4_STATE_SIZE));
}

// Each bridge with one pointer it may not follow: nothing is read through the others,
// nothing is written, and g_eax keeps its value.
TEST_F(Crypto, RefusedSpansDoNothing) {
  constexpr uint32_t kUnmapped = 0xE8000000u;
  constexpr uint32_t kViewEnd = 0x07FFFFF0u;  // 16 bytes before the base view ends
  // Adding 0x30000 passes 2^32 and ends at 0x0002F000, a low address that looks valid. A check
  // that looks only at the end of the span would accept it.
  constexpr uint32_t kWraps = 0xFFFFF000u;
  constexpr uint32_t kKeep = 0x5A5A5A5Au;
  struct Case {
    const char* what;
    void (*bridge)(void);
    std::initializer_list<uint32_t> arguments;
  };
  // In the cases that run off the view the start is good and only the length is too much: 17 bytes
  // where 16 remain, a 20-byte digest, or a 64-byte update. Each case has a single bad span, so a
  // bridge that leaves out one of its checks is named by its text.
  const Case cases[] = {
      {"sha init: context unmapped", XcSHAInit, {kUnmapped}},
      {"sha init: context runs off the view", XcSHAInit, {kViewEnd}},
      {"sha update: context unmapped", XcSHAUpdate, {kUnmapped, kData, 3}},
      {"sha update: data unmapped", XcSHAUpdate, {kContext, kUnmapped, 3}},
      {"sha update: data wraps", XcSHAUpdate, {kContext, kWraps, 0x30000}},
      {"sha update: data runs off the view", XcSHAUpdate, {kContext, kViewEnd, 64}},
      {"sha final: digest unmapped", XcSHAFinal, {kContext, kUnmapped}},
      {"sha final: digest runs off the view", XcSHAFinal, {kContext, kViewEnd}},
      {"sha final: context wraps", XcSHAFinal, {0xFFFFFFF0u, kDigest}},
      {"hmac: key wraps", XcHMAC, {kWraps, 0x30000, kData, 3, kData2, 3, kDigest}},
      {"hmac: data 1 unmapped", XcHMAC, {kKey, 4, kUnmapped, 3, kData2, 3, kDigest}},
      {"hmac: data 2 runs off the view", XcHMAC, {kKey, 4, kData, 3, kViewEnd, 17, kDigest}},
      {"hmac: digest unmapped", XcHMAC, {kKey, 4, kData, 3, kData2, 3, kUnmapped}},
      {"rc4 key: state runs off the view", XcRC4Key, {kViewEnd, 4, kKey}},
      {"rc4 key: key unmapped", XcRC4Key, {kContext, 4, kUnmapped}},
      {"rc4 key: key wraps", XcRC4Key, {kContext, 0x30000, kWraps}},
      {"rc4 crypt: data wraps", XcRC4Crypt, {kContext, 0x30000, kWraps}},
      {"rc4 crypt: data unmapped", XcRC4Crypt, {kContext, 12, kUnmapped}},
      {"rc4 crypt: data runs off the view", XcRC4Crypt, {kContext, 17, kViewEnd}},
      {"rc4 crypt: state unmapped", XcRC4Crypt, {kUnmapped, 12, kData}},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh memory, so one that writes where it should not cannot disturb
    // the next.
    fake::Reset();
    fake::g_host.range_mapped = false;  // no mirror view is there
    // 512 bytes cover a whole SHA-1 context and a whole RC4 state, so even a partial update would
    // break the pattern.
    for (uint32_t at : {kContext, kData, kData2, kKey, kDigest}) Put(at, Repeat(0xA5, 512));
    Put(kViewEnd, Repeat(0xA5, 16));
    g_eax = kKeep;
    EXPECT_EQ(fake::CallBridge(c.bridge, c.arguments), kKeep) << c.what;
    for (uint32_t at : {kContext, kData, kData2, kKey, kDigest}) {
      EXPECT_EQ(Get(at, 512), Repeat(0xA5, 512)) << c.what << " at " << std::hex << at;
    }
    // These 16 bytes are mapped, so a bridge that wrote until it ran off the end, instead of
    // checking the span first, would leave its traces here.
    EXPECT_EQ(Get(kViewEnd, 16), Repeat(0xA5, 16)) << c.what;
  }
}

TEST_F(Crypto, PublicKeyAndBlockCipherStubs) {
  Put(kData, Repeat(0x99, 64));
  // The signature stub reports 1 whatever it is given, null pointers included, so this result
  // tells nothing about the data.
  EXPECT_EQ(fake::CallBridge(XcVerifyPKCS1Signature, {kData, kData, kData}), 1u);
  EXPECT_EQ(fake::CallBridge(XcVerifyPKCS1Signature, {0, 0, 0}), 1u);
  for (void (*stub)(void) : {XcModExp, XcBlockCryptCBC, XcKeyTable, XcDESKeyParity}) {
    // Loaded with a nonzero value first, so the 0 has to come from the stub and cannot be left
    // over from an earlier call.
    g_eax = 7;
    EXPECT_EQ(fake::CallBridge(stub, {kData, kData, kData, kData, kData, kData, kData}), 0u);
  }
  // The stubs receive kData in place of their arguments, outputs included, and must not write
  // there.
  EXPECT_EQ(Get(kData, 64), Repeat(0x99, 64));
}

}  // namespace
