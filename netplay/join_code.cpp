// Join codes: an IPv4 address and UDP port packed into 36 or 48 bits, scrambled and
// written as 6 or 8 characters of the base64url alphabet; and the dotted-address forms
// a player may type instead.
#include <cstring>

#include "netplay/lobby.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int kBitsPerChar = 6;
constexpr int kShortWidth = 36;
constexpr int kLongWidth = 48;
constexpr int kShortChars = kShortWidth / kBitsPerChar;
constexpr int kLongChars = kLongWidth / kBitsPerChar;
constexpr int kShortPortBits = 4;
constexpr int kLongPortBits = 16;
constexpr int kMaxDottedPartDigits = 3;
constexpr uint32_t kMaxPort = 65535;
// Both peers must agree on these: they never change once released.
constexpr uint32_t kRoundKeys[] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu};
constexpr int kRounds = sizeof(kRoundKeys) / sizeof(kRoundKeys[0]);
constexpr uint32_t kMixMultiplier = 0x9E3779B1u;
constexpr uint32_t kMixMultiplier2 = 0x85EBCA6Bu;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// strchr would find the alphabet's own terminator for a NUL, so that case is answered with -1
// first.
int AlphabetIndex(char c) {
  const char* at = c ? strchr(kAlphabet, c) : nullptr;
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

// Need not be reversible itself: the scrambler only XORs its result into the other half and can
// compute it again when decoding. The mask keeps the result within half the code's width.
uint32_t Round(uint32_t half, uint32_t key, uint32_t mask) {
  uint32_t x = (half ^ key) * kMixMultiplier;
  x ^= x >> 15;
  x *= kMixMultiplier2;
  x ^= x >> 13;
  return x & mask;
}

}  // namespace

// A Feistel network: each round replaces one half by its XOR with a mix of the other, then swaps
// them. Running the same rounds with the keys in reverse order restores the value. `width` must be
// even, with halves under 32 bits; the callers use 36 and 48.
uint64_t NetplayScrambleJoinBits(uint64_t value, int width, bool forward) {
  const int half_bits = width / 2;
  const uint32_t mask = (1u << half_bits) - 1;
  uint32_t high = static_cast<uint32_t>(value >> half_bits) & mask;
  uint32_t low = static_cast<uint32_t>(value) & mask;
  if (forward) {
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t next = high ^ Round(low, kRoundKeys[i], mask);
      high = low;
      low = next;
    }
  } else {
    for (int i = kRounds - 1; i >= 0; --i) {
      const uint32_t previous = low ^ Round(high, kRoundKeys[i], mask);
      low = high;
      high = previous;
    }
  }
  return static_cast<uint64_t>(high) << half_bits | low;
}

bool NetplayEncodeJoinCode(const NetAddress* addresses, int count, char* out) {
  out[0] = 0;
  if (count <= 0 || addresses[0].port == 0) return false;
  const NetAddress a = addresses[0];
  const bool narrow = a.port >= kLobbyFirstPort && a.port <= kLobbyLastPort;
  const int width = narrow ? kShortWidth : kLongWidth;
  const int chars = narrow ? kShortChars : kLongChars;
  const uint64_t plain = narrow ? static_cast<uint64_t>(a.ip) << kShortPortBits | (a.port - kLobbyFirstPort)
                                : static_cast<uint64_t>(a.ip) << kLongPortBits | a.port;
  uint64_t value = NetplayScrambleJoinBits(plain, width, true);
  // Filled from the end, so the first character holds the highest 6 bits, the order in which
  // NetplayParseJoinText shifts them back in.
  for (int i = chars - 1; i >= 0; --i) {
    out[i] = kAlphabet[value & ((1u << kBitsPerChar) - 1)];
    value >>= kBitsPerChar;
  }
  out[chars] = 0;
  return true;
}

void NetplayMakeJoinCode(NetAddress address, char* out, int size) {
  char code[kJoinCodeBuffer];
  NetplayEncodeJoinCode(&address, 1, code);
  NetplayFormat(out, size, "%s", code);
  out[size - 1] = 0;
}

bool NetplayParseDottedIpv4(const char* text, uint32_t* out, const char** out_end) {
  uint32_t ip = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > kMaxDottedPartDigits) return false;
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (digits == 0 || value > 255) return false;
    ip = ip << 8 | value;
  }
  *out = ip;
  if (out_end) *out_end = p;
  return true;
}

bool NetplayAddressFromText(const char* text, uint16_t port, NetAddress* out) {
  uint32_t ip = 0;
  if (!text || !NetplayParseDottedIpv4(text, &ip, nullptr)) return false;
  *out = {ip, port};
  return true;
}

// Tries the dotted form first, then a code. The two cannot be confused, because the alphabet has
// no dot. Answers the number of addresses written, 0 or 1.
int NetplayParseJoinText(const char* text, uint16_t default_port, NetAddress* out, int max) {
  if (!text || max < 1) return 0;
  while (IsBlank(*text)) ++text;
  uint32_t ip = 0;
  const char* p = nullptr;
  if (NetplayParseDottedIpv4(text, &ip, &p)) {
    uint32_t port = default_port;
    if (*p == ':') {
      ++p;
      port = 0;
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        port = port * 10 + static_cast<uint32_t>(*p - '0');
        // Checked at each digit, so a long run of digits is refused before the 32-bit value can
        // overflow.
        if (port > kMaxPort) return 0;
        ++p;
        ++digits;
      }
      if (digits == 0) return 0;
    }
    while (IsBlank(*p)) ++p;
    if (*p || port == 0 || ip == 0) return 0;
    out[0] = {ip, static_cast<uint16_t>(port)};
    return 1;
  }
  uint64_t value = 0;
  int chars = 0;
  for (const char* c = text; *c; ++c) {
    // Blanks are skipped inside a code as well, so one typed or pasted in groups still reads.
    if (IsBlank(*c)) continue;
    const int index = AlphabetIndex(*c);
    if (++chars > kLongChars || index < 0) return 0;
    value = value << kBitsPerChar | static_cast<uint64_t>(index);
  }
  // The length alone tells the two layouts apart: 6 characters carry a port offset, 8 a full port.
  if (chars != kShortChars && chars != kLongChars) return 0;
  NetAddress a = {};
  if (chars == kShortChars) {
    value = NetplayScrambleJoinBits(value, kShortWidth, false);
    a = {static_cast<uint32_t>(value >> kShortPortBits),
         static_cast<uint16_t>(kLobbyFirstPort + (value & ((1u << kShortPortBits) - 1)))};
  } else {
    value = NetplayScrambleJoinBits(value, kLongWidth, false);
    a = {static_cast<uint32_t>(value >> kLongPortBits), static_cast<uint16_t>(value & kMaxPort)};
  }
  if (a.port == 0 || a.ip == 0) return 0;
  out[0] = a;
  return 1;
}

// Compares addresses without ports, so a candidate that answers from another port still matches.
bool LobbyIsAcceptableReplySource(NetAddress sender) {
  for (int i = 0; i < g_lobby.candidate_count; ++i) {
    if (g_lobby.candidates[i].ip == sender.ip) return true;
  }
  struct Range {
    uint32_t net;
    uint32_t mask;
  };
  // Loopback, the private ranges and link-local: where a broadcast answer comes from.
  constexpr Range kLocalRanges[] = {{0x7F000000u, 0xFF000000u}, {0x0A000000u, 0xFF000000u},
                                    {0xAC100000u, 0xFFF00000u}, {0xC0A80000u, 0xFFFF0000u},
                                    {0xA9FE0000u, 0xFFFF0000u}};
  for (const Range& r : kLocalRanges) {
    if ((sender.ip & r.mask) == r.net) return true;
  }
  return false;
}
