// Chunked reliable transfers of the larger records over the lobby's datagrams: pure
// logic over the tick source's times and a send function.
#pragma once

#include <cstdint>

constexpr uint32_t kChunkData = 1200;
constexpr uint32_t kChunkHeader = 8;
constexpr uint32_t kMaxChunks = 255;
constexpr uint32_t kMaxTransferSize = kChunkData * kMaxChunks;  // 306,000
constexpr uint32_t kChunkBitmapBytes = 32;
constexpr uint32_t kChunkAckSize = 4 + kChunkBitmapBytes;
constexpr uint32_t kTransferResendMs = 150;
constexpr uint32_t kTransferGiveUpMs = 15000;

struct OutgoingTransfer {
  bool active;
  uint32_t id;
  uint8_t kind;
  uint8_t* data;  // owned copy
  uint32_t size;
  uint32_t chunk_count;
  uint8_t acknowledged[kChunkBitmapBytes];
  uint32_t start_tick;
  uint32_t last_send_tick;  // 0: never sent
};

struct IncomingTransfer {
  bool active;
  uint32_t id;
  uint8_t kind;
  uint32_t chunk_count;
  uint8_t* buffer;  // chunk_count x 1,200 bytes
  uint8_t received[kChunkBitmapBytes];
  uint32_t last_chunk_length;
  bool complete;
};

// Sends one lobby datagram of the given kind to the peer.
using TransferSend = void (*)(void* context, uint8_t kind, const uint8_t* payload, uint32_t length);
struct TransferLink {
  TransferSend send;
  void* context;
};

// False for sizes 0 and above 306,000 (the current transfer stays) and without memory
// (no transfer is left). `id_counter` gives the id: counter + 1.
bool TransferStart(OutgoingTransfer* t, uint32_t* id_counter, uint8_t kind, const void* data, uint32_t size,
                   uint32_t now);
void TransferStop(OutgoingTransfer* t);

enum TransferPumpResult { TRANSFER_IDLE, TRANSFER_SENT, TRANSFER_WAITING, TRANSFER_LOST };
// Sends every chunk not yet acknowledged when due; after 15 s frees it and says lost.
TransferPumpResult TransferPump(OutgoingTransfer* t, uint32_t now, TransferLink link);
// A ChunkAck's payload: true when it finished the transfer (which is then freed).
bool TransferOnAck(OutgoingTransfer* t, const uint8_t* payload, uint32_t length);

enum ChunkResult { CHUNK_IGNORED, CHUNK_ACKNOWLEDGED, CHUNK_COMPLETED };
// A Chunk's payload from the peer. CHUNK_COMPLETED once, when the last missing chunk
// arrives; the consumer runs then.
ChunkResult TransferOnChunk(IncomingTransfer* t, const uint8_t* payload, uint32_t length, TransferLink link);
uint32_t TransferIncomingSize(const IncomingTransfer* t);
void TransferResetIncoming(IncomingTransfer* t);
