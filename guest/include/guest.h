// What the synthetic guest's C modules know of its fixed parts: the hand-written
// routines at the game's addresses, the game's fixed words, and calls into the
// console kernel through the import slots.
#pragma once

#include <stdint.h>

#include "kernel_slots.h"

#define STDCALL __attribute__((stdcall))
#define FASTCALL __attribute__((fastcall))

// A kernel export called through its import slot: KCALL(NtClose, uint32_t, uint32_t)(h)
// becomes call dword [slot].
#define KCALL(name, ret, ...) ((ret(STDCALL*)(__VA_ARGS__))kt_##name)

// Hand-written routines at fixed addresses (fixed/*.asm).
void sub_002BD44C(void);                                  // static-initialiser walk
void sub_000D92C0(void);                                  // wait loop
uint32_t sub_000FA3D0(uint32_t ms);                       // sleep
uint32_t sub_00121590(void);                              // loop over the two players
void sub_000F9E10(uint32_t byte);                         // session byte store
uint32_t sub_002FBAE0(void);                              // status poll
int32_t sub_003352A4(void);                               // rand()
uint32_t sub_00338901(void);                              // per-thread run-time record
void* memmove(void* dst, const void* src, uint32_t n);    // guest 0x335A80
uint32_t sub_00011000(uint32_t x);                        // identity
uint32_t sub_000200B7(uint32_t x);                        // twice
uint32_t sub_00023D00(uint32_t slot);                     // profile save
void STDCALL sub_002B8FAE(uint64_t* time);                // KeQuerySystemTime stub
void STDCALL sub_002FABA6(void* ctx);                     // XcSHAInit stub
void STDCALL sub_002FABA0(void* ctx, const void* data, uint32_t n);  // XcSHAUpdate stub
void STDCALL sub_002FABAC(void* ctx, uint8_t* digest);    // XcSHAFinal stub
uint32_t sub_002FABC4(const char* format, ...);           // DbgPrint stub (cdecl)
uint32_t sub_003BC92A(uint32_t irql);                     // raise, then lower the IRQL
// The input library (stdcall): device query, device changes, open, close,
// capabilities, state, output.
uint32_t STDCALL sub_003B9913(uint32_t type);
uint32_t STDCALL sub_003B9935(uint32_t type, uint32_t* insertions, uint32_t* removals);
uint32_t STDCALL sub_003B9E12(uint32_t type, uint32_t port, uint32_t slot, void* polling);
uint32_t STDCALL sub_003B9E68(uint32_t handle);
uint32_t STDCALL sub_003B9E74(uint32_t handle, uint8_t* capabilities);
uint32_t STDCALL sub_003BA04C(uint32_t handle, uint8_t* packet);
uint32_t STDCALL sub_003BA0BF(uint32_t handle, uint8_t* feedback);
uint32_t sub_0031BBB0(void* player, const char* name);    // mwPlyStartFname (hooked)
uint32_t sub_0034AF80(void);                              // per-frame present (hooked)
uint32_t sub_000F9A10(void);                              // movie stop (hooked)

extern uint32_t hooked_state[];  // counters of the hooked routines (fixed/hooked.asm)
enum HookedCounter {
  kProfileSaves, kMovieStops, kPadBuilds, kYieldCalls, kPlayerCalls0, kPlayerCalls1,
  kPlayerBytes0, kPlayerBytes1, kPlayerBlockExtra, kStatusCalls, kStatusValue,
  kMovieVolume, kMovieName, kSurfaces, kKicks, kPresents, kAudioSteps, kDeviceQueries, kAudioInterrupts,
};

// Guest addresses the runtime reads (values from the linker script).
extern uint8_t game_player_mask[], game_player_records[], game_session_byte[];
extern uint32_t game_wait_flag[];
extern uint32_t game_movie_player[];
extern uint8_t game_vblank_event[];

// The addresses of four do-nothing routines and of the routine that calls no code.
#define GUEST_NO_OP_A 0x00015A80u
#define GUEST_NO_OP_B 0x0001D5A1u
#define GUEST_NO_OP_C 0x00107F27u
#define GUEST_NO_OP_D 0x0028E13Fu
#define GUEST_GARBAGE_CALLER 0x000CFF01u
#define GUEST_RAND 0x003352A4u

// The routine HalReturnToFirmware receives at the end of a run: this base alone
// when every scene passed, else the base with bit i set for each failed scene i.
#define GUEST_RESULT_BASE 0x40000000u

// Freestanding run-time (crt/guest_crt.c).
void* memcpy(void* dst, const void* src, uint32_t n);
void* memset(void* dst, int c, uint32_t n);
int memcmp(const void* a, const void* b, uint32_t n);
uint32_t strlen(const char* s);
char* guest_append(char* out, const char* end, const char* text);
char* guest_append_hex(char* out, const char* end, uint32_t v);
