// The native harness's mock runtime (see mock_runtime.h).
#include "tests/translator/mock_runtime.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace mock {

int preemption_points = 0;
int gateway_calls = 0;
// -1 means no gateway call since the last ClearGuestMemory, as slot 0 is a valid index.
int32_t last_gateway_index = -1;
int hook_calls = 0;

namespace {
constexpr uint64_t kRamSize = 0x08000000ull;
constexpr uint64_t kSpace = 0x100000000ull;  // guest addresses 0 .. 4 GB above the base
// With the base view this makes 29 views of 128 MB, up to guest address 0xE8000000. The rest of
// the 4 GB stays reserved without access, so touching it faults.
constexpr int kMirrors = 28;
// Bases the window test is exact for: multiples of 128 MB, low enough that the
// base view and its mirrors have 32-bit host addresses.
constexpr uint64_t kBases[] = {0x10000000ull, 0x70000000ull, 0x20000000ull, 0x30000000ull};
bool g_mapped = false;
}  // namespace

bool MapGuestMemory() {
  if (g_mapped) return true;
  const int fd = memfd_create("qrvne-guest-ram", 0);
  if (fd < 0 || ftruncate(fd, kRamSize) != 0) return false;
  for (uint64_t base : kBases) {
    void* space = mmap(reinterpret_cast<void*>(base), kSpace, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (space == MAP_FAILED) continue;
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
    // elsewhere.
    if (space != reinterpret_cast<void*>(base)) {
      munmap(space, kSpace);
      continue;
    }
    bool ok = true;
    for (int k = 0; k <= kMirrors && ok; ++k) {
      // Every view maps offset 0 of the same memfd, so a write at guest 0x1000 also shows at
      // 0x08001000.
      void* view = mmap(reinterpret_cast<void*>(base + k * kRamSize), kRamSize, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, fd, 0);
      ok = view != MAP_FAILED;
    }
    if (!ok) {
      munmap(space, kSpace);
      continue;
    }
    xbox_SetGuestBase(base);
    g_mapped = true;
    // The mappings keep the memory alive without the descriptor.
    close(fd);
    return true;
  }
  close(fd);
  return false;
}

void ClearGuestMemory() {
  // Clearing the base view clears the mirrors too.
  memset(reinterpret_cast<void*>(g_guest_base), 0, kRamSize);
  preemption_points = gateway_calls = hook_calls = 0;
  last_gateway_index = -1;
}

uint32_t CallGuest(uint32_t entry, const uint32_t* args, uint32_t nargs) {
  // Pushed last to first, leaving args[0] nearest the return address.
  for (uint32_t i = nargs; i > 0; --i) xbox_Push32(args[i - 1]);
  const uint32_t before = g_esp;
  xbox_Push32(0xDEAD0000u);
  const TranslatedFunction f = xbox_LookupGuestFunction(entry);
  if (!f) return 0xFFFFFFFFu;
  f();
  // A plain ret gives 0 and a ret 8 gives 8; 0xFFFFFFFF means no function was found.
  return g_esp - before;
}

std::string CaptureStderr(void (*fn)(void*), void* context) {
  fflush(stderr);
  char path[] = "/tmp/qrvne-stderr-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  fn(context);
  // Must come before stderr is restored, or buffered text would miss the file.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

}  // namespace mock

// Counts; the flag stays set so every poll calls again (the tests count polls).
void xbox_PreemptionPoint(void) { ++mock::preemption_points; }

int32_t g_kernel_call_index = -1;
TranslatedFunction xbox_LookupKernelThunk(uint32_t target) {
  const uint32_t offset = target - 0xFE000000u;
  // Targets below 0xFE000000 wrap to large offsets, so one comparison checks both ends. The last
  // slot is 0x25B / 4 = 150.
  if (offset > 0x25Bu) return nullptr;
  g_kernel_call_index = static_cast<int32_t>(offset / 4);
  return xbox_KernelCallGateway;
}
void xbox_KernelCallGateway(void) {
  ++mock::gateway_calls;
  mock::last_gateway_index = g_kernel_call_index;
  // Pops the return address, as a guest ret would.
  g_esp += 4;
  g_eax = 0x1000u + static_cast<uint32_t>(g_kernel_call_index);
}
