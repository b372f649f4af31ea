// Online play's diagnostics, private to the room: the RAM sweep, the pad script, the
// scheduled and requested memory dumps, dirty-page counts and the control files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/input.h"
#include "netplay/lobby.h"
#include "netplay/netplay.h"

// ---- The RAM sweep: block hashes of guest memory compared with the peer's.
constexpr int kSweepRingSlots = 512;
constexpr int kSweepMaxBatch = 32;
constexpr uint8_t kSweepUnknown = 0;
constexpr uint8_t kSweepSame = 1;
constexpr uint8_t kSweepDiffers = 2;
constexpr uint32_t kSweepNone = 0xFFFFFFFFu;
constexpr uint32_t kSweepAreaStart = 0x10000;
constexpr uint32_t kSweepAreaEnd = 0x8000000;
constexpr uint32_t kSweepBlockSize = 0x10000;
constexpr uint32_t kSweepBlocksPerFrame = 16;
constexpr int kSweepMaxEvents = 32;

// A guest block address to the host bytes of the block, or null when it cannot be read.
using SweepBlockAccessor = const uint8_t* (*)(uint32_t guest);

struct SweepOwnSlot {
  uint32_t frame;
  uint32_t hashes[kSweepMaxBatch];
};

struct SweepParkedSlot {
  uint32_t frame;
  uint32_t first_block;
  uint32_t count;
  uint32_t hashes[kSweepMaxBatch];
};

struct RamSweep {
  uint32_t start;
  uint32_t end;
  uint32_t block_size;
  uint32_t per_frame;
  uint32_t block_count;
  SweepBlockAccessor accessor;
  SweepOwnSlot own[kSweepRingSlots];
  uint8_t* state;          // per block: unknown, same, differs
  uint32_t* change_frame;  // per block
  uint32_t compared;
  uint32_t too_late;
  uint32_t other_batch;
  uint32_t parked;
  uint32_t last_hashed;
  SweepParkedSlot parked_slots[kSweepRingSlots];
};

struct SweepEvent {
  uint32_t address;
  uint32_t frame;
  uint32_t differs;  // 1 differs, 0 the same again
};

uint32_t NetplaySweepHashBlock(const uint8_t* bytes, uint32_t size);
int NetplaySweepInit(RamSweep* sweep, uint32_t start, uint32_t end, uint32_t block_size, uint32_t per_frame,
                     SweepBlockAccessor accessor);
int NetplaySweepHashFrame(RamSweep* sweep, uint32_t frame, uint32_t* out_first, uint32_t* out_hashes);
int NetplaySweepOffer(RamSweep* sweep, uint32_t frame, uint32_t first, uint32_t count, const uint32_t* hashes,
                      SweepEvent* events, int max);
int NetplaySweepComparePending(RamSweep* sweep, uint32_t frame, SweepEvent* events, int max);
int NetplaySweepCompare(RamSweep* sweep, uint32_t frame, uint32_t first, uint32_t count, const uint32_t* hashes,
                        SweepEvent* events, int max);
void NetplaySweepFree(RamSweep* sweep);

// The event log's rules: lines per block, the 400-line cap and the block dumps.
constexpr int kSweepMaxDumps = 32;
constexpr uint32_t kSweepDumpDelay = 120;
constexpr uint32_t kSweepLinesPerBlock = 3;
constexpr uint32_t kSweepMaxLines = 400;
constexpr uint32_t kSweepLineCountBlocks = 0x10000;  // one per 64 KiB of the 4 GB space

struct SweepDump {
  uint32_t address;
  uint32_t due_frame;
};

struct SweepLog {
  uint32_t total_events;
  uint16_t lines[kSweepLineCountBlocks];
  SweepDump dumps[kSweepMaxDumps];
  int dump_count;
};

// Logs through `line` (null: NetplayLogEvent); next_report is the driver's next report frame.
void NetplaySweepLogInto(SweepLog* log, const SweepEvent* events, int count, uint32_t next_report,
                         void (*line)(const char* text));

// The match's sweep (sweep_match.cpp): set up at a match start with the start-up Diag,
// a batch a reported frame, a summary at the end.
void NetplaySweepBeginMatch(void);
void NetplaySweepReportFrame(uint32_t frame);
void NetplaySweepEndMatch(void);
SweepLog* NetplaySweepGetLog(void);
RamSweep* NetplaySweepGet(void);  // null while no sweep runs

// The readability cache of guest blocks (sweep_block.cpp) over a host memory query.
constexpr uint32_t kSweepGuestLimit = 0x7FFFFFF;
constexpr uint32_t kSweepCacheBlocks = 0x800;  // 128 MB in 64 KiB blocks
// Committed, not no-access or guard, from `host` through `length`: true.
using SweepReadableQuery = bool (*)(const void* host, uint32_t length);
void NetplaySetSweepReadableQuery(SweepReadableQuery query);
const uint8_t* SessionGuestSweepBlock(uint32_t guest);
// The guest changed the protection of [first, first + length): blocks in it are asked anew.
void NetplayForgetSweepReadability(uint32_t first, uint32_t length);
bool NetplayHostRangeReadable(const void* host, uint32_t length);  // the host's query

// ---- Dumps, pad script and dirty pages (diag_rules.cpp, pure).
constexpr int kPadScriptSteps = 512;
constexpr int kDumpTagSize = 33;  // 32 characters and the NUL
constexpr int kDumpSchedule = 8;
constexpr uint32_t kDumpDone = 0xFFFFFFFFu;
constexpr uint32_t kDumpCallFlag = 0x40000000u;
constexpr uint32_t kDumpFightFlag = 0x80000000u;
constexpr uint32_t kDumpValueMask = 0x3FFFFFFFu;
constexpr uint32_t kDumpGuestEnd = 0x5000000;
constexpr uint32_t kDumpHeaderSize = 64;
constexpr uint32_t kDumpPage = 4096;
constexpr uint64_t kDumpFileSize = kDumpHeaderSize + static_cast<uint64_t>(kDumpGuestEnd);  // 83,886,144
constexpr int kDirtyAreas = 7;
constexpr int kDiagPathSize = 260;

struct PadScriptStep {
  uint32_t hold;
  XboxPadState pad;
};

struct MemoryDumpHeader {
  uint32_t first_offset;
  uint32_t end_offset;
  uint32_t session_frame;
  uint32_t call;
  char tag[kDumpTagSize];
};

// A line "%u %x %u %u %u %u %d %d" to a step; false when a field is missing.
bool NetplayParsePadScriptLine(const char* line, PadScriptStep* out);
uint32_t NetplayParseDumpSpec(const char* text);
// The netplay_dump_at.on line: up to 8 entries (answers how many) and the tag.
int NetplayParseDumpAtLine(const char* line, uint32_t* entries, char* tag);
// At most 32 characters; all but a-z, A-Z, 0-9 and '-' become '_'.
void NetplaySanitiseTag(const char* text, char* out);
void NetplayEncodeDumpHeader(const MemoryDumpHeader* header, uint8_t* out);
int NetplayWriteDumpHeader(FILE* file, const MemoryDumpHeader* header);
extern const uint32_t kDirtyAreaBounds[kDirtyAreas + 1];
uint32_t NetplayCountDirtyPages(const uint8_t* old_bytes, const uint8_t* new_bytes, uint32_t length, uint32_t base,
                                const uint32_t* bounds, int area_count, uint32_t* out_counts);

// ---- The diagnostics' host side (diag_win.cpp).
void NetplayLoadPadScript(void);
const char* NetplayDumpFolder(void);
void NetplaySnapshotGuestRam(uint8_t* buffer);
void NetplayWriteMemoryDump(const uint8_t* snapshot, uint32_t frame, const char* tag);
// "%02u%02u%02u" of the local time.
void NetplayLocalClock(unsigned* hour, unsigned* minute, unsigned* second);
// The file of that name in the executable's folder (the control files' folder); false
// when the path does not fit.
bool NetplayExeFolderFile(const char* name, char* out, int size);

// ---- The tick's state (diag_tick.cpp).
void NetplaySetPadScript(const PadScriptStep* steps, int count);
int NetplayPadScriptRemaining(void);  // steps not yet finished, 0 when none
void NetplayNoteDumpWritten(const char* path);
void NetplayResetDiag(void);  // tests
