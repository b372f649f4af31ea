/*
 * Moves a record of up to 255 chunks over a link that may drop, repeat or reorder datagrams. The
 * sender keeps its own copy and a bitmap of acknowledged chunks; each due pump resends the chunks
 * still missing from it. The receiver places a chunk by its index, marks its own bitmap and
 * answers with that whole bitmap, which the sender merges until every chunk is covered. Both
 * structures must be zeroed before first use, since starting or resetting one frees its pointer.
 */
#include "netplay/transfer.h"

#include <cstdlib>
#include <cstring>

#include "netplay/protocol.h"

namespace {

bool BitSet(const uint8_t* bitmap, uint32_t i) { return bitmap[i / 8] >> (i % 8) & 1; }
void SetBit(uint8_t* bitmap, uint32_t i) { bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); }

// A count of 0 would give true, so callers keep transfers without chunks out beforehand.
bool AllBelow(const uint8_t* bitmap, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!BitSet(bitmap, i)) return false;
  }
  return true;
}

void SendAck(const IncomingTransfer* t, TransferLink link) {
  uint8_t ack[kChunkAckSize];
  StoreLe32(ack, t->id);
  memcpy(ack + 4, t->received, kChunkBitmapBytes);
  link.send(link.context, LOBBY_CHUNK_ACK, ack, sizeof(ack));
}

}  // namespace

bool TransferStart(OutgoingTransfer* t, uint32_t* id_counter, uint8_t kind, const void* data, uint32_t size,
                   uint32_t now) {
  // Rounds up in 64 bits, since a size near the 32-bit limit would wrap: 1,201 bytes give (1201 +
  // 1199) / 1200 = 2 chunks.
  const uint64_t count = (static_cast<uint64_t>(size) + kChunkData - 1) / kChunkData;
  if (count == 0 || count > kMaxChunks) return false;
  TransferStop(t);
  uint8_t* copy = static_cast<uint8_t*>(malloc(size));
  if (!copy) return false;
  memcpy(copy, data, size);
  t->data = copy;
  t->id = ++*id_counter;
  t->kind = kind;
  t->size = size;
  t->chunk_count = static_cast<uint32_t>(count);
  memset(t->acknowledged, 0, sizeof(t->acknowledged));
  t->start_tick = now;
  t->last_send_tick = 0;
  t->active = true;
  return true;
}

void TransferStop(OutgoingTransfer* t) {
  free(t->data);
  memset(t, 0, sizeof(*t));
}

TransferPumpResult TransferPump(OutgoingTransfer* t, uint32_t now, TransferLink link) {
  if (!t->active) return TRANSFER_IDLE;
  if (now - t->start_tick > kTransferGiveUpMs) {
    TransferStop(t);
    return TRANSFER_LOST;
  }
  if (t->last_send_tick != 0 && now - t->last_send_tick < kTransferResendMs) return TRANSFER_WAITING;
  uint8_t payload[kChunkHeader + kChunkData];
  for (uint32_t i = 0; i < t->chunk_count; ++i) {
    if (BitSet(t->acknowledged, i)) continue;
    const uint32_t offset = i * kChunkData;
    // Only the last chunk can be short: 3,000 bytes go as 1,200, 1,200 and, from offset 2,400,
    // 600.
    const uint32_t length = t->size - offset < kChunkData ? t->size - offset : kChunkData;
    StoreLe32(payload, t->id);
    payload[4] = t->kind;
    payload[5] = static_cast<uint8_t>(t->chunk_count);
    payload[6] = static_cast<uint8_t>(i);
    payload[7] = 0;
    memcpy(payload + kChunkHeader, t->data + offset, length);
    link.send(link.context, LOBBY_CHUNK, payload, kChunkHeader + length);
  }
  // A tick count of exactly 0 would read as "never sent".
  t->last_send_tick = now ? now : 1;
  return TRANSFER_SENT;
}

bool TransferOnAck(OutgoingTransfer* t, const uint8_t* payload, uint32_t length) {
  if (!t->active || length < kChunkAckSize || LoadLe32(payload) != t->id) return false;
  // Merging with OR keeps the bits of earlier acknowledgements, so an older one arriving late
  // cannot undo progress.
  for (uint32_t i = 0; i < kChunkBitmapBytes; ++i) t->acknowledged[i] |= payload[4 + i];
  if (!AllBelow(t->acknowledged, t->chunk_count)) return false;
  TransferStop(t);
  return true;
}

ChunkResult TransferOnChunk(IncomingTransfer* t, const uint8_t* payload, uint32_t length, TransferLink link) {
  if (length < kChunkHeader) return CHUNK_IGNORED;
  const uint32_t id = LoadLe32(payload);
  const uint8_t kind = payload[4];
  const uint32_t count = payload[5];
  const uint32_t index = payload[6];
  const uint32_t data_length = length - kChunkHeader;
  if (count == 0 || index >= count || data_length > kChunkData) return CHUNK_IGNORED;
  // A short chunk before the last would leave a gap in the record, so it is dropped without an
  // acknowledgement.
  if (index != count - 1 && data_length != kChunkData) return CHUNK_IGNORED;
  if (!t->active || t->id != id) {
    TransferResetIncoming(t);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(count, kChunkData));
    if (!buffer) return CHUNK_IGNORED;
    t->active = true;
    t->id = id;
    t->kind = kind;
    t->chunk_count = count;
    t->buffer = buffer;
  } else if (t->chunk_count != count || t->kind != kind) {
    // The buffer was sized by this transfer's first chunk: another count could write
    // past it, so such a chunk is not the same transfer and is not acknowledged.
    return CHUNK_IGNORED;
  }
  ChunkResult result = CHUNK_ACKNOWLEDGED;
  // A repeat after completion is still acknowledged, because the sender resends until the full
  // bitmap reaches it, but the buffer and size no longer change.
  if (!t->complete) {
    memcpy(t->buffer + index * kChunkData, payload + kChunkHeader, data_length);
    SetBit(t->received, index);
    if (index == count - 1) t->last_chunk_length = data_length;
    if (AllBelow(t->received, count)) {
      t->complete = true;
      result = CHUNK_COMPLETED;
    }
  }
  SendAck(t, link);
  return result;
}

// Meaningful once complete: until the last chunk arrives, its length counts as 0. Three chunks
// ending in 600 bytes give 2 * 1200 + 600 = 3,000.
uint32_t TransferIncomingSize(const IncomingTransfer* t) {
  if (!t->active || t->chunk_count == 0) return 0;
  return (t->chunk_count - 1) * kChunkData + t->last_chunk_length;
}

void TransferResetIncoming(IncomingTransfer* t) {
  free(t->buffer);
  memset(t, 0, sizeof(*t));
}
