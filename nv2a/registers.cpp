// The blocks of the NV2A register window and the device state behind them.
#include "nv2a/registers.h"

#include <cstdlib>
#include <cstring>

namespace {

// Answers guest reads and writes in the NV2A register window. The dispatchers find the row of
// `Nv2aBlockTable` that covers an offset and hand its read or write handler the offset within that
// block. The handlers keep their values in the one heap-allocated `Nv2aState`, which has to be
// created first because most of them dereference it; the USER channels sit in a static array of
// their own. Interrupt writes go through a shared helper that refreshes the PMC summary, and the
// core clock derived from a PRAMDAC write sets the speed of the PTIMER counter.
Nv2aState* g_state = nullptr;
Nv2aUserChannel g_channels[NV2A_USER_CHANNELS];

constexpr uint32_t kStatus = 0x100;
constexpr uint32_t kEnable = 0x140;
constexpr uint32_t kPmcBoot = 0x000;
constexpr uint32_t kPmcPfifoPending = 1u << 8;
constexpr uint32_t kPmcPgraphPending = 1u << 12;
constexpr uint32_t kPmcPcrtcPending = 1u << 24;
constexpr uint32_t kPbusDeviceVendor = 0x800;
constexpr uint32_t kPbusCommandStatus = 0x804;
constexpr uint32_t kPbusClassRevision = 0x808;
constexpr uint32_t kPfifoRunout = 0x400;
constexpr uint32_t kPfifoCacheStatus = 0x1214;
constexpr uint32_t kPfifoEmpty = 0x10;
constexpr uint32_t kPfifoCaches = 0x500;
constexpr uint32_t kPfifoCache1Push = 0x1220;
constexpr uint32_t kPfifoDmaPut = 0x1240;
constexpr uint32_t kPfifoDmaGet = 0x1244;
constexpr uint32_t kPfifoCache1Pull = 0x1250;
constexpr uint32_t kBit4 = 1u << 4;
constexpr uint32_t kBit12 = 1u << 12;
constexpr uint32_t kPtimerNumerator = 0x200;
constexpr uint32_t kPtimerDenominator = 0x210;
constexpr uint32_t kPtimerTimeLow = 0x400;
constexpr uint32_t kPtimerTimeHigh = 0x410;
constexpr uint32_t kPtimerAlarm = 0x420;
constexpr uint32_t kPfbConfig0 = 0x20C;
constexpr uint32_t kPfbZero = 0x410;
constexpr uint32_t kPcrtcStart = 0x800;
constexpr uint32_t kPcrtcRaster = 0x808;
constexpr uint32_t kAddress27 = 0x7FFFFFF;
constexpr uint32_t kNvpll = 0x500;
constexpr uint32_t kMpll = 0x504;
constexpr uint32_t kVpll = 0x508;
constexpr uint32_t kPllLock = 0x514;
constexpr uint32_t kPramdacStored[NV2A_PRAMDAC_STORED] = {0x600, 0x800, 0x808, 0x810, 0x818, 0x820, 0x828, 0x838};
constexpr uint32_t kPllBase = 16666666;
constexpr uint32_t kUserPut = 0x40;
constexpr uint32_t kUserGet = 0x44;
constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

// Rebuilds the three source bits of the PMC status from scratch and keeps its other bits. A source
// counts only while one of its pending bits is also enabled: PFIFO status 0x1 with enable 0x1
// gives 0x100 here, with enable 0x2 it gives nothing. It runs only after a status or enable write,
// so a source bit set straight in the state shows up at the next such write.
void Recompute(Nv2aState* s) {
  uint32_t status = s->pmc_interrupt_status & ~(kPmcPfifoPending | kPmcPgraphPending | kPmcPcrtcPending);
  if (s->pfifo_interrupt_status & s->pfifo_interrupt_enable) status |= kPmcPfifoPending;
  if (s->pcrtc_interrupt_status & s->pcrtc_interrupt_enable) status |= kPmcPcrtcPending;
  if (s->pgraph_interrupt_status & s->pgraph_interrupt_enable) status |= kPmcPgraphPending;
  s->pmc_interrupt_status = status;
}

// Status and enable words of the blocks that take part in the PMC summary.
bool InterruptPair(Nv2aState* s, uint32_t offset, uint64_t value, uint32_t* status, uint32_t* enable) {
  // Status is write-one-to-clear: with 0x11 pending, writing 0x01 leaves 0x10. Enable is simply
  // replaced.
  if (offset == kStatus) {
    *status &= ~Low32(value);
  } else if (offset == kEnable) {
    *enable = Low32(value);
  } else {
    return false;
  }
  // Needed after PMC's own writes too: a summary bit the guest clears there comes back at once
  // while its source is still pending and enabled.
  Recompute(s);
  // True tells the caller the offset is used up, so that PFIFO, for one, does not also store the
  // word in its register array.
  return true;
}

uint64_t StubRead(Nv2aState*, uint32_t, int) { return 0; }
void StubWrite(Nv2aState*, uint32_t, uint64_t, int) {}

// Maps a sparse register offset to its slot in `pramdac_registers`, or -1 when the register is not
// kept. Only an exact match counts, so a read drops the low two offset bits before asking.
int PramdacIndex(uint32_t offset) {
  for (int i = 0; i < NV2A_PRAMDAC_STORED; ++i) {
    if (kPramdacStored[i] == offset) return i;
  }
  return -1;
}

// Converts the host counter to nanoseconds. A clock with a missing function or a frequency of zero
// yields 0, which leaves PTIMER standing at zero.
uint64_t HostNanoseconds() {
  if (!g_nv2a_clock.counter || !g_nv2a_clock.frequency) return 0;
  const uint64_t frequency = g_nv2a_clock.frequency();
  if (!frequency) return 0;
  // The product needs 128 bits: in 64 it would overflow once the counter passed about 1.8e10,
  // roughly half an hour at 10 MHz.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(g_nv2a_clock.counter()) * kNanosecondsPerSecond;
  return static_cast<uint64_t>(scaled / frequency);
}

}  // namespace

Nv2aClock g_nv2a_clock = {nullptr, nullptr};

// Rows are searched from the top and the first hit wins, so PFIFO, with its 0x2000 bytes, has to
// stay above the PFIFO_CACHE row it overlaps. Blocks that index a register array by offset must
// not be larger here than that array, since their handlers do no bounds check.
const Nv2aBlock Nv2aBlockTable[NV2A_BLOCK_COUNT] = {
    {"PMC", 0x000000, 0x1000, xbox_PmcRead, xbox_PmcWrite},
    {"PBUS", 0x001000, 0x1000, xbox_PbusRead, xbox_PbusWrite},
    {"PFIFO", 0x002000, 0x2000, xbox_PfifoRead, xbox_PfifoWrite},
    {"PFIFO_CACHE", 0x003000, 0x1000, StubRead, StubWrite},  // covered by PFIFO
    {"PRMA", 0x007000, 0x1000, StubRead, StubWrite},
    {"PVIDEO", 0x008000, 0x1000, xbox_PvideoRead, xbox_PvideoWrite},
    {"PTIMER", 0x009000, 0x1000, xbox_PtimerRead, xbox_PtimerWrite},
    {"PCOUNTER", 0x00A000, 0x1000, StubRead, StubWrite},
    {"PVPE", 0x00B000, 0x1000, StubRead, StubWrite},
    {"PTV", 0x00D000, 0x1000, StubRead, StubWrite},
    {"PRMFB", 0x0A0000, 0x20000, StubRead, StubWrite},
    {"PRMVIO", 0x0C0000, 0x1000, StubRead, StubWrite},
    {"PFB", 0x100000, 0x1000, xbox_PfbRead, xbox_PfbWrite},
    {"PSTRAPS", 0x101000, 0x1000, StubRead, StubWrite},
    {"PGRAPH", 0x400000, 0x2000, xbox_PgraphRead, xbox_PgraphWrite},
    {"PCRTC", 0x600000, 0x1000, xbox_PcrtcRead, xbox_PcrtcWrite},
    {"PRMCIO", 0x601000, 0x1000, StubRead, StubWrite},
    {"PRAMDAC", 0x680000, 0x1000, xbox_PramdacRead, xbox_PramdacWrite},
    {"PRMDIO", 0x681000, 0x1000, StubRead, StubWrite},
    {nullptr, 0, 0, StubRead, StubWrite},
    {"USER", 0x800000, 0x800000, xbox_UserRead, xbox_UserWrite},
};

// Computes a * b / c, rounded down. The product takes at most 96 bits, so only the final cast can
// lose any. A zero divisor gives 0 instead of a trap.
uint64_t xbox_MulDiv64(uint64_t a, uint32_t b, uint32_t c) {
  if (c == 0) return 0;
  // Exact in 128 bits; a quotient of 2^64 or more keeps its low 64 bits.
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product / c);
}

Nv2aState* xbox_Nv2aCreateState(void* vram, uint32_t vram_size, void* ramin, uint32_t ramin_size) {
  // The first call wins: later calls return the existing state and ignore their arguments.
  if (g_state) return g_state;
  auto* s = static_cast<Nv2aState*>(calloc(1, sizeof(Nv2aState)));
  if (!s) return nullptr;
  s->pci_device_vendor = NV2A_PCI_DEVICE_VENDOR;
  s->pci_class_revision = NV2A_PCI_CLASS_REVISION;
  s->vram_size = vram_size;
  s->vram = vram;
  s->ramin_size = ramin_size;
  s->ramin = ramin;
  // calloc left both ratio words at 0, and a zero numerator would hold the timer at 0. One to one
  // makes a tick equal a core clock cycle until the guest writes its own ratio.
  s->ptimer_numerator = 1;
  s->ptimer_denominator = 1;
  s->pramdac_nvpll = NV2A_INITIAL_NVPLL;
  s->core_clock = NV2A_INITIAL_CORE_CLOCK;
  // The channels live outside the state, so a fresh state has to clear what an earlier one left in
  // them.
  std::memset(g_channels, 0, sizeof(g_channels));
  g_state = s;
  return s;
}

Nv2aState* xbox_Nv2aGetState(void) { return g_state; }

// Releases only the state block. The `vram` and `ramin` memory it points to is not freed, and
// pointers to the state obtained earlier become invalid.
void xbox_Nv2aForgetState(void) {
  free(g_state);
  g_state = nullptr;
}

Nv2aUserChannel* xbox_Nv2aUserChannels(void) { return g_channels; }

// Offsets count from the start of the window: 0x600808 falls in PCRTC and reaches its handler as
// 0x808. An offset that no named row covers reads as 0.
uint64_t xbox_Nv2aReadRegister(Nv2aState* state, uint32_t offset, int size) {
  for (const Nv2aBlock& block : Nv2aBlockTable) {
    // The lower bound is tested first because the unsigned subtraction would wrap for an offset
    // below the block.
    if (block.name && offset >= block.offset && offset - block.offset < block.size) {
      return block.read(state, static_cast<uint32_t>(offset - block.offset), size);
    }
  }
  return 0;
}

// Same search as the read side; a write that no row covers is dropped.
void xbox_Nv2aWriteRegister(Nv2aState* state, uint32_t offset, uint64_t value, int size) {
  for (const Nv2aBlock& block : Nv2aBlockTable) {
    if (block.name && offset >= block.offset && offset - block.offset < block.size) {
      block.write(state, static_cast<uint32_t>(offset - block.offset), value, size);
      return;
    }
  }
}

// Host nanoseconds become core clock cycles, then ticks by denominator / numerator, each step
// rounding down. One second at a core clock of 124999995 with denominator 1 and numerator 4 gives
// 31249998 ticks. A core clock or numerator of 0 gives 0.
uint64_t xbox_Nv2aTimerTicks(Nv2aState* s) {
  if (s->ptimer_numerator == 0) return 0;
  const uint64_t cycles =
      xbox_MulDiv64(HostNanoseconds(), static_cast<uint32_t>(s->core_clock), static_cast<uint32_t>(kNanosecondsPerSecond));
  return xbox_MulDiv64(cycles, s->ptimer_denominator, s->ptimer_numerator);
}

uint64_t xbox_PmcRead(Nv2aState* s, uint32_t offset, int) {
  if (offset == kPmcBoot) return NV2A_PMC_BOOT_0;
  if (offset == kStatus) return s->pmc_interrupt_status;
  if (offset == kEnable) return s->pmc_interrupt_enable;
  return 0;
}

// The result is ignored because PMC has no other writable word: writes elsewhere in the block are
// dropped.
void xbox_PmcWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  InterruptPair(s, offset, value, &s->pmc_interrupt_status, &s->pmc_interrupt_enable);
}

uint64_t xbox_PbusRead(Nv2aState* s, uint32_t offset, int) {
  if (offset == kPbusDeviceVendor) return s->pci_device_vendor;
  if (offset == kPbusCommandStatus) return s->pci_command_status;
  if (offset == kPbusClassRevision) return s->pci_class_revision;
  return 0;
}

void xbox_PbusWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  if (offset == kPbusCommandStatus) s->pci_command_status = Low32(value);
}

// Presents a FIFO that has already run empty. Masked bits are removed only from the value
// returned; the stored word keeps them as written.
uint64_t xbox_PfifoRead(Nv2aState* s, uint32_t offset, int) {
  switch (offset) {
    case kStatus: return s->pfifo_interrupt_status;
    case kEnable: return s->pfifo_interrupt_enable;
    case kPfifoRunout:
    case kPfifoCacheStatus: return kPfifoEmpty;
    case kPfifoCaches: return s->pfifo_registers[offset] & ~kBit4;
    case kPfifoCache1Push: return s->pfifo_registers[offset] & ~(kBit4 | kBit12);
    // Get mirrors the stored Put, so a guest waiting for the two to meet finds them equal on its
    // first read. A value written to Get itself never shows here.
    case kPfifoDmaGet: return s->pfifo_registers[kPfifoDmaPut];  // always drained
    case kPfifoCache1Pull: return s->pfifo_registers[offset] & ~kBit12;
    default: return s->pfifo_registers[offset];
  }
}

// Status and enable have fields of their own; every other word lands in the array at its byte
// offset.
void xbox_PfifoWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  if (InterruptPair(s, offset, value, &s->pfifo_interrupt_status, &s->pfifo_interrupt_enable)) return;
  s->pfifo_registers[offset] = Low32(value);
}

uint64_t xbox_PvideoRead(Nv2aState* s, uint32_t offset, int) { return s->pvideo_registers[offset]; }
void xbox_PvideoWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) { s->pvideo_registers[offset] = Low32(value); }

// Spreads the 56 low bits of the tick count over two words: the low word holds 27 of them in bits
// 5 to 31, the high word the next 29. A count of 0x8000001 reads as low 0x20 and high 1. Each read
// takes its own clock sample.
uint64_t xbox_PtimerRead(Nv2aState* s, uint32_t offset, int) {
  switch (offset) {
    case kStatus: return s->ptimer_interrupt_status;
    case kEnable: return s->ptimer_interrupt_enable;
    case kPtimerNumerator: return s->ptimer_numerator;
    case kPtimerDenominator: return s->ptimer_denominator;
    case kPtimerTimeLow: return (xbox_Nv2aTimerTicks(s) & 0x7FFFFFFull) << 5;
    case kPtimerTimeHigh: return (xbox_Nv2aTimerTicks(s) >> 27) & 0x1FFFFFFFull;
    default: return 0;
  }
}

void xbox_PtimerWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  if (InterruptPair(s, offset, value, &s->ptimer_interrupt_status, &s->ptimer_interrupt_enable)) return;
  // The ratio applies to the whole time counted so far, not just from now on, so changing it makes
  // the timer jump.
  if (offset == kPtimerNumerator) s->ptimer_numerator = Low32(value);
  if (offset == kPtimerDenominator) s->ptimer_denominator = Low32(value);
  if (offset == kPtimerAlarm) s->ptimer_alarm = Low32(value);
}

uint64_t xbox_PfbRead(Nv2aState* s, uint32_t offset, int) {
  // The memory size always comes from the state, whatever the guest wrote to this offset.
  if (offset == kPfbConfig0) return s->vram_size;
  if (offset == kPfbZero) return 0;
  return s->pfb_registers[offset];
}

void xbox_PfbWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) { s->pfb_registers[offset] = Low32(value); }

uint64_t xbox_PgraphRead(Nv2aState* s, uint32_t offset, int) { return s->pgraph_registers[offset]; }
void xbox_PgraphWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) { s->pgraph_registers[offset] = Low32(value); }

uint64_t xbox_PcrtcRead(Nv2aState* s, uint32_t offset, int) {
  switch (offset) {
    case kStatus: return s->pcrtc_interrupt_status;
    case kEnable: return s->pcrtc_interrupt_enable;
    case kPcrtcStart: return s->pcrtc_start;
    // Returns the value before the increment. Each read has this side effect, so even a debugging
    // read moves the raster.
    case kPcrtcRaster: return s->pcrtc_raster++;  // polling loops see the raster move
    default: return 0;
  }
}

void xbox_PcrtcWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  if (InterruptPair(s, offset, value, &s->pcrtc_interrupt_status, &s->pcrtc_interrupt_enable)) return;
  // Keeps the low 27 bits: 0xF1234560 is stored as 0x1234560.
  if (offset == kPcrtcStart) s->pcrtc_start = Low32(value) & kAddress27;
}

uint64_t xbox_PramdacRead(Nv2aState* s, uint32_t offset, int size) {
  // Finds the register that contains the byte; the low two bits of the offset come back in as part
  // of the shift.
  const uint32_t reg = offset & ~3u;
  uint64_t value = 0;
  if (reg == kNvpll) {
    value = s->pramdac_nvpll;
  } else if (reg == kMpll) {
    value = s->pramdac_mpll;
  } else if (reg == kVpll) {
    value = s->pramdac_vpll;
  } else if (reg == kPllLock) {
    // A constant, so a guest that polls for lock after setting a PLL never waits.
    value = NV2A_PLLS_LOCKED;
  } else if (PramdacIndex(reg) >= 0) {
    value = s->pramdac_registers[PramdacIndex(reg)];
  }
  // The console's byte order within the register: the first byte holds bits 24-31.
  const uint32_t shift = static_cast<uint32_t>(32 - 8 * size - 8 * static_cast<int>(offset & 3)) & 63;
  // A four-byte read shifts by 0, a one-byte read at byte 0 by 24, and a two-byte read at byte 2
  // by 0. The mask with 63 keeps the count valid for a 64-bit shift.
  return value >> shift;
}

void xbox_PramdacWrite(Nv2aState* s, uint32_t offset, uint64_t value, int) {
  const uint32_t v = Low32(value);
  if (offset == kNvpll) {
    s->pramdac_nvpll = v;
    const uint32_t m = v & 0xFF;
    const uint32_t n = (v >> 8) & 0xFF;
    const uint32_t p = (v >> 16) & 7;
    // Writing 0x21E01 means m 1, n 30, p 2: 30 * 16666666 >> 2 = 124999995. The product cannot
    // overflow, as n is at most 255 and 255 * 16666666 still fits 32 bits. A zero m would divide
    // by zero, so it stops the clock, and with it PTIMER.
    s->core_clock = m == 0 ? 0 : ((n * kPllBase) >> p) / m;
  } else if (offset == kMpll) {
    s->pramdac_mpll = v;
  } else if (offset == kVpll) {
    s->pramdac_vpll = v;
  } else if (PramdacIndex(offset) >= 0) {
    s->pramdac_registers[PramdacIndex(offset)] = v;
  }
}

uint64_t xbox_UserRead(Nv2aState*, uint32_t offset, int) {
  // Every 64 KB of the block is one channel window, and the mask folds its 128 windows onto 32
  // channels: offset 0x210040 is window 33, thus Put of channel 1. The mask works only while the
  // channel count is a power of two.
  const Nv2aUserChannel& channel = g_channels[(offset >> 16) & (NV2A_USER_CHANNELS - 1)];
  const uint32_t reg = offset & 0xFFFF;
  if (reg == kUserPut) return channel.dma_put;
  if (reg == kUserGet) return channel.dma_get;
  return 0;
}

void xbox_UserWrite(Nv2aState*, uint32_t offset, uint64_t value, int) {
  Nv2aUserChannel& channel = g_channels[(offset >> 16) & (NV2A_USER_CHANNELS - 1)];
  const uint32_t reg = offset & 0xFFFF;
  if (reg == kUserPut) {
    channel.dma_put = Low32(value);
    channel.dma_get = Low32(value);  // the channel always reads as having consumed everything
  } else if (reg == kUserGet) {
    // A direct write to Get is kept until the next write to Put overwrites it.
    channel.dma_get = Low32(value);
  }
}
