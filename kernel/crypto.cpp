// The crypto exports: SHA-1 (FIPS 180-1), HMAC-SHA1 (RFC 2104) and RC4 in full on
// contexts in guest memory; the public-key and block-cipher exports report success
// or 0 and check nothing, and no key is built in.
#include "kernel/crypto.h"

#include <cstring>
#include <initializer_list>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"

namespace {

constexpr uint32_t SHA1_INITIAL_STATE[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr uint32_t SHA1_LENGTH_FIELD_AT = 56;  // where the bit count starts in the last block
constexpr uint8_t HMAC_INNER_PAD = 0x36;
constexpr uint8_t HMAC_OUTER_PAD = 0x5C;

// The memcpy allows a context at an unaligned address. The value takes the host's byte order,
// unlike LoadBig32 and StoreBig32, which SHA-1 needs for message words and digests.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t LoadBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void StoreBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined. The callers use 1,
// 5 and 30.
uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint64_t BitCount(const uint8_t* context) {
  return (uint64_t{Load32(context + SHA1_OFFSET_BITS_HIGH)} << 32) | Load32(context + SHA1_OFFSET_BITS_LOW);
}
void SetBitCount(uint8_t* context, uint64_t bits) {
  Store32(context + SHA1_OFFSET_BITS_LOW, static_cast<uint32_t>(bits));
  Store32(context + SHA1_OFFSET_BITS_HIGH, static_cast<uint32_t>(bits >> 32));
}

// Guest address 0 becomes a null host pointer, which the xbox_ functions test for.
uint8_t* GuestBytes(uint32_t guest) { return guest ? GuestSpanHost(guest) : nullptr; }

// Every pointer a bridge was given, with the length it reaches: a null one is "not
// given" (the host functions then do nothing); any other must lie whole in guest memory.
struct Reach {
  uint32_t guest;
  uint64_t length;
  bool written;
};
constexpr bool READ = false;
constexpr bool WRITTEN = true;
// The bridges call this before any host function runs, so one span out of reach means that nothing
// is written at all.
bool Reachable(std::initializer_list<Reach> spans) {
  for (const Reach& r : spans) {
    if (!(r.written ? GuestOptionalWriteSpan(r.guest, r.length) : GuestOptionalSpan(r.guest, r.length))) return false;
  }
  return true;
}

}  // namespace

void xbox_Sha1Init(uint8_t* context) {
  if (!context) return;
  for (int k = 0; k < 5; ++k) Store32(context + SHA1_OFFSET_STATE + 4 * k, SHA1_INITIAL_STATE[k]);
  SetBitCount(context, 0);
  std::memset(context + SHA1_OFFSET_BLOCK, 0, SHA1_BLOCK_BYTES);
}

// Folds one 64-byte block into the five chaining values. The block is read into w before the state
// is stored, so it may be the context's own buffer, as it is when xbox_Sha1Update completes a
// block.
void xbox_Sha1Transform(uint8_t* context, const uint8_t* block) {
  if (!context || !block) return;
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBig32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t h[5];
  for (int k = 0; k < 5; ++k) h[k] = Load32(context + SHA1_OFFSET_STATE + 4 * k);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  // The old chaining values are added in, modulo 2^32, so the result depends on every block before
  // this one.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  for (int k = 0; k < 5; ++k) Store32(context + SHA1_OFFSET_STATE + 4 * k, h[k]);
}

// The bit count is the only record of how full the buffer is. After 100 bytes it is 800, so used
// is 36; a further 30 bytes first fill the buffer with 28, transform it, and leave 2 at its start.
void xbox_Sha1Update(uint8_t* context, const uint8_t* data, uint32_t length) {
  if (!context || !data || length == 0) return;
  const uint64_t bits = BitCount(context);
  uint32_t used = static_cast<uint32_t>((bits >> 3) % SHA1_BLOCK_BYTES);
  SetBitCount(context, bits + 8ull * length);
  uint8_t* buffer = context + SHA1_OFFSET_BLOCK;
  if (used != 0) {
    const uint32_t take = length < SHA1_BLOCK_BYTES - used ? length : SHA1_BLOCK_BYTES - used;
    std::memcpy(buffer + used, data, take);
    data += take;
    length -= take;
    used += take;
    if (used < SHA1_BLOCK_BYTES) return;
    xbox_Sha1Transform(context, buffer);
  }
  // Whole blocks are hashed straight from the caller's data. The buffer holds nothing pending by
  // now, so a remainder goes to its start.
  while (length >= SHA1_BLOCK_BYTES) {
    xbox_Sha1Transform(context, data);
    data += SHA1_BLOCK_BYTES;
    length -= SHA1_BLOCK_BYTES;
  }
  if (length) std::memcpy(buffer, data, length);
}

void xbox_Sha1Final(uint8_t* context, uint8_t* digest) {
  if (!context || !digest) return;
  // The count is taken before padding, because xbox_Sha1Update adds the padding to it and the
  // length field must cover the message alone.
  const uint64_t bits = BitCount(context);
  const uint32_t used = static_cast<uint32_t>((bits >> 3) % SHA1_BLOCK_BYTES);
  uint8_t pad[2 * SHA1_BLOCK_BYTES] = {0x80};
  // The padding ends 8 bytes before a block boundary. With used 36 it is 20 bytes, and 36 + 20 + 8
  // = 64; with used 60 the length no longer fits in this block, so it is 60 bytes and the total
  // 128. The longest case, used 56, takes 64 + 8 bytes of pad.
  const uint32_t pad_length =
      (used < SHA1_LENGTH_FIELD_AT ? SHA1_LENGTH_FIELD_AT : SHA1_LENGTH_FIELD_AT + SHA1_BLOCK_BYTES) - used;
  for (int k = 0; k < 8; ++k) pad[pad_length + k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
  xbox_Sha1Update(context, pad, pad_length + 8);
  // The padding completed the last block, so the state is final here. xbox_Sha1Init must run
  // before the context hashes another message.
  for (int k = 0; k < 5; ++k) StoreBig32(digest + 4 * k, Load32(context + SHA1_OFFSET_STATE + 4 * k));
}

// Hashes the inner pad, data1 and data2 as one message, then the outer pad and that digest. Where
// the message is split between data1 and data2 does not matter, and a null or empty part adds
// nothing.
void xbox_HmacSha1(const uint8_t* key, uint32_t key_length, const uint8_t* data1, uint32_t length1,
                   const uint8_t* data2, uint32_t length2, uint8_t* digest) {
  if (!key || !digest) return;
  uint8_t context[SHA1_CONTEXT_SIZE];
  uint8_t block_key[SHA1_BLOCK_BYTES] = {};
  // A key over 64 bytes is replaced by its 20-byte digest; one of exactly 64 is used as it is. The
  // zeros already in block_key fill out anything shorter.
  if (key_length > SHA1_BLOCK_BYTES) {
    xbox_Sha1Init(context);
    xbox_Sha1Update(context, key, key_length);
    xbox_Sha1Final(context, block_key);
  } else if (key_length) {
    std::memcpy(block_key, key, key_length);
  }
  uint8_t pad[SHA1_BLOCK_BYTES];
  for (uint32_t k = 0; k < SHA1_BLOCK_BYTES; ++k) pad[k] = block_key[k] ^ HMAC_INNER_PAD;
  uint8_t inner[SHA1_DIGEST_BYTES];
  xbox_Sha1Init(context);
  xbox_Sha1Update(context, pad, SHA1_BLOCK_BYTES);
  xbox_Sha1Update(context, data1, length1);
  xbox_Sha1Update(context, data2, length2);
  xbox_Sha1Final(context, inner);
  for (uint32_t k = 0; k < SHA1_BLOCK_BYTES; ++k) pad[k] = block_key[k] ^ HMAC_OUTER_PAD;
  xbox_Sha1Init(context);
  xbox_Sha1Update(context, pad, SHA1_BLOCK_BYTES);
  xbox_Sha1Update(context, inner, SHA1_DIGEST_BYTES);
  // The digest is written after every input has been read, so it may overlap them.
  xbox_Sha1Final(context, digest);
}

void xbox_Rc4Key(uint8_t* state, uint32_t key_length, const uint8_t* key) {
  // An empty key has to stop here, since the loop below takes a remainder by key_length.
  if (!state || !key || key_length == 0) return;
  for (int k = 0; k < 256; ++k) state[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (uint32_t k = 0; k < 256; ++k) {
    // j wraps at 256 through the cast. The key repeats, so a 5-byte key is used as bytes 0 to 4,
    // then 0 again; bytes beyond the 256th have no effect.
    j = static_cast<uint8_t>(j + state[k] + key[k % key_length]);
    const uint8_t t = state[k];
    state[k] = state[j];
    state[j] = t;
  }
  state[RC4_OFFSET_I] = 0;
  state[RC4_OFFSET_J] = 0;
}

// The same XOR encrypts and decrypts, given a state keyed afresh for each. i and j are saved at
// the end, so calls of 10 and 20 bytes give the same result as one call of 30.
void xbox_Rc4Crypt(uint8_t* state, uint32_t length, uint8_t* data) {
  if (!state || !data || length == 0) return;
  uint8_t i = state[RC4_OFFSET_I];
  uint8_t j = state[RC4_OFFSET_J];
  for (uint32_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + state[i]);
    const uint8_t t = state[i];
    state[i] = state[j];
    state[j] = t;
    // The index is the sum after the swap, cut to 8 bits: 200 + 100 selects entry 44.
    data[n] ^= state[static_cast<uint8_t>(state[i] + state[j])];
  }
  state[RC4_OFFSET_I] = i;
  state[RC4_OFFSET_J] = j;
}

// ---- Bridges: the SHA-1, HMAC and RC4 exports leave g_eax as it was ---------------------

void XcSHAInit(void) {
  const uint32_t context = BridgeArg(0);
  if (Reachable({{context, SHA1_CONTEXT_SIZE, WRITTEN}})) xbox_Sha1Init(GuestBytes(context));
}

void XcSHAUpdate(void) {
  const uint32_t context = BridgeArg(0), data = BridgeArg(1), length = BridgeArg(2);
  if (!Reachable({{context, SHA1_CONTEXT_SIZE, WRITTEN}, {data, length, READ}})) return;
  xbox_Sha1Update(GuestBytes(context), GuestBytes(data), length);
}

void XcSHAFinal(void) {
  const uint32_t context = BridgeArg(0), digest = BridgeArg(1);
  if (!Reachable({{context, SHA1_CONTEXT_SIZE, WRITTEN}, {digest, SHA1_DIGEST_BYTES, WRITTEN}})) return;
  xbox_Sha1Final(GuestBytes(context), GuestBytes(digest));
}

void XcHMAC(void) {
  const uint32_t key = BridgeArg(0), key_length = BridgeArg(1), data1 = BridgeArg(2), length1 = BridgeArg(3);
  const uint32_t data2 = BridgeArg(4), length2 = BridgeArg(5), digest = BridgeArg(6);
  if (!Reachable({{key, key_length, READ},
                  {data1, length1, READ},
                  {data2, length2, READ},
                  {digest, SHA1_DIGEST_BYTES, WRITTEN}})) return;
  xbox_HmacSha1(GuestBytes(key), key_length, GuestBytes(data1), length1, GuestBytes(data2), length2, GuestBytes(digest));
}

void XcRC4Key(void) {
  const uint32_t state = BridgeArg(0), key_length = BridgeArg(1), key = BridgeArg(2);
  if (!Reachable({{state, RC4_STATE_SIZE, WRITTEN}, {key, key_length, READ}})) return;
  xbox_Rc4Key(GuestBytes(state), key_length, GuestBytes(key));
}

void XcRC4Crypt(void) {
  const uint32_t state = BridgeArg(0), length = BridgeArg(1), data = BridgeArg(2);
  // The data is changed in place, so its span has to be writable and not just readable.
  if (!Reachable({{state, RC4_STATE_SIZE, WRITTEN}, {data, length, WRITTEN}})) return;
  xbox_Rc4Crypt(GuestBytes(state), length, GuestBytes(data));
}

// Signatures are never checked: nothing in this system relies on this answer.
void XcVerifyPKCS1Signature(void) { g_eax = 1; }

void XcModExp(void) { g_eax = 0; }
void XcDESKeyParity(void) { g_eax = 0; }
void XcKeyTable(void) { g_eax = 0; }
void XcBlockCryptCBC(void) { g_eax = 0; }
