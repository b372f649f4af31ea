// One datagram from the peer as the lobby hands it to the lockstep transport: three
// allocations (record, text, bytes), all freed with the adapter's `free`.
#pragma once

#include <cstdint>

struct PeerDatagram {
  char* peer_text;          // "%u.%u.%u.%u:%u" without a NUL
  uint32_t peer_text_length;
  uint32_t unused;
  uint32_t length;
  uint32_t unused2;
  uint8_t* bytes;
};
static_assert(sizeof(PeerDatagram) == 32);
static_assert(__builtin_offsetof(PeerDatagram, peer_text_length) == 8);
static_assert(__builtin_offsetof(PeerDatagram, length) == 16);
static_assert(__builtin_offsetof(PeerDatagram, bytes) == 24);
