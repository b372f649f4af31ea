// What STUN needs from the host: name resolution and random transaction ids.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "netplay/lobby.h"

namespace {

// Supplies the two host operations on Windows: a blocking lookup that asks for IPv4 only, which
// makes the sockaddr_in cast valid, and returns the first result in host byte order, and random
// bytes from the system generator.
bool Resolve(const char* host, uint16_t port, NetAddress* out) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  char service[8];
  snprintf(service, sizeof(service), "%u", port);
  addrinfo* found = nullptr;
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) return false;
  const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  *out = {ntohl(sa->sin_addr.s_addr), ntohs(sa->sin_port)};
  freeaddrinfo(found);
  return true;
}

bool Random(uint8_t* out, uint32_t size) {
  // An NTSTATUS of zero or more is success.
  return BCryptGenRandom(nullptr, out, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

constexpr StunHostOps kWindows = {Resolve, Random};

}  // namespace

const StunHostOps* NetplayWinStunOps(void) { return &kWindows; }
