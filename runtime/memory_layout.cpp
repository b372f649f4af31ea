// The guest address space: 128 MB of RAM in one section with 28 mirror views every
// 128 MB, device windows reserved without access, and the executable loaded in.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"
#include "runtime/xbe_load_plan.h"

namespace {

// The last mirror starts at 28 x 0x8000000 = 0xE0000000 above the base and ends at 0xE8000000,
// where the first guard range begins.
constexpr int kMirrorViews = 28;
constexpr uint64_t kViewStep = 0x8000000;
constexpr uint64_t kAllocationGranularity = 0x10000;

// The mappings that shutdown gives back. A null pointer means not mapped, and base_view doubles as
// the mark that the layout is in place.
struct GuestMemoryLayout {
  uint8_t* base_view;
  uint64_t ram_size;
  uint8_t* guest_base;
  HANDLE ram_section;
  // Entry 0 is unused, and a null entry is a mirror that could not be mapped. A partial mirror is
  // stored just like a full one.
  uint8_t* mirror_views[kMirrorViews + 1];  // index k = 1..28
  uint8_t* kernel_header_page;
};
GuestMemoryLayout g_layout;

// Only multiples of 128 MB: the address rule of translated code names the right
// RAM byte only with such a base.
const uint64_t kBaseCandidates[] = {0x10000000, 0x20000000, 0x30000000, 0x40000000, 0x60000000, 0x70000000};

struct DeviceWindow {
  uint32_t guest;
  uint64_t size;
  // Formatted with the host address, the guest address and the size in MB, except for the APU
  // window, whose text holds the last two itself.
  const char* ok;    // null: no success line
  const char* fail;  // null: the hardware-window warning
  unsigned size_mb;
};

const DeviceWindow kDeviceWindows[] = {
    {GUEST_NV2A_WINDOW, 0x1000000,
     "xbox_MemoryLayoutInit: NV2A MMIO aperture reserved at %p (Xbox VA 0x%08X, %u MB)\n",
     "xbox_MemoryLayoutInit: WARNING could not reserve the NV2A MMIO aperture at %p (got %p, error %lu) -- GPU "
     "register emulation will not trap\n",
     16},
    {GUEST_GPU_WINDOW, 0xD000000, "xbox_MemoryLayoutInit: GPU memory window reserved at %p (Xbox VA 0x%08X, %u MB)\n",
     "xbox_MemoryLayoutInit: WARNING could not reserve the GPU memory window at %p (got %p, error %lu) -- host "
     "allocations may be overwritten\n",
     208},
    {GUEST_APU_WINDOW, 0x80000, "xbox_MemoryLayoutInit: APU MMIO aperture reserved at %p (Xbox VA 0xFE800000, 512 KB)\n",
     "xbox_MemoryLayoutInit: WARNING could not reserve the APU MMIO aperture at %p (got %p, error %lu) -- audio "
     "register writes may be lost\n",
     0},
    {GUEST_HARDWARE_WINDOW, 0x800000, nullptr, nullptr, 0},
    {GUEST_HARDWARE_WINDOW_2, 0x1770000, nullptr, nullptr, 0},
};

// Guest ranges that are neither RAM nor device windows: reserved so that a stray
// guest access faults instead of landing in host memory.
struct GuardRange {
  // Kept in 64 bits because a range may pass 4 GB: 0xFFFF0000 + 0x20000 ends at 0x100010000.
  uint64_t guest;
  uint64_t size;
};
const GuardRange kGuardRanges[] = {
    {0xE8000000, 0x8000000},
    {0xFFFF0000, 0x20000},  // the top of the range and what an access crossing 4 GB reaches
};

// Reserves the range at exactly this address or not at all. On failure got and error serve the
// warning text alone: got may name a block already given back, and error is then 0.
void* ReserveAt(uint64_t address, uint64_t size, void** got, DWORD* error) {
  void* p = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE, PAGE_NOACCESS);
  *got = p;
  *error = p ? 0 : GetLastError();
  if (p && p != reinterpret_cast<void*>(address)) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return p;
}

// Needs guest_base set, since each host address is guest_base plus the guest address. A range that
// cannot be had costs a warning, and start-up goes on.
void ReserveDeviceWindows() {
  for (const DeviceWindow& w : kDeviceWindows) {
    const uint64_t host = reinterpret_cast<uint64_t>(g_layout.guest_base) + w.guest;
    void* got = nullptr;
    DWORD error = 0;
    if (ReserveAt(host, w.size, &got, &error)) {
      if (w.ok && w.guest == GUEST_APU_WINDOW) {
        fprintf(stderr, w.ok, reinterpret_cast<void*>(host));
      } else if (w.ok) {
        fprintf(stderr, w.ok, reinterpret_cast<void*>(host), w.guest, w.size_mb);
      }
    } else if (w.fail) {
      fprintf(stderr, w.fail, reinterpret_cast<void*>(host), got, error);
    } else {
      fprintf(stderr,
              "xbox_MemoryLayoutInit: WARNING could not reserve the hardware window at Xbox VA 0x%08X (got %p, error "
              "%lu)\n",
              w.guest, got, error);
    }
  }
  for (const GuardRange& r : kGuardRanges) {
    const uint64_t host = reinterpret_cast<uint64_t>(g_layout.guest_base) + r.guest;
    void* got = nullptr;
    DWORD error = 0;
    if (!ReserveAt(host, r.size, &got, &error)) {
      fprintf(stderr,
              "xbox_MemoryLayoutInit: WARNING could not reserve the unused guest range at Xbox VA 0x%08llX (got %p, "
              "error %lu) -- stray accesses there may reach host memory\n",
              static_cast<unsigned long long>(r.guest), got, error);
    }
  }
}

// Copies by the plan and checks no bounds of its own, so the plan must have been made from this
// same image and size.
void LoadImage(const uint8_t* image, uint64_t size, const XbeLoadPlan& plan) {
  uint8_t* header = g_layout.guest_base + GUEST_XBE_HEADER;
  std::memcpy(header, image, plan.header_copy);
  fprintf(stderr, "  XBE header: %u bytes at %p (Xbox VA 0x%08X)\n", plan.header_copy, static_cast<void*>(header),
          GUEST_XBE_HEADER);
  for (size_t i = 0; i < plan.sections.size(); ++i) {
    const XbeLoadSection& s = plan.sections[i];
    if (s.name_unterminated) {
      fprintf(stderr, "  WARNING: section %zu has a name that is not terminated inside the file\n", i);
    }
    if (s.skipped) {
      fprintf(stderr, "  WARNING: section %s out of bounds, skipped\n", s.name);
      continue;
    }
    // Only copy_size bytes come from the file. The rest up to virtual_size is BSS and needs no
    // clearing here, because a new section backed by the paging file starts as zeros: virtual_size
    // 0x3000 with copy_size 0x2000 leaves 4096 bytes of it.
    std::memcpy(g_layout.guest_base + s.virtual_address, image + s.raw_offset, s.copy_size);
    fprintf(stderr, "  %-10s %8u bytes (+%u BSS) at Xbox VA 0x%08X\n", s.name, s.copy_size,
            s.virtual_size - s.copy_size, s.virtual_address);
  }
}

// Fills the block the log calls the fake KPCR/TIB. It writes by guest address, and
// xbox_MemoryLayoutInit calls it after handing the guest base to xbox_SetGuestBase.
void FillFakeKpcr() {
  struct Field {
    uint32_t offset;
    uint32_t value;
  };
  const Field fields[] = {
      {0x00, 0xFFFFFFFF},          // exception-registration chain: end
      {0x04, GUEST_INITIAL_ESP},   // stack base
      {0x08, GUEST_STACK_LIMIT},   // stack limit
      {0x18, GUEST_FAKE_KPCR},     // thread information block self pointer
      {0x1C, GUEST_FAKE_KPCR},     // processor control region self pointer
      {0x20, GUEST_PROCESSOR_BLOCK},
      {0x28, GUEST_FAKE_THREAD},   // current thread
  };
  for (const Field& f : fields) xbox_WriteGuest32(GUEST_FAKE_KPCR + f.offset, f.value);
  // Second link of a chain: offset 0x28 of the control region leads to the thread, and offset 0x28
  // of the thread leads to its data block.
  xbox_WriteGuest32(GUEST_FAKE_THREAD + 0x28, GUEST_FAKE_THREAD_DATA);
}

// Tries each mirror whole first, then as much of it as the free run at its address allows. A
// mirror that fails both ways stays null and is only reported.
void MapMirrors() {
  int full = 0;
  int partial = 0;
  for (int k = 1; k <= kMirrorViews; ++k) {
    uint8_t* at = g_layout.guest_base + k * kViewStep;
    void* view = MapViewOfFileEx(g_layout.ram_section, FILE_MAP_ALL_ACCESS, 0, 0, g_layout.ram_size, at);
    if (view == at) {
      g_layout.mirror_views[k] = at;
      ++full;
      continue;
    }
    if (view) UnmapViewOfFile(view);
    const DWORD error = GetLastError();
    MEMORY_BASIC_INFORMATION info = {};
    uint64_t free_run = 0;
    uint64_t m = 0;
    if (VirtualQuery(at, &info, sizeof(info)) == sizeof(info)) {
      free_run = info.RegionSize;
      if (info.State == MEM_FREE) {
        // RegionSize counts from the queried address, so a free run of 0x5A3000 gives a view of
        // 0x5A0000 bytes. m stays 0 when something occupies the address, which skips the second
        // try.
        m = info.RegionSize & ~(kAllocationGranularity - 1);
        if (m > g_layout.ram_size) m = g_layout.ram_size;
      }
    }
    if (m >= kAllocationGranularity) {
      view = MapViewOfFileEx(g_layout.ram_section, FILE_MAP_ALL_ACCESS, 0, 0, m, at);
      if (view == at) {
        g_layout.mirror_views[k] = at;
        ++partial;
        fprintf(stderr, "  Mirror %d: partial at %p (%llu of %llu MB; full view gave error %lu)\n", k,
                static_cast<void*>(at), static_cast<unsigned long long>(m >> 20),
                static_cast<unsigned long long>(g_layout.ram_size >> 20), error);
        continue;
      }
      if (view) UnmapViewOfFile(view);
    }
    fprintf(stderr, "  Mirror %d: FAILED at %p (error %lu, free run %llu bytes)\n", k, static_cast<void*>(at), error,
            static_cast<unsigned long long>(free_run));
  }
  fprintf(stderr, "  RAM mirror: %d full + %d partial of %d views\n", full, partial, kMirrorViews);
}

// Each mirror must show the same bytes as the base view: write through the mirror,
// read through the base, put the byte back.
void CheckMirrorAliases() {
  // volatile makes the compiler really store through one pointer and load through the other.
  // Without it the comparison could be settled from values it already knows, and the check would
  // prove nothing.
  volatile uint32_t* probe = reinterpret_cast<volatile uint32_t*>(g_layout.base_view);
  const uint32_t saved = *probe;
  for (int k = 1; k <= kMirrorViews; ++k) {
    if (!g_layout.mirror_views[k]) continue;
    volatile uint32_t* mirror = reinterpret_cast<volatile uint32_t*>(g_layout.mirror_views[k]);
    // The mirror's number in the low byte makes each marker different: mirror 3 writes 0x5A17A503,
    // so a value left by another mirror cannot pass for it.
    const uint32_t marker = 0x5A17A500u | static_cast<uint32_t>(k);
    *mirror = marker;
    if (*probe != marker) fprintf(stderr, "  WARNING: mirror %d does not alias guest RAM\n", k);
    *probe = saved;
  }
}

void MapKernelHeaderPage() {
  void* at = g_layout.guest_base + GUEST_KERNEL_HEADER;
  void* page = VirtualAlloc(at, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (page == at) {
    std::memset(page, 0, 0x1000);
    // Offset 0x3C of a DOS header holds the offset of the PE header, so a reader is led to byte
    // 0x80 of this page, which is zero like the rest.
    xbox_WriteGuest32(GUEST_KERNEL_HEADER + 0x3C, 0x80);
    g_layout.kernel_header_page = static_cast<uint8_t*>(page);
    fprintf(stderr, "  Kernel: fake PE header at Xbox VA 0x%08X (native %p)\n", GUEST_KERNEL_HEADER, page);
  } else {
    if (page) VirtualFree(page, 0, MEM_RELEASE);
    fprintf(stderr, "  WARNING: could not map Xbox kernel VA 0x%08X\n", GUEST_KERNEL_HEADER);
  }
}

}  // namespace

// Returns 1 when RAM is mapped and the image loaded, otherwise 0. The steps up to the base view
// can fail and leave nothing mapped; after that, windows, mirrors and the kernel page only warn. A
// second call while mapped returns 0 and leaves the layout alone.
int xbox_MemoryLayoutInit(const uint8_t* image, uint64_t size) {
  if (g_layout.base_view) {
    fputs("xbox_MemoryLayoutInit: already initialized\n", stderr);
    return 0;
  }
  // The image is user input: its fixed fields and section table must lie inside it.
  XbeLoadPlan plan;
  const char* reason = nullptr;
  // Done before anything is mapped, so a bad image leaves nothing to undo.
  if (!XbeMakeLoadPlan(image, size, &plan, &reason)) {
    fprintf(stderr, "xbox_MemoryLayoutInit: %s\n", reason);
    return 0;
  }

  g_layout.ram_size = GUEST_RAM_SIZE;
  // No file is behind the section, just the paging file. RAM is a section and not a plain
  // allocation because the mirrors need the same bytes mapped at several addresses.
  g_layout.ram_section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(g_layout.ram_size), nullptr);
  if (!g_layout.ram_section) {
    fprintf(stderr, "xbox_MemoryLayoutInit: CreateFileMapping failed (error %lu)\n", GetLastError());
    g_layout.ram_size = 0;
    return 0;
  }

  for (uint64_t candidate : kBaseCandidates) {
    void* at = reinterpret_cast<void*>(candidate);
    void* view = MapViewOfFileEx(g_layout.ram_section, FILE_MAP_ALL_ACCESS, 0, 0, g_layout.ram_size, at);
    if (view == at) {
      g_layout.base_view = static_cast<uint8_t*>(view);
      break;
    }
    if (view) UnmapViewOfFile(view);
  }
  if (!g_layout.base_view) {
    fprintf(stderr, "xbox_MemoryLayoutInit: failed to map base view (%zu KB)\n",
            static_cast<size_t>(g_layout.ram_size / 1024));
    CloseHandle(g_layout.ram_section);
    g_layout.ram_section = nullptr;
    g_layout.ram_size = 0;
    return 0;
  }
  g_layout.guest_base = g_layout.base_view;
  fprintf(stderr, "xbox_MemoryLayoutInit: mapped %zu KB at 0x%p (offset %+td from Xbox base)\n",
          static_cast<size_t>(g_layout.ram_size / 1024), static_cast<void*>(g_layout.base_view),
          static_cast<ptrdiff_t>(reinterpret_cast<intptr_t>(g_layout.guest_base)));

  ReserveDeviceWindows();
  LoadImage(image, size, plan);
  // Only now may the fault handler take a fault for the guest's: one while reserving
  // the windows or copying the image is the loader's own.
  xbox_SetGuestBase(reinterpret_cast<uint64_t>(g_layout.guest_base));

  g_esp = GUEST_INITIAL_ESP;
  fprintf(stderr, "  Stack: %u KB at Xbox VA 0x%08X (ESP = 0x%08X)\n", 256u, GUEST_STACK_LIMIT, g_esp);
  FillFakeKpcr();
  fprintf(stderr, "  TIB: fake KPCR/TIB at VA 0x%08X (fs:), TLS at 0x%08X, RW data at 0x%08X\n", GUEST_FAKE_KPCR,
          GUEST_FAKE_THREAD, GUEST_FAKE_THREAD_DATA);
  fprintf(stderr, "  Heap: %u MB at Xbox VA 0x%08X-0x%08X\n", 63u, GUEST_HEAP_START, GUEST_HIGH_ARENA);

  MapMirrors();
  CheckMirrorAliases();
  MapKernelHeaderPage();
  fputs("xbox_MemoryLayoutInit: complete\n", stderr);
  return 1;
}

// Each resource is tested and then cleared, so a second call, or one after a failed init, releases
// nothing twice. base_view has to become null, since init refuses to run while it is set.
void xbox_MemoryLayoutShutdown(void) {
  if (g_layout.kernel_header_page) {
    VirtualFree(g_layout.kernel_header_page, 0, MEM_RELEASE);
    g_layout.kernel_header_page = nullptr;
  }
  for (int k = 1; k <= kMirrorViews; ++k) {
    if (g_layout.mirror_views[k]) {
      UnmapViewOfFile(g_layout.mirror_views[k]);
      g_layout.mirror_views[k] = nullptr;
    }
  }
  if (g_layout.base_view) {
    UnmapViewOfFile(g_layout.base_view);
    g_layout.base_view = nullptr;
    g_layout.guest_base = nullptr;
    g_layout.ram_size = 0;
  }
  if (g_layout.ram_section) {
    CloseHandle(g_layout.ram_section);
    g_layout.ram_section = nullptr;
  }
  fputs("xbox_MemoryLayoutShutdown: released\n", stderr);
}

void* xbox_GetRamMapping(void) { return g_layout.ram_section; }
void* xbox_GetRamView(void) { return g_layout.base_view; }
void* xbox_GetGuestBase(void) { return g_layout.guest_base; }
uint64_t xbox_GetRamSize(void) { return g_layout.ram_size; }
// Null for k outside 1..28 and for a mirror that failed. A partial mirror comes back like a full
// one, so its length cannot be told from here.
void* xbox_GetMirrorView(int k) { return (k >= 1 && k <= kMirrorViews) ? g_layout.mirror_views[k] : nullptr; }
