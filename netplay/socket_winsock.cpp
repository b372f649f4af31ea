// The socket calls on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include "netplay/socket_ops.h"

#ifndef SIO_UDP_CONNRESET
// Implements the NetSocketOps table for IPv4 UDP on Winsock. Callers deal in host order, and the
// conversion to and from network order happens only at this edge. Startup must succeed before the
// socket calls can work, and Cleanup balances it. Failures come back as false, kNetInvalidSocket
// or a NetReceiveResult, while sending reports nothing.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

sockaddr_in ToSockaddr(NetAddress a) {
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(a.ip);
  sa.sin_port = htons(a.port);
  return sa;
}

bool Startup() {
  WSADATA data;
  // WSAStartup returns its error code directly, with 0 for success.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void Cleanup() { WSACleanup(); }

NetSocket OpenUdp() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // SOCKET is unsigned, so its failure value is mapped explicitly to the signed constant callers
  // compare with.
  return s == INVALID_SOCKET ? kNetInvalidSocket : static_cast<NetSocket>(s);
}

bool Bind(NetSocket s, uint16_t port) {
  // Port 0 lets the system pick a free port, which LocalAddress can then report.
  const sockaddr_in sa = ToSockaddr({INADDR_ANY, port});
  return bind(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

bool LocalAddress(NetSocket s, NetAddress* out) {
  sockaddr_in sa = {};
  int length = sizeof(sa);
  // A socket bound to any address reports ip 0 until Connect makes the system choose a local one.
  if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return false;
  out->ip = ntohl(sa.sin_addr.s_addr);
  out->port = ntohs(sa.sin_port);
  return true;
}

bool Configure(NetSocket s) {
  const SOCKET sock = static_cast<SOCKET>(s);
  u_long non_blocking = 1;
  bool ok = ioctlsocket(sock, FIONBIO, &non_blocking) == 0;
  const BOOL broadcast = TRUE;
  // Each option is attempted even if an earlier one failed, and "&& ok" carries that failure to
  // the result.
  ok = setsockopt(sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast), sizeof(broadcast)) == 0 &&
       ok;
  // A port answering "unreachable" would otherwise fail the next receive.
  BOOL report = FALSE;
  DWORD returned = 0;
  ok = WSAIoctl(sock, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr) == 0 && ok;
  return ok;
}

// On a UDP socket this sends nothing: it fixes the peer, and datagrams from other addresses are no
// longer delivered.
bool Connect(NetSocket s, NetAddress to) {
  const sockaddr_in sa = ToSockaddr(to);
  return connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

void SendTo(NetSocket s, const void* bytes, uint32_t length, NetAddress to) {
  const sockaddr_in sa = ToSockaddr(to);
  sendto(static_cast<SOCKET>(s), static_cast<const char*>(bytes), static_cast<int>(length), 0,
         reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

NetReceiveResult ReceiveFrom(NetSocket s, void* buffer, uint32_t capacity, uint32_t* length, NetAddress* from) {
  sockaddr_in sa = {};
  int sa_length = sizeof(sa);
  const int n = recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                         reinterpret_cast<sockaddr*>(&sa), &sa_length);
  // On an error neither length nor from is written, so they are valid only with NET_RECEIVED. An
  // empty datagram gives n = 0 and counts as received, not as a closed connection.
  if (n == SOCKET_ERROR) {
    switch (WSAGetLastError()) {
      case WSAEWOULDBLOCK: return NET_WOULD_BLOCK;
      case WSAECONNRESET: return NET_CONNECTION_RESET;
      case WSAEMSGSIZE: return NET_MESSAGE_SIZE;
      default: return NET_ERROR;
    }
  }
  *length = static_cast<uint32_t>(n);
  from->ip = ntohl(sa.sin_addr.s_addr);
  from->port = ntohs(sa.sin_port);
  return NET_RECEIVED;
}

void Close(NetSocket s) { closesocket(static_cast<SOCKET>(s)); }

// Filled by position, so the order must follow the members of NetSocketOps. The ten signatures all
// differ, so a swapped pair does not compile.
constexpr NetSocketOps kWinsock = {Startup, Cleanup, OpenUdp, Bind, LocalAddress, Configure,
                                   Connect, SendTo, ReceiveFrom, Close};

}  // namespace

const NetSocketOps* NetplayWinsockOps(void) { return &kWinsock; }
