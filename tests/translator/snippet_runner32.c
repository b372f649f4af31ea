/* Runs the snippets natively as 32-bit code: maps the flat code at 0x11000 and the
   scratch page at 0x20000, runs every case of snippet_cases.h and prints one line per
   case: registers out, ESP change, a hash of the scratch page and the bytes at EDI
   where setcc leave conditions (snippet_cases.h). Built with -m32. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "snippet_cases.h"

/* Executes each snippet case at its fixed address and prints the machine state it leaves. main
   maps and loads the code, then for each case refills the scratch page, calls run_snippet and
   prints the results. The assembly keeps its own values in these globals because the case's inputs
   occupy the general registers during the call, leaving none free to hold a pointer or the saved
   ESP. */
uint32_t g_target, g_io, g_saved_esp, g_before_call, g_after_eax, g_esp_delta;
/* io holds EAX, ECX, EDX, EBX, ESI and EDI, in and out; io[6] receives the ESP change. */
void run_snippet(uint32_t target, uint32_t* io, uint32_t nargs, const uint32_t* args);
/* The first argument is at esp + 20: four pushes plus the return address. Arguments are pushed
   last first, so args[0] ends up nearest the return address. The ESP change is 0 after a plain ret
   and 8 after a snippet pops two arguments; restoring the saved ESP makes both return correctly. */
__asm__(
    ".intel_syntax noprefix\n"
    ".globl run_snippet\n"
    "run_snippet:\n"
    "  push ebp\n  push ebx\n  push esi\n  push edi\n"
    "  mov eax, [esp + 20]\n  mov [g_target], eax\n"
    "  mov eax, [esp + 24]\n  mov [g_io], eax\n"
    "  mov ecx, [esp + 28]\n  mov edx, [esp + 32]\n"
    "  mov [g_saved_esp], esp\n"
    "1: test ecx, ecx\n  jz 2f\n  dec ecx\n  push dword ptr [edx + ecx * 4]\n  jmp 1b\n"
    "2: mov [g_before_call], esp\n"
    "  mov eax, [g_io]\n"
    "  mov ecx, [eax + 4]\n  mov edx, [eax + 8]\n  mov ebx, [eax + 12]\n  mov esi, [eax + 16]\n  mov edi, [eax + 20]\n"
    "  mov eax, [eax]\n"
    "  cld\n"
    "  call [g_target]\n"
    "  mov [g_after_eax], eax\n"
    "  mov eax, esp\n  sub eax, [g_before_call]\n  mov [g_esp_delta], eax\n"
    "  mov eax, [g_io]\n"
    "  mov [eax + 4], ecx\n  mov [eax + 8], edx\n  mov [eax + 12], ebx\n  mov [eax + 16], esi\n  mov [eax + 20], edi\n"
    "  mov ecx, [g_after_eax]\n  mov [eax], ecx\n"
    "  mov ecx, [g_esp_delta]\n  mov [eax + 24], ecx\n"
    "  mov esp, [g_saved_esp]\n"
    "  pop edi\n  pop esi\n  pop ebx\n  pop ebp\n  ret\n"
    ".att_syntax prefix\n");

static uint32_t Fnv(const uint8_t* p, uint32_t n) {
  uint32_t h = 2166136261u;
  /* FNV-1a: xor before multiply, wrapping at 32 bits. */
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

int main(int argc, char** argv) {
  if (argc != 2) return fprintf(stderr, "usage: snippet_runner32 CODE.bin\n"), 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;
  /* The address is fixed because case entries are absolute: SNIPPET(61) is 0x14D00, inside the
     0x4000 bytes mapped. */
  uint8_t* code = mmap((void*)0x11000, 0x4000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  uint8_t* scratch = mmap((void*)SCRATCH_BASE, SCRATCH_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (code == MAP_FAILED || scratch == MAP_FAILED) return fprintf(stderr, "cannot map the guest\n"), 1;
  const size_t got = fread(code, 1, 0x4000, f);
  fclose(f);
  if (got != 0x4000) return fprintf(stderr, "short code file\n"), 1;
  static SnippetCase cases[SNIPPET_CASE_CAPACITY];
  const int n = BuildSnippetCases(cases);
  for (int i = 0; i < n; ++i) {
    const SnippetCase* c = &cases[i];
    /* Refilled for every case so that one snippet's writes cannot reach the next. */
    for (uint32_t b = 0; b < SCRATCH_SIZE; ++b) scratch[b] = ScratchPattern(b);
    /* Follows the fill, which would otherwise overwrite the poked dword. */
    if (c->poke_address) memcpy(scratch + (c->poke_address - SCRATCH_BASE), &c->poke_value, 4);
    uint32_t io[7] = {c->eax, c->ecx, c->edx, c->ebx, c->esi, c->edi, 0};
    run_snippet(c->entry, io, c->nargs, c->args);
    uint32_t flag_words[FLAG_BYTES / 4] = {0};
    /* EDI = 0x20100 gives offset 0x100; an EDI outside the page gives SCRATCH_SIZE, and the flag
       words print as zero. */
    const uint32_t at = FlagBytesOffset(c);
    if (at < SCRATCH_SIZE) {
      memcpy(flag_words, scratch + at, FLAG_BYTES);
      /* Cleared after the copy and before the hash, so differing conditions show only in the flag
         words. */
      memset(scratch + at, 0, FLAG_BYTES);
    }
    printf("%d %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X\n", i, io[0], io[1], io[2], io[3], io[4],
           io[5], io[6], Fnv(scratch, SCRATCH_SIZE), flag_words[0], flag_words[1], flag_words[2], flag_words[3]);
  }
  return 0;
}
