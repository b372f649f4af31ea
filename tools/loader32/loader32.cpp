// The native loader: a 32-bit Linux program that maps a guest executable's own
// sections at their guest addresses, gives guest code the console's fixed pages
// (the processor control page through fs:, the kernel data page, the initial
// stack), fills the kernel import slots with native stand-ins and calls guest
// functions on the guest stack. It runs the same machine code the translator reads,
// so its answers are the reference for translated code.
//   loader32 IMAGE.xbe corpus [--fpu-control=V]    run the corpus directory, each
//                                                  kernel after fldcw V when given
//   loader32 IMAGE.xbe call ADDRESS [ARG...]       call a cdecl/stdcall function
//   loader32 IMAGE.xbe fcall ADDRESS [ARG...]      the same, also printing ST(0)
// Options among the arguments of call and fcall: --ecx=V and --edx=V set those
// registers for the callee (fastcall, methods); --dump=ADDRESS:LENGTH prints guest
// memory after the call as "dump ADDRESS: bytes".
#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/loader32/kernel_standins.h"
#include "tools/xbe/xbe_format.h"

static_assert(sizeof(void*) == 4, "the loader is a 32-bit program");

namespace {

constexpr uint32_t kMapStart = 0x00010000;  // the executable's header
constexpr uint32_t kMapEnd = 0x010C0000;    // end of the initial stack
constexpr uint32_t kImageLimit = 0x0106DAE0;
constexpr uint32_t kHeaderMax = 0x10000;
constexpr uint32_t kFakeThread = 0x01070000;
constexpr uint32_t kFakeThreadData = 0x01074000;
constexpr uint32_t kProcessorBlock = 0x0107C000;
constexpr uint32_t kFakeKpcr = 0x0107E000;
constexpr uint32_t kStackLimit = 0x01080000;
constexpr uint32_t kInitialEsp = 0x010BFFF0;
constexpr uint32_t kThunkSlots = 151;
constexpr uint32_t kCorpusDirectory = 0x003C1720;
constexpr uint32_t kCorpusMagic = 0x53505243;  // "CRPS"
constexpr uint32_t kCorpusBuilds = 4;
constexpr uint32_t kMaxCorpusEntries = 1024;
constexpr uint32_t kMaxArguments = 16;
constexpr uint32_t kMaxDump = 4096;
constexpr uint64_t kMaxImage = 64ull << 20;
constexpr uint32_t kMaxRepeats = 1000;
constexpr size_t kPageBytes = 4096;
constexpr uint16_t kFsSelector = (0 << 3) | 4 | 3;  // LDT entry 0, user privilege

struct CallResult {
  uint32_t eax, edx, popped;
  double st0;
};

}  // namespace

// Calls fn on the guest stack with the arguments pushed last first and a return into
// this function; answers EAX, EDX, the bytes the callee popped beyond its return
// address and, with want_st0, ST(0).
extern "C" void loader_guest_call(uint32_t fn, const uint32_t* args, uint32_t count, uint32_t stack_top,
                                  CallResult* out, uint32_t want_st0, const uint32_t* ecx_edx);
asm(R"(
  .text
  .globl loader_guest_call
loader_guest_call:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  mov 8(%ebp), %eax
  mov 12(%ebp), %esi
  mov 16(%ebp), %ecx
  mov %esp, %edi
  mov 20(%ebp), %esp
1:
  test %ecx, %ecx
  jz 2f
  dec %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  mov 32(%ebp), %esi
  mov 0(%esi), %ecx
  mov 4(%esi), %edx
  mov %esp, %ebx
  call *%eax
  mov %esp, %ecx
  mov %edi, %esp
  mov 24(%ebp), %esi
  mov %eax, 0(%esi)
  mov %edx, 4(%esi)
  sub %ebx, %ecx
  mov %ecx, 8(%esi)
  cmpl $0, 28(%ebp)
  je 3f
  fstpl 12(%esi)
3:
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
)");

namespace {

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
void Put32(uint32_t address, uint32_t v) { memcpy(At(address), &v, 4); }

bool InImage(uint32_t address, uint32_t length) {
  return address >= kMapStart && address < kImageLimit && length <= kImageLimit - address;
}

bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && out->size() <= kMaxImage) out->insert(out->end(), chunk, chunk + n);
  const bool ok = !ferror(f) && out->size() <= kMaxImage;
  fclose(f);
  return ok;
}

// Maps the fixed range and copies the header and the sections as the runtime does.
bool MapImage(const std::vector<uint8_t>& file, const xbe::Image& image) {
  void* p = mmap(At(kMapStart), kMapEnd - kMapStart, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p != At(kMapStart)) {
    fprintf(stderr, "loader32: cannot map guest 0x%08X-0x%08X\n", kMapStart, kMapEnd);
    return false;
  }
  const uint32_t header = image.header_size && image.header_size <= kHeaderMax ? image.header_size : 4096;
  memcpy(At(kMapStart), file.data(), file.size() < header ? file.size() : header);
  for (const xbe::Section& s : image.sections) {
    const uint32_t copy = s.raw_size < s.virtual_size ? s.raw_size : s.virtual_size;
    if (!InImage(s.virtual_address, s.virtual_size)) {
      fprintf(stderr, "loader32: section %s out of bounds, skipped\n", s.name.c_str());
      continue;
    }
    if (copy) memcpy(At(s.virtual_address), s.data.data(), copy);
  }
  return true;
}

// The processor control page and the current-thread record, reached through fs:.
bool SetUpProcessorPage() {
  Put32(kFakeKpcr + 0x00, 0xFFFFFFFF);
  Put32(kFakeKpcr + 0x04, kInitialEsp);
  Put32(kFakeKpcr + 0x08, kStackLimit);
  Put32(kFakeKpcr + 0x18, kFakeKpcr);
  Put32(kFakeKpcr + 0x1C, kFakeKpcr);
  Put32(kFakeKpcr + 0x20, kProcessorBlock);
  Put32(kFakeKpcr + 0x28, kFakeThread);
  Put32(kFakeThread + 0x28, kFakeThreadData);
  user_desc desc;
  memset(&desc, 0, sizeof desc);
  desc.entry_number = 0;
  desc.base_addr = kFakeKpcr;
  desc.limit = 0x1FFF;
  desc.seg_32bit = 1;
  desc.useable = 1;
  if (syscall(SYS_modify_ldt, 1, &desc, sizeof desc) != 0) return false;
  asm volatile("movw %0, %%fs" : : "r"(kFsSelector));
  return true;
}

bool ParseNumber(const char* text, uint32_t* out) {
  char* end = nullptr;
  const long long v = strtoll(text, &end, 0);
  if (!*text || *end || v < -2147483648ll || v > 0xFFFFFFFFll) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

const char* GuestText(uint32_t address) {
  if (!InImage(address, 1)) return nullptr;
  const void* nul = memchr(At(address), 0, kImageLimit - address);
  return nul ? reinterpret_cast<const char*>(At(address)) : nullptr;
}

int RunCorpus(bool set_control, uint16_t control) {
  const uint32_t* dir = reinterpret_cast<const uint32_t*>(At(kCorpusDirectory));
  if (dir[0] != kCorpusMagic || dir[1] > kCorpusBuilds) {
    fprintf(stderr, "loader32: no corpus directory at 0x%08X\n", kCorpusDirectory);
    return 1;
  }
  int wrong = 0, total = 0;
  for (uint32_t b = 0; b < dir[1]; ++b) {
    const uint32_t variant = dir[2 + b];
    if (!InImage(variant, 12)) return fprintf(stderr, "loader32: corpus build %u outside the image\n", b), 1;
    const uint32_t* v = reinterpret_cast<const uint32_t*>(At(variant));
    const char* build = GuestText(v[0]);
    const uint32_t count = v[1], entries = v[2];
    if (!build || count > kMaxCorpusEntries || !InImage(entries, count * 12))
      return fprintf(stderr, "loader32: corpus build %u is malformed\n", b), 1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t* e = reinterpret_cast<const uint32_t*>(At(entries + i * 12));
      const char* name = GuestText(e[0]);
      if (!name || !InImage(e[1], 1)) return fprintf(stderr, "loader32: corpus entry %s/%u is malformed\n", build, i), 1;
      CallResult r;
      const uint32_t registers[2] = {0, 0};
      if (set_control) __asm__ volatile("fninit\n\tfldcw %0" : : "m"(control));
      loader_guest_call(e[1], nullptr, 0, kInitialEsp, &r, 0, registers);
      const bool ok = r.eax == e[2];
      printf("%s %s 0x%08X %s\n", build, name, r.eax, ok ? "ok" : "WRONG");
      wrong += !ok;
      ++total;
    }
  }
  printf("corpus: %d of %d wrong\n", wrong, total);
  return wrong ? 1 : 0;
}

// End of the image as mapped (sections and their zero fill): what a repeated call
// restores before each run, so every run starts from the loaded image.
uint32_t g_image_end = kMapStart;

uint64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The span a counting run under callgrind measures (by this name).
__attribute__((noinline)) void CountedGuestCall(uint32_t fn, const uint32_t* args, uint32_t count, CallResult* r,
                                                 int want_st0, const uint32_t* registers) {
  loader_guest_call(fn, args, count, kInitialEsp, r, want_st0, registers);
}

int RunCall(int argc, char** argv, bool want_st0) {
  uint32_t fn = 0;
  if (argc < 1 || !ParseNumber(argv[0], &fn) || !InImage(fn, 1)) {
    fprintf(stderr, "loader32: the function address must lie in the image\n");
    return 2;
  }
  uint32_t args[kMaxArguments];
  uint32_t count = 0;
  uint32_t registers[2] = {0, 0};
  struct Dump {
    uint32_t address, length;
  };
  std::vector<Dump> dumps;
  uint32_t repeats = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool ok = true;
    if (!strncmp(a, "--repeat=", 9)) {
      ok = ParseNumber(a + 9, &repeats) && repeats >= 1 && repeats <= kMaxRepeats;
    } else if (!strncmp(a, "--ecx=", 6)) {
      ok = ParseNumber(a + 6, &registers[0]);
    } else if (!strncmp(a, "--edx=", 6)) {
      ok = ParseNumber(a + 6, &registers[1]);
    } else if (!strncmp(a, "--dump=", 7)) {
      const char* colon = strchr(a + 7, ':');
      Dump d{0, 0};
      ok = colon && ParseNumber(std::string(a + 7, colon).c_str(), &d.address) && ParseNumber(colon + 1, &d.length) &&
           d.length <= kMaxDump && d.address >= kMapStart && d.address < kMapEnd && d.length <= kMapEnd - d.address;
      if (ok) dumps.push_back(d);
    } else if (count < kMaxArguments) {
      ok = ParseNumber(a, &args[count++]);
    } else {
      return fprintf(stderr, "loader32: at most %u arguments\n", kMaxArguments), 2;
    }
    if (!ok) return fprintf(stderr, "loader32: bad argument %s\n", a), 2;
  }
  CallResult r;
  if (repeats) {
    // Timed runs, each from the loaded image; the best time is printed.
    const std::vector<uint8_t> image(At(kMapStart), At(g_image_end));
    uint64_t best = ~0ull;
    for (uint32_t run = 0; run < repeats; ++run) {
      // Only the pages a run changed: rewriting code pages would make an emulator
      // under which this runs drop its translations each time.
      for (size_t page = 0; page < image.size(); page += kPageBytes) {
        const size_t n = image.size() - page < kPageBytes ? image.size() - page : kPageBytes;
        if (memcmp(At(kMapStart) + page, image.data() + page, n)) memcpy(At(kMapStart) + page, image.data() + page, n);
      }
      const uint64_t start = MonotonicNs();
      CountedGuestCall(fn, args, count, &r, want_st0 ? 1 : 0, registers);
      const uint64_t ns = MonotonicNs() - start;
      if (ns < best) best = ns;
    }
    printf("best_ns=%llu\n", static_cast<unsigned long long>(best));
  } else {
    loader_guest_call(fn, args, count, kInitialEsp, &r, want_st0 ? 1 : 0, registers);
  }
  printf("eax=%08X edx=%08X popped=%u", r.eax, r.edx, r.popped);
  if (want_st0) printf(" st0=%.17g", r.st0);
  printf("\n");
  for (const Dump& d : dumps) {
    printf("dump %08X:", d.address);
    for (uint32_t i = 0; i < d.length; ++i) printf(" %02X", At(d.address)[i]);
    printf("\n");
  }
  return 0;
}

int Usage() {
  fprintf(stderr, "usage: loader32 IMAGE.xbe corpus [--fpu-control=V] | call ADDRESS [ARG...] [--repeat=N] | fcall ADDRESS [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::vector<uint8_t> file;
  if (!ReadWhole(argv[1], &file)) return fprintf(stderr, "loader32: cannot read %s\n", argv[1]), 1;
  xbe::Image image;
  std::string reason;
  if (!xbe::Read(file.data(), file.size(), &image, &reason))
    return fprintf(stderr, "loader32: %s: %s\n", argv[1], reason.c_str()), 1;
  if (!MapImage(file, image)) return 1;
  const bool have_fs = SetUpProcessorPage();
  if (!have_fs) fprintf(stderr, "loader32: no fs: segment (modify_ldt refused); fs: accesses will fault\n");
  if (!InImage(image.kernel_thunk_table, kThunkSlots * 4) ||
      loader::InstallKernelStandIns(image.kernel_thunk_table, kThunkSlots) < 0)
    return fprintf(stderr, "loader32: cannot install the kernel stand-ins\n"), 1;
  for (const xbe::Section& s : image.sections) {
    if (InImage(s.virtual_address, s.virtual_size) && s.virtual_address + s.virtual_size > g_image_end)
      g_image_end = s.virtual_address + s.virtual_size;
  }
  const std::string command = argv[2];
  if (command == "corpus" && argc == 3) return RunCorpus(false, 0);
  uint32_t control = 0;
  if (command == "corpus" && argc == 4 && !strncmp(argv[3], "--fpu-control=", 14) &&
      ParseNumber(argv[3] + 14, &control) && control <= 0xFFFFu)
    return RunCorpus(true, static_cast<uint16_t>(control));
  if (command == "call") return RunCall(argc - 3, argv + 3, false);
  if (command == "fcall") return RunCall(argc - 3, argv + 3, true);
  return Usage();
}
