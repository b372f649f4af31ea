// Which 64 KiB guest blocks the RAM sweep may read: asked of the host once a block and
// kept, until the guest changes a page's protection inside the block.
#include <cstdint>

#include "netplay/diag.h"
#include "translated/conventions.h"

namespace {

constexpr uint8_t kAskHost = 0;
constexpr uint8_t kReadable = 1;
constexpr uint8_t kUnreadable = 2;

uint8_t g_readability[kSweepCacheBlocks];
SweepReadableQuery g_query = NetplayHostRangeReadable;

}  // namespace

void NetplaySetSweepReadableQuery(SweepReadableQuery query) {
  g_query = query ? query : NetplayHostRangeReadable;
  for (uint8_t& b : g_readability) b = kAskHost;
}

const uint8_t* SessionGuestSweepBlock(uint32_t guest) {
  if (guest % kSweepBlockSize != 0 || guest > kSweepGuestLimit) return nullptr;
  const uint8_t* host = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(xbox_GuestToHost(guest)));
  uint8_t& known = g_readability[guest / kSweepBlockSize];
  if (known == kAskHost) known = g_query(host, kSweepBlockSize) ? kReadable : kUnreadable;
  return known == kReadable ? host : nullptr;
}

void NetplayForgetSweepReadability(uint32_t first, uint32_t length) {
  if (length == 0 || first > kSweepGuestLimit) return;
  const uint64_t last = static_cast<uint64_t>(first) + length - 1;
  const uint64_t end_block = last / kSweepBlockSize < kSweepCacheBlocks ? last / kSweepBlockSize : kSweepCacheBlocks - 1;
  for (uint64_t b = first / kSweepBlockSize; b <= end_block; ++b) g_readability[b] = kAskHost;
}
