/*
 * Replaces the platform's clock and datagram sockets with two function tables that the tests
 * install into the netplay code. Time stands still until a test calls Advance. What the code sends
 * piles up in one in-memory queue, and what a test puts into the other comes out of Receive in
 * order. The tick and the socket world are globals shared by the whole process, so a test begins
 * by calling UseClock and UseRecordingSockets, which set them afresh.
 */
#include "tests/netplay/netplay_fakes.h"

#include <algorithm>
#include <cstring>

#include "netplay/ticks.h"

namespace fake {

namespace {

uint32_t g_now = 0;
uint32_t NowMs() { return g_now; }
// One tick is 1000 counts at 1,000,000 a second, so both time sources move together, in whole
// milliseconds.
uint64_t Counter() { return static_cast<uint64_t>(g_now) * 1000; }
constexpr NetplayTickSource kClock = {NowMs, Counter, 1000000};  // the counter counts microseconds

SocketWorld g_world;

bool Startup() { return true; }
void Cleanup() {}
NetSocket Open() { return 100 + g_world.opened++; }
bool Bind(NetSocket, uint16_t port) {
  // Noted before the check, so refused ports show up too and a test can follow the order in which
  // they were tried.
  g_world.bind_attempts.push_back(port);
  if (std::find(g_world.taken.begin(), g_world.taken.end(), port) != g_world.taken.end()) return false;
  g_world.bound = port ? port : g_world.any_port;
  return true;
}
bool Local(NetSocket, NetAddress* out) {
  *out = {0, g_world.bound};
  return true;
}
bool Configure(NetSocket) { return true; }
bool Connect(NetSocket, NetAddress) { return true; }
void SendTo(NetSocket s, const void* bytes, uint32_t length, NetAddress to) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  g_world.sent.push_back({s, to, std::vector<uint8_t>(p, p + length)});
}
NetReceiveResult Receive(NetSocket, void* buffer, uint32_t capacity, uint32_t* length, NetAddress* from) {
  if (g_world.incoming.empty()) return NET_WOULD_BLOCK;
  Incoming in = g_world.incoming.front();
  g_world.incoming.pop_front();
  // The datagram has already left the queue, so one that is too large is lost and not offered
  // again.
  if (in.bytes.size() > capacity) return NET_MESSAGE_SIZE;
  memcpy(buffer, in.bytes.data(), in.bytes.size());
  *length = static_cast<uint32_t>(in.bytes.size());
  *from = in.from;
  return NET_RECEIVED;
}
void Close(NetSocket) { ++g_world.closed; }

constexpr NetSocketOps kRecording = {Startup, Cleanup, Open, Bind, Local, Configure, Connect, SendTo, Receive, Close};

}  // namespace

void UseClock(uint32_t start_ms) {
  g_now = start_ms;
  NetplaySetTickSource(&kClock);
}
void Advance(uint32_t ms) { g_now += ms; }
uint32_t Now() { return g_now; }
void UseHostClock() { NetplaySetTickSource(nullptr); }

SocketWorld& World() { return g_world; }
void UseRecordingSockets() {
  // Assigned in place: a reference from World() stays valid, but its queues are emptied.
  g_world = SocketWorld();
  NetplaySetSocketOps(&kRecording);
}

}  // namespace fake
