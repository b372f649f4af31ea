// The lobby's datagram format on the wire: header, kinds and transfer kinds.
#pragma once

#include <cstdint>

constexpr uint8_t kLobbyMagic[4] = {'Q', 'R', 'V', 'N'};
constexpr uint32_t kLobbyHeaderSize = 8;
constexpr uint32_t kLobbyMaxPayload = 1492;
constexpr uint32_t kLobbyMaxDatagram = kLobbyHeaderSize + kLobbyMaxPayload;
// Larger than the 1500 bytes of the biggest datagram, so an oversized one can be told from one of
// full size.
constexpr uint32_t kLobbyReceiveBuffer = 2048;

// These numbers travel in the header's kind byte, so both programs must agree on them.
enum LobbyKind : uint8_t {
  LOBBY_JOIN = 1,
  LOBBY_JOIN_REPLY = 2,
  LOBBY_HEARTBEAT = 3,
  LOBBY_HEARTBEAT_ECHO = 4,
  LOBBY_READY_AT_SELECT = 5,
  LOBBY_CHUNK = 6,
  LOBBY_CHUNK_ACK = 7,
  LOBBY_MATCH_END = 8,
  LOBBY_LEAVE = 9,
  LOBBY_PROBE = 10,
  LOBBY_DESYNC_REGIONS = 11,
  LOBBY_SESSION_ANSWER = 12,
  LOBBY_SWEEP_HASHES = 13,
};

enum TransferKind : uint8_t {
  TRANSFER_MATCH_START_DATA = 1,
  TRANSFER_TRANSITION_COPY = 2,
  TRANSFER_SESSION_HANDOFF = 3,
  TRANSFER_TRANSITION_HASHES = 4,
  TRANSFER_RESYNC_REQUEST = 5,
};

// The `Join` and `JoinReply` payloads: offsets within the payload.
constexpr uint32_t kJoinSize = 65;
constexpr uint32_t kJoinBuildOffset = 4;
constexpr uint32_t kJoinLayoutOffset = 8;
// One byte right after the 16 layout bytes at 8 to 23; the 8-byte files hash follows at 25 to 32
// and the version at 33 to 64, which makes 65.
constexpr uint32_t kJoinLayoutByteOffset = 24;
constexpr uint32_t kJoinFilesOffset = 25;
constexpr uint32_t kJoinVersionOffset = 33;
constexpr uint32_t kJoinVersionSize = 32;
constexpr uint32_t kReplySize = 137;
constexpr uint32_t kReplyAcceptedOffset = 8;
constexpr uint32_t kReplyTextOffset = 9;
constexpr uint32_t kReplyTextSize = 96;
// The text runs from 9 to 104, and 32 version bytes from 105 end the reply at 137.
constexpr uint32_t kReplyVersionOffset = 105;
constexpr uint32_t kHeartbeatSize = 5;
constexpr uint32_t kMatchEndSize = 5;

// The fields fall on their natural alignment, so no padding enters the 8 bytes.
struct LobbyPacketHeader {
  uint8_t magic[4];
  uint8_t kind;
  uint8_t zero;
  uint16_t payload_length;  // little-endian; the receiver goes by the datagram's size
};
static_assert(sizeof(LobbyPacketHeader) == kLobbyHeaderSize);

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Each byte is widened before its shift, since a plain byte promotes to int and a high one shifted
// by 24 would reach the sign bit.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
