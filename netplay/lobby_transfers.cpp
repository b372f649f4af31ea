// The lobby's one outgoing and one incoming transfer, and what a completed one brings.
#include <cstdlib>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/session.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"

namespace {

constexpr uint32_t kStartDataHeader = 6;  // battle type, input delay, MatchId
constexpr uint32_t kTransitionNumberSize = 4;

void SendToPeer(void*, uint8_t kind, const uint8_t* payload, uint32_t length) {
  LobbySendToPeer(kind, payload, length);
}

// The link needs no context, since the peer and the socket come from g_lobby. A send while no peer
// is connected is dropped silently.
constexpr TransferLink kPeerLink = {SendToPeer, nullptr};

void FreeBlock(ReceivedBlock* block) { LobbyFreeReceivedBlock(block); }

// Without memory the block is empty but still received.
void KeepBlock(ReceivedBlock* block, const uint8_t* bytes, uint32_t size) {
  // The old contents go first, so bytes must not point into this same block.
  FreeBlock(block);
  block->bytes = size ? static_cast<uint8_t*>(malloc(size)) : nullptr;
  if (block->bytes) {
    memcpy(block->bytes, bytes, size);
    block->size = size;
  }
  block->received = true;
}

}  // namespace

bool LobbyStartTransfer(uint8_t kind, const void* data, uint32_t size) {
  return TransferStart(&g_lobby.outgoing, &g_lobby.transfer_counter, kind, data, size, NetplayNowMs());
}

void LobbyStopTransfer(void) { TransferStop(&g_lobby.outgoing); }
void LobbyResetIncomingTransfer(void) { TransferResetIncoming(&g_lobby.incoming); }

// A lost transfer drops the peer here, so the caller sees TRANSFER_LOST after LobbyDropPeer has
// already run.
TransferPumpResult LobbyPumpTransfer(void) {
  const TransferPumpResult result = TransferPump(&g_lobby.outgoing, NetplayNowMs(), kPeerLink);
  // The same words whatever the kind: the user only knows a match was being set up.
  if (result == TRANSFER_LOST) LobbyDropPeer("Connection lost while sending the match start data.");
  return result;
}

void LobbyOnChunk(const uint8_t* payload, uint32_t length) {
  if (TransferOnChunk(&g_lobby.incoming, payload, length, kPeerLink) == CHUNK_COMPLETED) LobbyOnTransferComplete();
}

void LobbyOnChunkAck(const uint8_t* payload, uint32_t length) { TransferOnAck(&g_lobby.outgoing, payload, length); }

// Resetting the whole block also clears received, and the null pointer makes a second call
// harmless.
void LobbyFreeReceivedBlock(ReceivedBlock* block) {
  free(block->bytes);
  *block = {};
}

void NetplayFreeResyncBuffers(void) {
  FreeBlock(&g_lobby.start_block);
  FreeBlock(&g_lobby.transition_copy);
}

// Runs when an incoming transfer is complete. One sent in the wrong direction, one too short for
// its fixed header or one of an unknown kind is ignored, and what was kept before stays. bytes
// points into the incoming buffer, so a block that has to last is copied.
void LobbyOnTransferComplete(void) {
  const IncomingTransfer& t = g_lobby.incoming;
  const uint32_t size = TransferIncomingSize(&t);
  const uint8_t* bytes = t.buffer;
  const bool joiner = !g_lobby.is_host;
  switch (t.kind) {
    case TRANSFER_MATCH_START_DATA:
      // A 106-byte transfer leaves a start block of 100 bytes after the 6-byte header; exactly 6
      // bytes give an empty block that still counts as received.
      if (!joiner || g_lobby.state != LOBBY_CONNECTED || size < kStartDataHeader) return;
      // This also discards an older transition copy, so new start data does not sit beside a copy
      // from before it.
      NetplayFreeResyncBuffers();
      g_lobby.start_battle_type = bytes[0];
      g_lobby.start_input_delay = bytes[1];
      g_lobby.start_match_id = LoadLe32(bytes + 2);
      KeepBlock(&g_lobby.start_block, bytes + kStartDataHeader, size - kStartDataHeader);
      return;
    case TRANSFER_TRANSITION_COPY:
      if (!joiner || size < kTransitionNumberSize) return;
      g_lobby.transition_number = LoadLe32(bytes);
      KeepBlock(&g_lobby.transition_copy, bytes + kTransitionNumberSize, size - kTransitionNumberSize);
      return;
    case TRANSFER_SESSION_HANDOFF:
      if (joiner && g_lobby.state == LOBBY_CONNECTED) HandoffOnSessionRecord(bytes, size);
      return;
    case TRANSFER_TRANSITION_HASHES:
      if (joiner) {
        g_lobby.hashes_received = NetplayUnpackTransitionHashes(bytes, size, &g_lobby.hashes_number, g_lobby.hashes,
                                                                kMaxTransitionHashes, &g_lobby.hashes_count);
      }
      return;
    case TRANSFER_RESYNC_REQUEST:
      // The request runs the other way: the joiner asks, and the host notes which transition is
      // wanted.
      if (joiner || size < kTransitionNumberSize) return;
      g_lobby.resync_requested = true;
      g_lobby.resync_transition = LoadLe32(bytes);
      return;
    default:
      return;
  }
}
