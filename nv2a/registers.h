// The NV2A register window: the device state behind it and the handlers of its
// blocks. Pure: the host clock comes in through `Nv2aClock`.
#pragma once

#include <cstdint>

#include "nv2a/nv2a.h"

// Defines the data shared by the NV2A register window: the constants a guest reads back, the
// device state, the rows that route an access and the clock behind the timer. An access runs from
// a table row to a handler of a common signature, which works on the `Nv2aState` it is given. The
// USER handlers are the exception and use a separate static channel array. The array sizes here
// and the block sizes in the table depend on each other and have to change together.
constexpr uint32_t NV2A_WINDOW_BASE = 0xFD000000u;
constexpr uint32_t NV2A_PMC_BOOT_0 = 0x02A000A3u;         // the chip's boot identification
constexpr uint32_t NV2A_PCI_DEVICE_VENDOR = 0x02A010DEu;
constexpr uint32_t NV2A_PCI_CLASS_REVISION = 0x030000A1u;
constexpr uint32_t NV2A_VRAM_SIZE = 0x4000000u;
constexpr uint32_t NV2A_RAMIN_SIZE = 0x100000u;
constexpr uint32_t NV2A_INITIAL_NVPLL = 0x11C01u;
constexpr uint64_t NV2A_INITIAL_CORE_CLOCK = 466666648ull;
constexpr uint64_t NV2A_PLLS_LOCKED = 0xFFFFFFFFE8000000ull;
// Must remain a power of two, because the USER handlers pick a channel by masking with this value
// minus 1.
constexpr uint32_t NV2A_USER_CHANNELS = 32;
// These store sizes count array entries, one for each byte offset of the block, so a handler can
// index by offset without scaling it.
constexpr uint32_t NV2A_PFIFO_STORE = 0x2000;
constexpr uint32_t NV2A_PVIDEO_STORE = 0x1000;
constexpr uint32_t NV2A_PFB_STORE = 0x1000;
constexpr uint32_t NV2A_PGRAPH_STORE = 0x2000;
constexpr int NV2A_BLOCK_COUNT = 21;
constexpr int NV2A_PRAMDAC_STORED = 8;

// Allocated with calloc and released with free, so it has to stay plain data without constructors.
// A new field starts at 0 unless `xbox_Nv2aCreateState` sets it.
struct Nv2aState {
  // PCI identity
  uint32_t pci_device_vendor;
  uint32_t pci_command_status;
  uint32_t pci_class_revision;
  // Memory
  uint32_t vram_size;
  // Supplied by whoever creates the state and not freed along with it; the same goes for `ramin`.
  void* vram;
  uint32_t ramin_size;
  void* ramin;
  // PMC
  uint32_t pmc_interrupt_status;
  uint32_t pmc_interrupt_enable;
  // PFIFO
  uint32_t pfifo_interrupt_status;
  uint32_t pfifo_interrupt_enable;
  // Aligned 32-bit accesses use every fourth entry only.
  uint32_t pfifo_registers[NV2A_PFIFO_STORE];
  // PVIDEO
  uint32_t pvideo_registers[NV2A_PVIDEO_STORE];
  // PTIMER
  uint32_t ptimer_interrupt_status;
  uint32_t ptimer_interrupt_enable;
  // Ticks are cycles * denominator / numerator; a zero in either holds the timer at 0.
  uint32_t ptimer_numerator;
  uint32_t ptimer_denominator;
  uint32_t ptimer_alarm;
  // PFB
  uint32_t pfb_registers[NV2A_PFB_STORE];
  // PGRAPH
  uint32_t pgraph_interrupt_status;
  uint32_t pgraph_interrupt_enable;
  uint32_t pgraph_registers[NV2A_PGRAPH_STORE];
  // PCRTC
  uint32_t pcrtc_interrupt_status;
  uint32_t pcrtc_interrupt_enable;
  uint32_t pcrtc_start;
  uint32_t pcrtc_raster;
  // PRAMDAC
  uint32_t pramdac_nvpll;
  // Cycles per second, recomputed whenever the guest writes NVPLL.
  uint64_t core_clock;
  uint32_t pramdac_mpll;
  uint32_t pramdac_vpll;
  // Order and length have to match the offset list that the PRAMDAC handlers search.
  uint32_t pramdac_registers[NV2A_PRAMDAC_STORED];  // 0x600, 0x800, 0x808, ... 0x838
};

struct Nv2aUserChannel {
  uint32_t dma_put;
  uint32_t dma_get;
};

// `offset` counts from the start of the block, not of the window, and `size` is the access width
// in bytes.
typedef uint64_t (*Nv2aBlockRead)(Nv2aState* state, uint32_t offset, int size);
typedef void (*Nv2aBlockWrite)(Nv2aState* state, uint32_t offset, uint64_t value, int size);

struct Nv2aBlock {
  const char* name;  // null: the row is skipped
  uint64_t offset;
  uint64_t size;
  Nv2aBlockRead read;
  Nv2aBlockWrite write;
};

extern const Nv2aBlock Nv2aBlockTable[NV2A_BLOCK_COUNT];

// The host performance counter as PTIMER reads it; tests set their own.
struct Nv2aClock {
  // A running count, with `frequency` giving its counts per second. Both functions have to be set
  // before PTIMER moves.
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
};
extern Nv2aClock g_nv2a_clock;

// The state is one per process; a test may forget it and start over.
void xbox_Nv2aForgetState(void);
// Points to the first of `NV2A_USER_CHANNELS` static entries. They outlive the state and are
// zeroed when the next one is created.
Nv2aUserChannel* xbox_Nv2aUserChannels(void);

uint64_t xbox_PmcRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PmcWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PbusRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PbusWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PfifoRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PfifoWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PvideoRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PvideoWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PtimerRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PtimerWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PfbRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PfbWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PgraphRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PgraphWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PcrtcRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PcrtcWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_PramdacRead(Nv2aState* s, uint32_t offset, int size);
void xbox_PramdacWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
uint64_t xbox_UserRead(Nv2aState* s, uint32_t offset, int size);
void xbox_UserWrite(Nv2aState* s, uint32_t offset, uint64_t value, int size);
