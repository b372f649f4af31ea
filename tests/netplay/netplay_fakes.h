// Fakes for online play's tests: a clock the test moves, and a recording socket table
// on which nothing ever leaves the process.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "netplay/socket_ops.h"

namespace fake {

// The tick source the tests drive.
void UseClock(uint32_t start_ms);
void Advance(uint32_t ms);
uint32_t Now();
void UseHostClock();

struct Sent {
  NetSocket socket;
  NetAddress to;
  std::vector<uint8_t> bytes;
};

struct Incoming {
  NetAddress from;
  std::vector<uint8_t> bytes;
};

// Every call recorded; binds fail for the ports in `taken`.
struct SocketWorld {
  std::vector<Sent> sent;
  std::deque<Incoming> incoming;
  std::vector<uint16_t> taken;
  std::vector<uint16_t> bind_attempts;
  uint16_t any_port = 50000;  // what binding port 0 gives
  uint16_t bound = 0;
  int opened = 0;
  int closed = 0;
};

SocketWorld& World();
void UseRecordingSockets();  // a fresh world and its table

}  // namespace fake
