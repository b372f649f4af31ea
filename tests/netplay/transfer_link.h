// Two transfer engines joined by an in-memory link that loses, duplicates and reorders
// datagrams on a fixed random sequence, over the test's own clock.
#pragma once

#include <cstdint>
#include <vector>

#include "netplay/protocol.h"
#include "netplay/transfer.h"

namespace link_sim {

// Carries datagrams between two transfer engines in memory, one simulated millisecond for each
// Step. Both senders are pumped through Send, which may drop or double a datagram before it joins
// the wire, then Deliver hands chunks to the receiver and acknowledgements to the sender.
// Acknowledgements produced while delivering join the same wire and so arrive within the same
// step. Loss, duplication and order draw on one seed, so a run repeats exactly.
struct Datagram {
  int to;  // 0 or 1
  uint8_t kind;
  std::vector<uint8_t> payload;
};

struct Side {
  OutgoingTransfer out = {};
  IncomingTransfer in = {};
  uint32_t id_counter = 0;
  int completed = 0;
  std::vector<uint8_t> received;
};

struct Link {
  Side sides[2];
  std::vector<Datagram> wire;
  uint32_t loss_percent = 0;
  uint32_t duplicate_percent = 0;
  bool reorder = false;
  // Must not be zero: the shifts and exclusive ors in Random would then give zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  uint32_t sent_chunks = 0;
  uint32_t now = 1000;

  uint32_t Random(uint32_t below) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint32_t>(seed % below);
  }

  struct Context {
    Link* link;
    int to;
  };
  // These hold the address of this Link, so it has to stay where it was built.
  Context contexts[2] = {{this, 1}, {this, 0}};  // side 0 sends to side 1 and back

  static void Send(void* c, uint8_t kind, const uint8_t* payload, uint32_t length) {
    Context* ctx = static_cast<Context*>(c);
    Link* l = ctx->link;
    // Counted before the loss, so lost chunks are included, while a duplicate made by the link is
    // not counted again.
    if (kind == LOBBY_CHUNK) ++l->sent_chunks;
    if (l->loss_percent && l->Random(100) < l->loss_percent) return;
    Datagram d{ctx->to, kind, std::vector<uint8_t>(payload, payload + length)};
    l->wire.push_back(d);
    if (l->duplicate_percent && l->Random(100) < l->duplicate_percent) l->wire.push_back(d);
  }

  TransferLink LinkOf(int side) { return {Send, &contexts[side]}; }

  void Deliver(const Datagram& d) {
    Side& s = sides[d.to];
    if (d.kind == LOBBY_CHUNK) {
      if (TransferOnChunk(&s.in, d.payload.data(), static_cast<uint32_t>(d.payload.size()), LinkOf(d.to)) ==
          CHUNK_COMPLETED) {
        ++s.completed;
        // Copied out at once, because a chunk with a new id starts the incoming transfer over.
        s.received.assign(s.in.buffer, s.in.buffer + TransferIncomingSize(&s.in));
      }
    } else if (d.kind == LOBBY_CHUNK_ACK) {
      TransferOnAck(&s.out, d.payload.data(), static_cast<uint32_t>(d.payload.size()));
    }
  }

  // One millisecond: both sides pump, then everything on the wire arrives.
  void Step() {
    TransferPump(&sides[0].out, now, LinkOf(0));
    TransferPump(&sides[1].out, now, LinkOf(1));
    while (!wire.empty()) {
      const size_t i = reorder ? Random(static_cast<uint32_t>(wire.size())) : 0;
      // Copied before the erase, since Deliver may push an acknowledgement and move the vector's
      // storage.
      Datagram d = wire[i];
      wire.erase(wire.begin() + static_cast<long>(i));
      Deliver(d);
    }
    ++now;
  }

  ~Link() {
    for (Side& s : sides) {
      TransferStop(&s.out);
      TransferResetIncoming(&s.in);
    }
  }
};

}  // namespace link_sim
