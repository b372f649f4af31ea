// The RAM sweep during an online match: its set-up with the start-up Diag, a batch a
// reported frame sent to the peer, the event lines, the block dumps 120 frames after a
// difference, and the summary at the match end.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "netplay/diag.h"
#include "netplay/lobby.h"
#include "netplay/protocol.h"

namespace {

// Compares guest RAM between the two sides during a match, a batch of block hashes at a time.
// NetplaySweepBeginMatch sets up the sweep; NetplaySweepReportFrame then hashes a batch, sends it,
// compares peer batches that were waiting for it and writes due dumps. Peer batches enter through
// NetplaySweepOfferPeerBatch, and the events from both paths go through the same log.
// NetplaySweepEndMatch sums up and frees the sweep. The flag g_lobby.sweep_running gates the steps
// between begin and end.
constexpr uint32_t kSweepHeader = 12;  // frame, first block, count
// A block's change counter stops here instead of wrapping to 0, which would let its lines start
// again.
constexpr uint16_t kStopCounting = 0xFFFF;
constexpr int kLineSize = 200;
constexpr int kBlockNameSize = 64;

RamSweep g_sweep;
SweepLog g_log;
double g_hash_ms;
uint32_t g_hashed_frames;

void LogLine(const char* text) { NetplayLogEvent("%s", text); }

// An unreadable block leaves an empty file. The role in the name keeps the two sides' files apart
// in one folder.
void WriteBlockDump(uint32_t address, uint32_t frame) {
  char name[kBlockNameSize];
  snprintf(name, sizeof(name), "netplay_block_%08X_f%u_%s.bin", address, frame, g_lobby.is_host ? "host" : "joiner");
  FILE* f = fopen(name, "wb");
  if (!f) return;
  const uint8_t* bytes = SessionGuestSweepBlock(address);
  if (bytes) fwrite(bytes, 1, kSweepBlockSize, f);
  fclose(f);
}

// Only an exact frame match writes a dump, so a frame that is skipped leaves its dumps unwritten.
// The rest are packed to the front in place, which works because kept never passes i.
void WriteDueDumps(uint32_t frame) {
  int kept = 0;
  for (int i = 0; i < g_log.dump_count; ++i) {
    const SweepDump d = g_log.dumps[i];
    if (d.due_frame == frame) {
      WriteBlockDump(d.address, frame);
    } else {
      g_log.dumps[kept++] = d;
    }
  }
  g_log.dump_count = kept;
}

}  // namespace

void NetplaySweepLogInto(SweepLog* log, const SweepEvent* events, int count, uint32_t next_report,
                         void (*line)(const char* text)) {
  if (!log || !events) return;
  if (!line) line = LogLine;
  for (int i = 0; i < count; ++i) {
    const SweepEvent& e = events[i];
    ++log->total_events;
    // The upper half of the address is the 64 KiB block number: 0x00350000 counts in entry 0x35.
    uint16_t& lines = log->lines[e.address >> 16];
    if (lines != kStopCounting) ++lines;
    // A dump needs a free slot and a frame still ahead. With a delay of 120, a difference at frame
    // 600 is due at 720, so it is taken while next_report is 719 or less.
    const bool room = log->dump_count < kSweepMaxDumps && next_report < e.frame + kSweepDumpDelay;
    // The limits silence only the text; counting and dump scheduling go on.
    if (lines <= kSweepLinesPerBlock && log->total_events <= kSweepMaxLines) {
      char text[kLineSize];
      snprintf(text, sizeof(text), "RAM sweep: %08X..%08X %s at frame %u%s%s", e.address, e.address + 0xFFFF,
               e.differs ? "DIFFERS from the other side" : "is the same again", e.frame,
               e.differs && room ? " (both write it out)" : "",
               lines == kSweepLinesPerBlock ? " (it keeps changing: no more lines for it)" : "");
      line(text);
    }
    if (!e.differs || !room) continue;
    bool scheduled = false;
    // One pending dump per block: a further difference before it is written keeps the earlier due
    // frame.
    for (int d = 0; d < log->dump_count; ++d) scheduled = scheduled || log->dumps[d].address == e.address;
    if (!scheduled) log->dumps[log->dump_count++] = {e.address, e.frame + kSweepDumpDelay};
  }
}

void NetplaySweepBeginMatch(void) {
  // Releases what an earlier match may have left, before the sweep is set up again.
  NetplaySweepFree(&g_sweep);
  memset(&g_log, 0, sizeof(g_log));
  g_hash_ms = 0;
  g_hashed_frames = 0;
  g_lobby.sweep_running = false;
  if (!g_lobby.startup_diag) return;
  const int ok = NetplaySweepInit(&g_sweep, kSweepAreaStart, kSweepAreaEnd, kSweepBlockSize, kSweepBlocksPerFrame,
                                  SessionGuestSweepBlock);
  NetplayLogEvent("RAM sweep %s: %08X..%08X, %u blocks of %u KB, %u a frame", ok ? "on" : "could not start",
                  kSweepAreaStart, kSweepAreaEnd, g_sweep.block_count, kSweepBlockSize / 1024, kSweepBlocksPerFrame);
  g_lobby.sweep_running = ok != 0;
}

void NetplaySweepReportFrame(uint32_t frame) {
  if (!g_lobby.sweep_running) return;
  uint8_t payload[kSweepHeader + 4 * kSweepMaxBatch];
  uint32_t hashes[kSweepMaxBatch];
  uint32_t first = 0;
  const auto begin = std::chrono::steady_clock::now();
  const int count = NetplaySweepHashFrame(&g_sweep, frame, &first, hashes);
  // Only the hashing is timed, not sending or comparing.
  g_hash_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  ++g_hashed_frames;
  StoreLe32(payload, frame);
  StoreLe32(payload + 4, first);
  StoreLe32(payload + 8, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) StoreLe32(payload + kSweepHeader + 4 * i, hashes[i]);
  // Sends just the filled part: two hashes make 12 + 8 = 20 bytes.
  LobbySendToPeer(LOBBY_SWEEP_HASHES, payload, kSweepHeader + 4 * static_cast<uint32_t>(count));
  SweepEvent events[kSweepMaxEvents];
  // Handles peer batches that arrived before this side had hashed the frame.
  const int n = NetplaySweepComparePending(&g_sweep, frame, events, kSweepMaxEvents);
  NetplaySweepLogEvents(events, n);
  WriteDueDumps(frame);
}

void NetplaySweepEndMatch(void) {
  // A second call, or a match without a sweep, ends here.
  if (!g_lobby.sweep_running) return;
  g_lobby.sweep_running = false;
  uint32_t differ = 0;
  for (uint32_t b = 0; b < g_sweep.block_count; ++b) differ += g_sweep.state[b] == kSweepDiffers ? 1 : 0;
  NetplayLogEvent(
      "RAM sweep at the end: %u blocks differ, %u events; peer frames compared %u (%u of them came before ours), too "
      "late %u, other batch %u; hashing took %.3f ms a frame on average",
      differ, g_log.total_events, g_sweep.compared, g_sweep.parked, g_sweep.too_late, g_sweep.other_batch,
      g_hashed_frames ? g_hash_ms / g_hashed_frames : 0.0);
  for (uint32_t b = 0; b < g_sweep.block_count; ++b) {
    const uint32_t address = g_sweep.start + b * g_sweep.block_size;
    const uint16_t changes = g_log.lines[address >> 16];
    // Lists blocks that still differ, and those whose later changes went unprinted because they
    // passed the line limit.
    if (g_sweep.state[b] != kSweepDiffers && changes <= kSweepLinesPerBlock) continue;
    NetplayLogEvent("RAM sweep: %08X..%08X %s since frame %u (%u changes)", address, address + 0xFFFF,
                    g_sweep.state[b] == kSweepDiffers ? "differs" : "is the same", g_sweep.change_frame[b],
                    static_cast<unsigned>(changes));
  }
  // Has to come last, as the loops above read the sweep's block arrays.
  NetplaySweepFree(&g_sweep);
}

// The log stays readable after the match, until the next one begins; the sweep itself is offered
// only while running.
SweepLog* NetplaySweepGetLog(void) { return &g_log; }
RamSweep* NetplaySweepGet(void) { return g_lobby.sweep_running ? &g_sweep : nullptr; }

int NetplaySweepOfferPeerBatch(uint32_t frame, uint32_t first_block, uint32_t count, const uint32_t* hashes,
                               SweepEvent* events, int max) {
  // Counted before the check, so batches that arrive with the sweep off show up in the trace too.
  ++g_lobby_trace.sweep_batches;
  if (!g_lobby.sweep_running) return 0;
  // The events are only returned here; the caller has to pass them on to be logged.
  return NetplaySweepOffer(&g_sweep, frame, first_block, count, hashes, events, max);
}

void NetplaySweepLogEvents(const SweepEvent* events, int count) {
  NetplaySweepLogInto(&g_log, events, count, g_lobby.next_frame, nullptr);
}
