// The NV2A emulation's public interface: what other rooms may call.
#pragma once

#include <cstdint>

#include "nv2a/device_access.h"  // the decoder of faulting device accesses, shared with audio

struct Nv2aState;

// ---- Register window -------------------------------------------------------------------
// Start-up: VRAM and RAMIN, then the device state (the guest base is not used).
void xbox_Nv2aInit(uint64_t guest_base);
Nv2aState* xbox_Nv2aCreateState(void* vram, uint32_t vram_size, void* ramin, uint32_t ramin_size);
Nv2aState* xbox_Nv2aGetState(void);  // null before it was created
// offset: the byte offset in the window; size: 1, 2, 4 or 8. The caller narrows reads.
uint64_t xbox_Nv2aReadRegister(Nv2aState* state, uint32_t offset, int size);
void xbox_Nv2aWriteRegister(Nv2aState* state, uint32_t offset, uint64_t value, int size);
uint64_t xbox_Nv2aTimerTicks(Nv2aState* state);
// a x b / c exact in 128 bits (the low 64 bits of a quotient of 2^64 or more); 0 for c = 0.
uint64_t xbox_MulDiv64(uint64_t a, uint32_t b, uint32_t c);

// ---- Faulting accesses -------------------------------------------------------------------
// Serves a faulting access to the register window (context: the thread's CONTEXT);
// false leaves it to the caller, which backs the page with zeroed memory.
bool xbox_Nv2aHandleFault(void* context, uint64_t host_address, uint32_t guest_address, int kind);
// Decodes and performs the instruction at Rip on register `offset`; false: nothing done.
bool xbox_Nv2aEmulateAccess(SkipContext* context, uint32_t offset, int write);
uint32_t xbox_Nv2aDecodeFailures(void);

// ---- Push buffer and methods ------------------------------------------------------------------
uint32_t xbox_WalkPushBuffer(uint32_t from, uint32_t to);
void xbox_HandleHostMethod(uint32_t method, uint32_t value);
void xbox_PgraphHandleMethod(uint32_t subchannel, uint32_t method, uint32_t value);
void xbox_PgraphReset(void);
void xbox_PgraphEndFrame(void);
// The closed primitive to the host device; the target of the next clear or draw.
void xbox_PgraphFlushPrimitive(void);
void xbox_PgraphSelectRenderTarget(void);

// The combiner registers of the method values and their 22 constants, for the
// renderer's combiner shaders (struct CombinerSnapshot of renderer/renderer.h).
struct CombinerSnapshot;
void xbox_PgraphSnapshotCombiners(CombinerSnapshot* snapshot, float constants[22][4]);

// ---- Hooks entered through the guest function table --------------------------------------------
void xbox_HookPushBufferKick(void);    // guest 0x349E80
void xbox_HookPresent(void);           // guest 0x34AF80
void xbox_HookRememberSurface(void);   // guest 0x3447D0

// ---- Present ------------------------------------------------------------------------------------
constexpr uint32_t SURFACE_ADDRESS_CAPACITY = 32;
struct SurfaceAddressSet {
  uint32_t addresses[SURFACE_ADDRESS_CAPACITY];
  uint32_t count;
  uint32_t ring_index;
};
const SurfaceAddressSet* xbox_GetSurfaceAddressSet(void);
bool xbox_GetGameBackBufferSize(uint32_t* width, uint32_t* height);
