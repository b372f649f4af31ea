// The lobby's socket: opening and binding, the sends, the receive pump and the queue
// of GekkoNet's datagrams. The socket calls go through the table of socket_ops.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"

namespace {

// The table has to be set before a socket can be opened and must stay set while one is open, since
// closing and receiving call through it without a null check.
const NetSocketOps* g_ops = nullptr;
bool g_test_mode = false;

constexpr uint32_t kLoopbackNet = 0x7F000000;
constexpr uint32_t kLoopbackMask = 0xFF000000;
constexpr uint32_t kLoopbackAddress = 0x7F000001;
// Where the LAN-address probe "connects" (nothing is sent): a documentation address,
// routed like any other public one, so the local address of the default route shows.
constexpr uint32_t kLanProbeTarget = 0xC0000201;  // 192.0.2.1
constexpr uint16_t kLanProbePort = 53;
constexpr char kTestModeLanAddress[] = "127.0.0.1";

bool Open() { return g_lobby.socket != kNetInvalidSocket; }

// When the address cannot be learned, lan_address stays empty and lan_ip zero. Test mode answers
// with loopback and opens no probe socket.
void LearnLanAddress() {
  g_lobby.lan_address[0] = 0;
  g_lobby.lan_ip = 0;
  if (g_test_mode) {
    snprintf(g_lobby.lan_address, sizeof(g_lobby.lan_address), "%s", kTestModeLanAddress);
    g_lobby.lan_ip = kLoopbackAddress;
    return;
  }
  const NetSocket probe = g_ops->open_udp();
  if (probe == kNetInvalidSocket) return;
  NetAddress local = {};
  if (g_ops->connect(probe, {kLanProbeTarget, kLanProbePort}) && g_ops->local_address(probe, &local) &&
      local.ip != 0) {
    NetFormatIp(local.ip, g_lobby.lan_address, sizeof(g_lobby.lan_address));
    g_lobby.lan_ip = local.ip;
  }
  g_ops->close(probe);
}

// Bytes 4 to 7 hold the kind, a zero and the payload length, low byte first: 300 is stored as
// 0x2C, 0x01. The length must already be within kLobbyMaxPayload; LobbySendTo checks it before the
// copy into the stack buffer.
void SendPacket(NetAddress to, uint8_t kind, const void* payload, uint32_t length) {
  uint8_t datagram[kLobbyMaxDatagram];
  memcpy(datagram, kLobbyMagic, sizeof(kLobbyMagic));
  datagram[4] = kind;
  datagram[5] = 0;
  datagram[6] = static_cast<uint8_t>(length);
  datagram[7] = static_cast<uint8_t>(length >> 8);
  if (length) memcpy(datagram + kLobbyHeaderSize, payload, length);
  NetplaySendDatagram(g_lobby.socket, datagram, kLobbyHeaderSize + length, to);
}

// Takes datagrams from the connected peer while a Gekko session exists; when the queue is full the
// new one is dropped and the older ones stay. The record gets its own copies because the receive
// buffer is reused for the next datagram.
void QueueForGekko(NetAddress sender, const uint8_t* bytes, uint32_t length) {
  if (!g_lobby.gekko_session || !g_lobby.connected || !(sender == g_lobby.peer) ||
      g_lobby.peer_queue_count >= kPeerQueueCapacity) {
    return;
  }
  const uint32_t text_length = static_cast<uint32_t>(strlen(g_lobby.peer_text));
  PeerDatagram* record = static_cast<PeerDatagram*>(calloc(1, sizeof(PeerDatagram)));
  // malloc may return null for a zero size, so one byte is asked for instead; null then means that
  // memory ran out.
  char* text = static_cast<char*>(malloc(text_length ? text_length : 1));
  uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
  if (!record || !text || !copy) {
    free(record);
    free(text);
    free(copy);
    return;
  }
  memcpy(text, g_lobby.peer_text, text_length);
  memcpy(copy, bytes, length);
  record->peer_text = text;
  record->peer_text_length = text_length;
  record->length = length;
  record->bytes = copy;
  g_lobby.last_heard_tick = NetplayNowMs();
  g_lobby.peer_queue[g_lobby.peer_queue_count++] = record;
}

}  // namespace

const NetSocketOps* NetplaySocketOps(void) { return g_ops; }
void NetplaySetSocketOps(const NetSocketOps* ops) { g_ops = ops; }
bool NetplayTestMode(void) { return g_test_mode; }
void NetplaySetTestMode(bool on) { g_test_mode = on; }

// The highest byte is the first number: 0xC0A80105 gives 192.168.1.5. The last byte of out is
// zeroed in any case, so size must be at least 1.
void NetFormatIp(uint32_t ip, char* out, int size) {
  NetplayFormat(out, size, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
  out[size - 1] = 0;
}

void NetFormatAddress(NetAddress a, char* out, int size) {
  NetplayFormat(out, size, "%u.%u.%u.%u:%u", a.ip >> 24, a.ip >> 16 & 0xFF, a.ip >> 8 & 0xFF, a.ip & 0xFF,
                a.port);
  out[size - 1] = 0;
}

void NetplaySendDatagram(NetSocket s, const void* bytes, uint32_t length, NetAddress to) {
  if (!g_ops) return;
  if (g_test_mode && (to.ip & kLoopbackMask) != kLoopbackNet) {
    char text[32];
    NetFormatAddress(to, text, sizeof(text));
    NetplayLogEvent("test mode: not sent to %s", text);
    return;
  }
  g_ops->send_to(s, bytes, length, to);
}

void LobbyCloseSocket(void) {
  if (Open()) g_ops->close(g_lobby.socket);
  g_lobby.socket = kNetInvalidSocket;
}

// Tries port, then the ports above it up to kLobbyLastPort, then port 0, which lets the system
// choose. With session_mode set the exact port is required, and a failed first bind ends the
// attempt. After a failed open or bind there is no lobby socket, as the old one was closed at the
// start.
bool LobbyOpenSocket(uint16_t port, int session_mode) {
  if (!g_ops) return false;
  LobbyCloseSocket();
  const NetSocket s = g_ops->open_udp();
  if (s == kNetInvalidSocket) return false;
  bool bound = g_ops->bind(s, port);
  if (!bound && session_mode) {
    g_ops->close(s);
    return false;
  }
  uint16_t requested = port;
  // A 32-bit counter goes from 65535 to 65536 instead of wrapping to port 0.
  for (uint32_t next = static_cast<uint32_t>(port) + 1; !bound && next <= kLobbyLastPort; ++next) {
    bound = g_ops->bind(s, static_cast<uint16_t>(next));
    requested = static_cast<uint16_t>(next);
  }
  if (!bound) {
    bound = g_ops->bind(s, 0);
    requested = 0;
  }
  if (!bound) {
    g_ops->close(s);
    return false;
  }
  NetAddress local = {};
  // The system's answer is preferred because after a bind to port 0 the requested number does not
  // tell the real port.
  g_lobby.bound_port = g_ops->local_address(s, &local) && local.port ? local.port : requested;
  g_ops->configure(s);
  g_lobby.socket = s;
  LearnLanAddress();
  return true;
}

// A payload that is too long is dropped whole, not cut, and the caller is not told.
void LobbySendTo(NetAddress to, uint8_t kind, const void* payload, uint32_t length) {
  if (!Open() || length > kLobbyMaxPayload) return;
  SendPacket(to, kind, payload, length);
}

void LobbySendToPeer(uint8_t kind, const void* payload, uint32_t length) {
  if (!g_lobby.connected) return;
  LobbySendTo(g_lobby.peer, kind, payload, length);
}

void LobbySendToCandidates(uint8_t kind, const void* payload, uint32_t length) {
  for (int i = 0; i < g_lobby.candidate_count; ++i) LobbySendTo(g_lobby.candidates[i], kind, payload, length);
}

void LobbySendMatchEnd(uint32_t match_id, uint8_t reason) {
  uint8_t payload[kMatchEndSize];
  StoreLe32(payload, match_id);
  payload[4] = reason;
  LobbySendToPeer(LOBBY_MATCH_END, payload, sizeof(payload));
}

bool LobbyIsCandidateAddress(NetAddress sender) {
  for (int i = 0; i < g_lobby.candidate_count; ++i) {
    if (g_lobby.candidates[i] == sender) return true;
  }
  return false;
}

// Drains the socket until a receive brings nothing. Lobby packets are recognised by their magic,
// STUN answers are tried next, and what remains is offered to the Gekko queue.
void LobbyReceive(void) {
  uint8_t buffer[kLobbyReceiveBuffer];
  // Open is asked again on each pass, so the loop ends if handling a packet closed the socket.
  while (Open()) {
    uint32_t length = 0;
    NetAddress sender = {};
    const NetReceiveResult r = g_ops->receive_from(g_lobby.socket, buffer, sizeof(buffer), &length, &sender);
    // These results concern a single datagram: a reset can report that an earlier send found no
    // listener. The datagrams waiting behind it are still read.
    if (r == NET_CONNECTION_RESET || r == NET_MESSAGE_SIZE) continue;
    if (r != NET_RECEIVED) return;
    if (length >= kLobbyHeaderSize && memcmp(buffer, kLobbyMagic, sizeof(kLobbyMagic)) == 0) {
      ++g_lobby_trace.dispatched;
      g_lobby_trace.last_kind = buffer[4];
      g_lobby_trace.last_length = length - kLobbyHeaderSize;
      LobbyDispatch(sender, buffer, buffer + kLobbyHeaderSize, length - kLobbyHeaderSize);
      continue;
    }
    ++g_lobby_trace.stun_checked;
    if (NetplayParseStunResponse(buffer, length, sender)) continue;
    QueueForGekko(sender, buffer, length);
  }
}

void NetplayFreePeerQueue(void) {
  for (uint32_t i = 0; i < g_lobby.peer_queue_count; ++i) {
    free(g_lobby.peer_queue[i]->peer_text);
    free(g_lobby.peer_queue[i]->bytes);
    free(g_lobby.peer_queue[i]);
    g_lobby.peer_queue[i] = nullptr;
  }
  g_lobby.peer_queue_count = 0;
}
