// The chunked transfer engine: sizes, the checks on a chunk, duplicates, acknowledgements
// and both directions over a link that loses, duplicates and reorders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/netplay/transfer_link.h"

namespace {

// Exercises the sender and the receiver of a transfer apart, then together over the simulated
// link. The separate tests catch what a sender emits in a Recorder, or build single chunks and
// acknowledgements by hand, so that one header field or one millisecond can be varied. The link
// tests let both ends run until the senders go idle and compare the received bytes. Pattern mixes
// in the higher bits of the index, so chunks in the wrong place show up, and the salt tells two
// directions apart.
std::vector<uint8_t> Pattern(uint32_t size, uint32_t salt = 0) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + salt + (i >> 8));
  return v;
}

// Keeps each sent datagram instead of delivering it; the destination is a fixed 0. The link it
// returns points back at the recorder, which must outlive it.
struct Recorder {
  std::vector<link_sim::Datagram> sent;
  static void Send(void* c, uint8_t kind, const uint8_t* p, uint32_t n) {
    static_cast<Recorder*>(c)->sent.push_back({0, kind, std::vector<uint8_t>(p, p + n)});
  }
  TransferLink Link() { return {Send, this}; }
};

// Lays out the header by hand: a little-endian id in bytes 0 to 3, then kind, count, index and a
// zero, followed by data of 0x5A. It checks nothing, so that malformed chunks can be built too.
std::vector<uint8_t> Chunk(uint32_t id, uint8_t kind, uint8_t count, uint8_t index, uint32_t data_length) {
  std::vector<uint8_t> p(kChunkHeader + data_length, 0x5A);
  StoreLe32(p.data(), id);
  p[4] = kind;
  p[5] = count;
  p[6] = index;
  p[7] = 0;
  return p;
}

TEST(Transfer, ChunkCountsFollowTheSize) {
  struct Case {
    uint32_t size;
    bool accepted;
    uint32_t chunks;
    uint32_t last_chunk_data;
  };
  // 306,000 bytes are exactly 255 chunks of 1,200, the largest count the one-byte header field can
  // hold; one byte more would need 256. At 1,201 bytes the second chunk carries a single byte.
  const Case cases[] = {{1200, true, 1, 1200}, {1201, true, 2, 1}, {306000, true, 255, 1200}, {306001, false, 0, 0},
                        {0, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    OutgoingTransfer t = {};
    uint32_t counter = 0;
    // The zero-size case still passes a real pointer, so the size alone is the reason for the
    // refusal.
    const std::vector<uint8_t> data = Pattern(c.size ? c.size : 1);
    EXPECT_EQ(TransferStart(&t, &counter, TRANSFER_MATCH_START_DATA, data.data(), c.size, 10), c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(t.active);
      continue;
    }
    EXPECT_EQ(t.id, 1u);
    EXPECT_EQ(t.chunk_count, c.chunks);
    Recorder r;
    // One pump sends every chunk, without waiting for acknowledgements in between.
    EXPECT_EQ(TransferPump(&t, 10, r.Link()), TRANSFER_SENT);
    ASSERT_EQ(r.sent.size(), c.chunks);
    EXPECT_EQ(r.sent.back().payload.size(), kChunkHeader + c.last_chunk_data);
    EXPECT_EQ(r.sent.back().payload[6], c.chunks - 1);
    TransferStop(&t);
  }
}

TEST(Transfer, RefusedStartKeepsTheRunningTransfer) {
  OutgoingTransfer t = {};
  uint32_t counter = 0;
  const std::vector<uint8_t> data = Pattern(306001);
  ASSERT_TRUE(TransferStart(&t, &counter, TRANSFER_SESSION_HANDOFF, data.data(), 5000, 10));
  // The size must be checked before the running transfer is released, or a refused start would
  // lose it.
  EXPECT_FALSE(TransferStart(&t, &counter, TRANSFER_SESSION_HANDOFF, data.data(), 306001, 20));
  EXPECT_TRUE(t.active);
  EXPECT_EQ(t.size, 5000u);
  // A valid start replaces the running transfer without a stop in between. Its id of 2 also shows
  // that the refused start used none up.
  ASSERT_TRUE(TransferStart(&t, &counter, TRANSFER_SESSION_HANDOFF, data.data(), 10, 20));
  EXPECT_EQ(t.id, 2u);  // ids count up with the process
  TransferStop(&t);
}

TEST(Transfer, DuplicateChunkOfACompleteTransferIsAcknowledgedNotCopied) {
  IncomingTransfer in = {};
  Recorder r;
  const std::vector<uint8_t> first = Chunk(7, TRANSFER_TRANSITION_COPY, 2, 0, 1200);
  std::vector<uint8_t> last = Chunk(7, TRANSFER_TRANSITION_COPY, 2, 1, 10);
  EXPECT_EQ(TransferOnChunk(&in, first.data(), static_cast<uint32_t>(first.size()), r.Link()), CHUNK_ACKNOWLEDGED);
  EXPECT_EQ(TransferOnChunk(&in, last.data(), static_cast<uint32_t>(last.size()), r.Link()), CHUNK_COMPLETED);
  EXPECT_EQ(TransferIncomingSize(&in), 1210u);
  // The buffer holds 0x5A from the first arrival. Byte 1200 is where chunk 1 begins, so copying
  // the duplicate would put 0x11 there.
  last[kChunkHeader] = 0x11;  // a copy would show
  // The duplicate still needs an answer: if the earlier acknowledgement was lost, the sender would
  // go on resending until it gave up. It must not report completion a second time, though.
  EXPECT_EQ(TransferOnChunk(&in, last.data(), static_cast<uint32_t>(last.size()), r.Link()), CHUNK_ACKNOWLEDGED);
  EXPECT_EQ(in.buffer[1200], 0x5A);
  ASSERT_EQ(r.sent.size(), 3u);
  for (const auto& ack : r.sent) {
    EXPECT_EQ(ack.kind, LOBBY_CHUNK_ACK);
    ASSERT_EQ(ack.payload.size(), kChunkAckSize);
    EXPECT_EQ(LoadLe32(ack.payload.data()), 7u);
  }
  // One bit stands for each chunk, lowest first: 0x01 for chunk 0 and 0x02 for chunk 1.
  EXPECT_EQ(r.sent.back().payload[4], 0x03);  // both chunks
  TransferResetIncoming(&in);
}

TEST(Transfer, MalformedChunksAreIgnoredAndNotAcknowledged) {
  IncomingTransfer in = {};
  Recorder r;
  const std::vector<uint8_t> good = Chunk(3, TRANSFER_MATCH_START_DATA, 4, 0, 1200);
  // Sets up id 3 with four chunks, which the entries below that reuse the id with another count or
  // kind contradict.
  ASSERT_EQ(TransferOnChunk(&in, good.data(), static_cast<uint32_t>(good.size()), r.Link()), CHUNK_ACKNOWLEDGED);
  r.sent.clear();
  const std::vector<std::vector<uint8_t>> bad = {
      Chunk(3, TRANSFER_MATCH_START_DATA, 4, 1, 1199),   // a non-last chunk short of 1,200
      Chunk(3, TRANSFER_MATCH_START_DATA, 0, 0, 10),     // no chunks
      Chunk(3, TRANSFER_MATCH_START_DATA, 4, 4, 10),     // index past the count
      Chunk(3, TRANSFER_MATCH_START_DATA, 4, 3, 1201),   // more than a chunk of data
      Chunk(3, TRANSFER_MATCH_START_DATA, 200, 199, 1200),  // the same id with another count
      Chunk(3, TRANSFER_TRANSITION_COPY, 4, 2, 1200),    // the same id with another kind
      std::vector<uint8_t>(7, 0),                        // shorter than a chunk header
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TransferOnChunk(&in, bad[i].data(), static_cast<uint32_t>(bad[i].size()), r.Link()), CHUNK_IGNORED);
  }
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(in.chunk_count, 4u);
  // Only chunk 0 is marked, so none of the ignored chunks left a trace in the running transfer.
  EXPECT_EQ(in.received[0], 0x01);
  TransferResetIncoming(&in);
}

TEST(Transfer, AChunkWithANewIdStartsOver) {
  IncomingTransfer in = {};
  Recorder r;
  const std::vector<uint8_t> a = Chunk(1, TRANSFER_MATCH_START_DATA, 3, 0, 1200);
  const std::vector<uint8_t> b = Chunk(2, TRANSFER_TRANSITION_COPY, 1, 0, 50);
  TransferOnChunk(&in, a.data(), static_cast<uint32_t>(a.size()), r.Link());
  // The first transfer still lacks two chunks. The new id abandons it, and the size of 50 shows
  // that nothing of it is counted.
  EXPECT_EQ(TransferOnChunk(&in, b.data(), static_cast<uint32_t>(b.size()), r.Link()), CHUNK_COMPLETED);
  EXPECT_EQ(in.id, 2u);
  EXPECT_EQ(in.kind, TRANSFER_TRANSITION_COPY);
  EXPECT_EQ(TransferIncomingSize(&in), 50u);
  TransferResetIncoming(&in);
}

TEST(Transfer, ResendsEvery150MsAndGivesUpAfter15Seconds) {
  OutgoingTransfer t = {};
  uint32_t counter = 0;
  const std::vector<uint8_t> data = Pattern(3000);
  ASSERT_TRUE(TransferStart(&t, &counter, TRANSFER_MATCH_START_DATA, data.data(), 3000, 1000));
  Recorder r;
  EXPECT_EQ(TransferPump(&t, 1000, r.Link()), TRANSFER_SENT);
  // 3,000 bytes make three chunks. 149 ms after the first sending nothing goes out, at 150 ms all
  // three go again, which gives the six below.
  EXPECT_EQ(TransferPump(&t, 1149, r.Link()), TRANSFER_WAITING);
  EXPECT_EQ(TransferPump(&t, 1150, r.Link()), TRANSFER_SENT);
  EXPECT_EQ(r.sent.size(), 6u);
  // An acknowledgement of chunk 1 leaves chunks 0 and 2 to resend.
  std::vector<uint8_t> ack(kChunkAckSize, 0);
  StoreLe32(ack.data(), t.id);
  ack[4] = 0x02;
  // False means that chunks are still outstanding; the result turns true only with the
  // acknowledgement that finishes the transfer.
  EXPECT_FALSE(TransferOnAck(&t, ack.data(), kChunkAckSize));
  r.sent.clear();
  EXPECT_EQ(TransferPump(&t, 1300, r.Link()), TRANSFER_SENT);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[1].payload[6], 2);
  // The limit counts from the start at 1000 and includes its last millisecond. The acknowledgement
  // in between did not extend it.
  EXPECT_EQ(TransferPump(&t, 16000, r.Link()), TRANSFER_SENT);  // 15,000 ms since the start
  EXPECT_EQ(TransferPump(&t, 16001, r.Link()), TRANSFER_LOST);
  EXPECT_FALSE(t.active);
  // Giving up also releases the sender's data, so no stop is needed here.
  EXPECT_EQ(t.data, nullptr);
}

TEST(Transfer, AnAcknowledgementOfAnotherIdChangesNothing) {
  OutgoingTransfer t = {};
  uint32_t counter = 0;
  const std::vector<uint8_t> data = Pattern(100);
  ASSERT_TRUE(TransferStart(&t, &counter, TRANSFER_MATCH_START_DATA, data.data(), 100, 1));
  // With every bit set this would finish the transfer at once, so the wrong id is all that holds
  // it back.
  std::vector<uint8_t> ack(kChunkAckSize, 0xFF);
  StoreLe32(ack.data(), t.id + 1);
  EXPECT_FALSE(TransferOnAck(&t, ack.data(), kChunkAckSize));
  EXPECT_TRUE(t.active);
  StoreLe32(ack.data(), t.id);
  // The id and the set bits are already present in this shorter length, but one missing byte is
  // enough to refuse it.
  EXPECT_FALSE(TransferOnAck(&t, ack.data(), kChunkAckSize - 1));  // short
  EXPECT_TRUE(TransferOnAck(&t, ack.data(), kChunkAckSize));
  EXPECT_FALSE(t.active);
}

TEST(Transfer, BothWaysOverALinkThatLosesDuplicatesAndReorders) {
  link_sim::Link link;
  link.loss_percent = 20;
  link.duplicate_percent = 20;
  link.reorder = true;
  const std::vector<uint8_t> forth = Pattern(100000, 1);
  // 2,401 bytes end in a third chunk of one byte, while the 100,000 the other way take 84 chunks.
  const std::vector<uint8_t> back = Pattern(2401, 2);
  ASSERT_TRUE(TransferStart(&link.sides[0].out, &link.sides[0].id_counter, TRANSFER_MATCH_START_DATA, forth.data(),
                            static_cast<uint32_t>(forth.size()), link.now));
  ASSERT_TRUE(TransferStart(&link.sides[1].out, &link.sides[1].id_counter, TRANSFER_RESYNC_REQUEST, back.data(),
                            static_cast<uint32_t>(back.size()), link.now));
  // At one millisecond a step the cap stays below the 15 s limit, so a sender that is idle
  // afterwards was acknowledged and did not give up.
  for (int i = 0; i < 10000 && (link.sides[0].out.active || link.sides[1].out.active); ++i) link.Step();
  EXPECT_FALSE(link.sides[0].out.active);
  EXPECT_FALSE(link.sides[1].out.active);
  // Exactly one completion, although duplicates may arrive after the last missing chunk.
  EXPECT_EQ(link.sides[1].completed, 1);
  EXPECT_EQ(link.sides[0].completed, 1);
  EXPECT_EQ(link.sides[1].received, forth);
  EXPECT_EQ(link.sides[0].received, back);
  EXPECT_EQ(link.sides[1].in.kind, TRANSFER_MATCH_START_DATA);
}

TEST(Transfer, FifteenSecondsWithoutAcknowledgementsIsLost) {
  link_sim::Link link;
  link.loss_percent = 100;
  const std::vector<uint8_t> data = Pattern(5000);
  ASSERT_TRUE(TransferStart(&link.sides[0].out, &link.sides[0].id_counter, TRANSFER_MATCH_START_DATA, data.data(),
                            5000, link.now));
  TransferPumpResult last = TRANSFER_IDLE;
  uint32_t steps = 0;
  while (last != TRANSFER_LOST && steps < 20000) {
    // Pumped directly because Step discards the result. With total loss nothing reaches the wire,
    // so there is nothing to deliver.
    last = TransferPump(&link.sides[0].out, link.now, link.LinkOf(0));
    ++link.now;
    ++steps;
  }
  EXPECT_EQ(last, TRANSFER_LOST);
  // The first pump comes at 0 ms, so the one at 15,001 ms is number 15,002.
  EXPECT_EQ(steps, 15002u);  // the pump at 15,001 ms past the start declares it lost
}

}  // namespace
