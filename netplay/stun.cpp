// STUN Binding requests from the lobby socket, so the join code can carry the public
// address and port; the server names are resolved once per process on a thread.
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "netplay/lobby.h"
#include "netplay/ticks.h"

namespace {

// Finds this side's public address by asking STUN servers from the lobby socket. NetplayStartStun
// resets the lobby's STUN state and, if no addresses are held yet, starts a resolver thread;
// NetplaySendStunRequests then does nothing until that thread has published some, so it has to be
// called again. NetplayParseStunResponse checks each answer against the last request and stores
// the address in g_lobby. The mutex covers the server list and the resolver's results, not the
// g_lobby fields. The host operations must be set before the resolver runs, or it finds nothing.
constexpr int kMaxServers = 4;
constexpr int kServerTextSize = 128;
constexpr uint32_t kStunHeaderSize = 20;
constexpr uint32_t kMagicCookie = 0x2112A442u;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMapped = 0x0001;
constexpr uint16_t kAttrXorMapped = 0x0020;
constexpr uint32_t kAttrHeaderSize = 4;
// One unused byte, the family, two bytes of port and four of IPv4 address.
constexpr uint32_t kAddressValueMinimum = 8;
constexpr uint8_t kFamilyIpv4 = 1;
constexpr uint32_t kTransactionOffset = 8;
// Our own servers; tried in this order.
constexpr const char* kBuiltInServers[kMaxServers] = {
    "stun1.qrvne-play.net:19302", "stun2.qrvne-play.net:19302", "stun3.qrvne-play.net:19302",
    "stun.qrvne-play.net:3478"};

// The lock guards all the other members. A text_count of 0 is a list set to empty, which turns
// requests off, unlike -1.
struct StunServers {
  std::mutex lock;
  char texts[kMaxServers][kServerTextSize];
  int text_count = -1;  // -1: the built-in list
  NetAddress resolved[kMaxServers];
  int count = 0;
  bool resolver_running = false;
  std::condition_variable resolver_done;
};

// Never destroyed: a resolver still waiting on a name at exit may touch it.
StunServers& Servers() {
  static StunServers* servers = new StunServers;
  return *servers;
}

const StunHostOps* g_host_ops = nullptr;

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t LoadBe32(const uint8_t* p) {
  // The casts come before the shifts because a first byte of 0x80 or more, shifted as a signed
  // int, would not fit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void StoreBe32(uint8_t* p, uint32_t v) {
  StoreBe16(p, static_cast<uint16_t>(v >> 16));
  StoreBe16(p + 2, static_cast<uint16_t>(v));
}

// The list in force, copied under the lock; the built-in one is empty in test mode.
int CopyList(char (*out)[kServerTextSize]) {
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.text_count >= 0) {
    memcpy(out, s.texts, sizeof(s.texts));
    return s.text_count;
  }
  if (NetplayTestMode()) return 0;
  for (int i = 0; i < kMaxServers; ++i) NetplayFormat(out[i], kServerTextSize, "%s", kBuiltInServers[i]);
  return kMaxServers;
}

bool IsResolvedServer(NetAddress sender) {
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  for (int i = 0; i < s.count; ++i) {
    if (s.resolved[i] == sender) return true;
  }
  return false;
}

}  // namespace

const StunHostOps* NetplayStunHostOps(void) { return g_host_ops; }
void NetplaySetStunHostOps(const StunHostOps* ops) { g_host_ops = ops; }

// Returns at once if no resolver runs; otherwise blocks for as long as the host's name lookups
// take. The caller must not hold the lock.
void NetplayStunWaitForResolver(void) {
  StunServers& s = Servers();
  std::unique_lock<std::mutex> guard(s.lock);
  s.resolver_done.wait(guard, [&s] { return !s.resolver_running; });
}

void NetplaySetStunServers(const char* const* servers, int count) {
  // A resolver still working on the old list would otherwise publish its addresses after the count
  // is cleared below.
  NetplayStunWaitForResolver();
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  s.text_count = servers ? (count < kMaxServers ? count : kMaxServers) : -1;
  for (int i = 0; i < s.text_count; ++i) {
    NetplayFormat(s.texts[i], kServerTextSize, "%s", servers[i]);
    s.texts[i][kServerTextSize - 1] = 0;
  }
  // With no addresses held, the next NetplayStartStun resolves the new list.
  s.count = 0;
}

int NetplayStunServerCount(void) {
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.count;
}

// Looks names up without the lock, so senders and parsers aren't held up, then publishes
// everything in one step. Failed entries leave no gap, because the next success reuses the same
// slot.
void NetplayStunResolverThread(void) {
  char list[kMaxServers][kServerTextSize];
  const int n = CopyList(list);
  NetAddress found[kMaxServers];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    // Splits at the last colon: "host:3478" gives "host" and 3478. A port without digits reads as
    // 0 and the entry is skipped.
    char* colon = strrchr(list[i], ':');
    if (!colon || !g_host_ops || !g_host_ops->resolve) continue;
    *colon = 0;
    const long port = strtol(colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) continue;
    if (g_host_ops->resolve(list[i], static_cast<uint16_t>(port), &found[count])) ++count;
  }
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  memcpy(s.resolved, found, sizeof(found));
  s.count = count;
  s.resolver_running = false;
  s.resolver_done.notify_all();
}

void NetplayStartStun(void) {
  g_lobby.public_known = false;
  // Zero means no request is out, so late answers to an earlier session's request are ignored
  // until a new one is sent.
  g_lobby.stun_request_tick = 0;
  g_lobby.stun_start_tick = NetplayNowMs();
  g_lobby.stun_started = true;
  char list[kMaxServers][kServerTextSize];
  // CopyList takes the same non-recursive mutex, so it has to run before the guard below.
  if (CopyList(list) == 0) return;
  StunServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.lock);
  // Addresses once found are reused; if every lookup failed, count is still 0 and this call tries
  // again.
  if (s.count > 0 || s.resolver_running) return;
  s.resolver_running = true;
  // Detached: a resolver stuck on a name must not hold up the process's exit.
  std::thread(NetplayStunResolverThread).detach();
}

void NetplaySendStunRequests(void) {
  if (g_lobby.socket == kNetInvalidSocket) return;
  NetAddress servers[kMaxServers];
  int count = 0;
  {
    StunServers& s = Servers();
    std::lock_guard<std::mutex> guard(s.lock);
    count = s.count;
    // Copied so that the sends below run without the lock.
    memcpy(servers, s.resolved, sizeof(servers));
  }
  if (count == 0) return;
  // A guessable id would let anyone set this side's public address, and so its code.
  if (!g_host_ops || !g_host_ops->random || !g_host_ops->random(g_lobby.stun_transaction, kStunTransactionSize)) {
    return;
  }
  uint8_t request[kStunHeaderSize];
  StoreBe16(request, kBindingRequest);
  StoreBe16(request + 2, 0);
  StoreBe32(request + 4, kMagicCookie);
  // All servers get the same id, so an answer from any of them matches. The next round replaces it
  // and makes older answers stale.
  memcpy(request + kTransactionOffset, g_lobby.stun_transaction, kStunTransactionSize);
  for (int i = 0; i < count; ++i) NetplaySendDatagram(g_lobby.socket, request, sizeof(request), servers[i]);
  const uint32_t now = NetplayNowMs();
  // Tick 0 is stored as 1, since 0 stands for no request.
  g_lobby.stun_request_tick = now ? now : 1;
}

// False means the datagram is not STUN and may be something else; true means it is used up, even
// when the answer is rejected. The length test must come first, as the cookie is read from bytes 4
// to 7.
bool NetplayParseStunResponse(const uint8_t* bytes, uint32_t length, NetAddress sender) {
  if (length < kStunHeaderSize || LoadBe32(bytes + 4) != kMagicCookie) return false;
  if (LoadBe16(bytes) != kBindingSuccess || g_lobby.stun_request_tick == 0 ||
      memcmp(bytes + kTransactionOffset, g_lobby.stun_transaction, kStunTransactionSize) != 0 ||
      !IsResolvedServer(sender)) {
    return true;
  }
  const uint32_t declared = kStunHeaderSize + LoadBe16(bytes + 2);
  // The header's length may disagree with the datagram's, so the smaller bound wins: 32 declared
  // in 40 received stops at 32.
  const uint32_t end = declared < length ? declared : length;
  bool found = false;
  NetAddress mapped = {};
  for (uint32_t at = kStunHeaderSize; at + kAttrHeaderSize <= end;) {
    const uint16_t type = LoadBe16(bytes + at);
    const uint32_t size = LoadBe16(bytes + at + 2);
    const uint8_t* value = bytes + at + kAttrHeaderSize;
    // Subtracting cannot go below zero here, because the loop condition left room for the
    // attribute header.
    if (size > end - at - kAttrHeaderSize) break;
    const bool is_xor = type == kAttrXorMapped;
    if ((is_xor || type == kAttrMapped) && size >= kAddressValueMinimum && value[1] == kFamilyIpv4) {
      mapped.port = LoadBe16(value + 2);
      mapped.ip = LoadBe32(value + 4);
      if (is_xor) {
        // The XOR form hides the address from routers that rewrite plain ones. A port sent as
        // 0xA147 becomes 0xA147 ^ 0x2112 = 0x8055, or 32853.
        mapped.port ^= static_cast<uint16_t>(kMagicCookie >> 16);
        mapped.ip ^= kMagicCookie;
      }
      found = true;
      // The XOR form is final, while a plain address is only a fallback and the search goes on.
      if (is_xor) break;
    }
    // Values are padded to four bytes but their size leaves the padding out: size 5 advances by 4
    // + 8 = 12.
    at += kAttrHeaderSize + ((size + 3) & ~3u);
  }
  if (found) {
    g_lobby.public_address = mapped;
    g_lobby.public_known = true;
  }
  return true;
}
