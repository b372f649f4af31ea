// A 306,000-byte transfer between two engines over an in-memory loopback link that
// loses 5% of its datagrams; the clock is the link's own, one step a millisecond.
#include <cstdio>
#include <vector>

#include "tests/netplay/transfer_link.h"

int main() {
  constexpr uint32_t kSize = kMaxTransferSize;
  constexpr uint32_t kLossPercent = 5;
  constexpr int kMaxSteps = 20000;
  link_sim::Link link;
  link.loss_percent = kLossPercent;
  std::vector<uint8_t> data(kSize);
  for (uint32_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  const uint32_t start = link.now;
  if (!TransferStart(&link.sides[0].out, &link.sides[0].id_counter, TRANSFER_TRANSITION_COPY, data.data(), kSize,
                     start)) {
    fputs("transfer refused\n", stderr);
    return 1;
  }
  const uint32_t chunks = link.sides[0].out.chunk_count;
  for (int i = 0; i < kMaxSteps && link.sides[0].out.active; ++i) link.Step();
  if (link.sides[0].out.active || link.sides[1].received != data) {
    fputs("transfer did not complete\n", stderr);
    return 1;
  }
  printf("transfer: %u bytes in %u ms, %u chunks resent\n", kSize, link.now - start, link.sent_chunks - chunks);
  return 0;
}
