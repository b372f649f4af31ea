// The socket calls online play makes, as a table: Winsock in the program, a recording
// fake in tests. Addresses and ports are in host order here.
#pragma once

#include <cstdint>

struct NetAddress {
  uint32_t ip;  // 127.0.0.1 is 0x7F000001
  uint16_t port;
};

inline bool operator==(const NetAddress& a, const NetAddress& b) { return a.ip == b.ip && a.port == b.port; }

enum NetReceiveResult {
  NET_RECEIVED,
  NET_WOULD_BLOCK,     // nothing queued
  NET_CONNECTION_RESET,
  NET_MESSAGE_SIZE,    // larger than the buffer: skipped
  NET_ERROR,
};

using NetSocket = intptr_t;
constexpr NetSocket kNetInvalidSocket = -1;

struct NetSocketOps {
  bool (*startup)(void);  // Winsock 2.2
  void (*cleanup)(void);
  NetSocket (*open_udp)(void);
  bool (*bind)(NetSocket s, uint16_t port);  // any local address
  bool (*local_address)(NetSocket s, NetAddress* out);
  // Non-blocking, broadcasts allowed, connection-reset reports off.
  bool (*configure)(NetSocket s);
  bool (*connect)(NetSocket s, NetAddress to);
  void (*send_to)(NetSocket s, const void* bytes, uint32_t length, NetAddress to);
  NetReceiveResult (*receive_from)(NetSocket s, void* buffer, uint32_t capacity, uint32_t* length, NetAddress* from);
  void (*close)(NetSocket s);
};

// The table in use (Winsock's in the program; null until one is set).
const NetSocketOps* NetplaySocketOps(void);
void NetplaySetSocketOps(const NetSocketOps* ops);
const NetSocketOps* NetplayWinsockOps(void);

// "%u.%u.%u.%u" and "%u.%u.%u.%u:%u".
void NetFormatIp(uint32_t ip, char* out, int size);
void NetFormatAddress(NetAddress address, char* out, int size);

// QRVNE_NETPLAY_LOCAL: nothing is ever sent off the machine.
bool NetplayTestMode(void);
void NetplaySetTestMode(bool on);  // read from the environment at start-up
// Every datagram online play sends passes here: in test mode a target outside
// 127.0.0.0/8 is dropped with a log line.
void NetplaySendDatagram(NetSocket s, const void* bytes, uint32_t length, NetAddress to);
