// A plain UDP socket of a test's own on 127.0.0.1 (or every address): the scripted peer
// of the lobby tests and the holder of a port the lobby must find taken.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/protocol.h"

constexpr uint32_t kLoopback = 0x7F000001;

struct RawSocket {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  // Port 0 takes any free one; `any` binds every address instead of 127.0.0.1.
  explicit RawSocket(uint16_t bind_port = 0, bool any = false) {
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(any ? INADDR_ANY : kLoopback);
    sa.sin_port = htons(bind_port);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    int length = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length);
    port = ntohs(sa.sin_port);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
  }
  ~RawSocket() { closesocket(s); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  NetAddress Address() const { return {kLoopback, port}; }
  // Receives wait up to `ms` from now on.
  void SetReceiveTimeout(DWORD ms) const {
    u_long nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
  }
  void SendTo(uint16_t to_port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    sa.sin_port = htons(to_port);
    sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  // A lobby datagram of `kind` carrying `payload`, to the lobby's own port.
  void Send(uint8_t kind, const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> d(kLobbyHeaderSize, 0);
    memcpy(d.data(), kLobbyMagic, 4);
    d[4] = kind;
    d[6] = static_cast<uint8_t>(payload.size());
    d[7] = static_cast<uint8_t>(payload.size() >> 8);
    d.insert(d.end(), payload.begin(), payload.end());
    SendTo(g_lobby.bound_port, d);
  }
  // Every datagram of `kind` queued now (the socket must not block).
  std::vector<std::vector<uint8_t>> Take(uint8_t kind) const {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buffer(2048);
    for (;;) {
      const int n = recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
      if (n < 0) return out;
      if (n >= static_cast<int>(kLobbyHeaderSize) && buffer[4] == kind) out.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }
};
