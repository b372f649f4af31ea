// The guest's scenes: each exercises one part of the machine and checks itself.
// A scene answers 0 when it passed, else a code that says which check failed
// (high byte: the check, low bits: what it saw).
#pragma once

#include "guest.h"

struct scene {
  const char* name;
  uint32_t (*run)(void);
};

#define SCENE_FAIL(check, seen) ((uint32_t)(check) << 24 | ((uint32_t)(seen) & 0xFFFFFFu))

uint32_t scene_calls(void);
uint32_t scene_indirect(void);
uint32_t scene_jump_tables(void);
uint32_t scene_static_init(void);
uint32_t scene_hooks(void);
uint32_t scene_kernel(void);
uint32_t scene_cpu(void);
uint32_t scene_preemption(void);
uint32_t scene_corpus(void);
uint32_t scene_files(void);
uint32_t scene_coroutines(void);
uint32_t scene_x87(void);
uint32_t scene_sse(void);
uint32_t scene_mmx(void);
uint32_t scene_devices(void);
uint32_t scene_saves(void);
uint32_t scene_locks(void);
uint32_t scene_input(void);
uint32_t scene_movies(void);
uint32_t scene_movie_play(void);
uint32_t scene_nv2a_registers(void);
uint32_t scene_nv2a_frames(void);
uint32_t scene_first_pixels(void);
uint32_t scene_vertex_paths(void);
uint32_t scene_first_pixels_bench(void);  // nv2a_frame_bench's run, not in the list
uint32_t scene_audio(void);
uint32_t scene_profile(void);
uint32_t scene_versus(void);
// One frame for other scenes: a clear to `argb` through a kicked push buffer, then the present.
uint32_t scene_nv2a_clear_and_present(uint32_t argb);

// Written by the static initialisers (scene_static_init.c).
extern uint32_t cinit_order[8];
extern uint32_t cinit_count;

// Results file: one line per scene, written through the kernel's file services.
uint32_t scene_write_results(const struct scene* scenes, const uint32_t* codes, uint32_t count);
// Writes a whole file through the kernel's file services; answers the status.
uint32_t scene_write_file(const char* path, const void* data, uint32_t size);
// Opens a file for reading and closes it again; answers the status.
uint32_t scene_open_status(const char* path);

// Hand-written shapes (scene_shapes.asm).
uint32_t shape_call_preserving(uint32_t fn, uint32_t arg);  // 0xBADBAD when EBX/ESI/EDI/EBP changed
uint32_t shape_call_reg(uint32_t fn, uint32_t arg);
uint32_t shape_call_mem(const uint32_t* table, uint32_t index, uint32_t arg);
uint32_t shape_call_esp(uint32_t fn, uint32_t arg);
uint32_t shape_call_null(void);            // calls address 0, answers EAX afterwards
uint32_t shape_call_garbage(uint8_t* p);   // calls 0xCFF01 with EAX = p, AL = 1
uint32_t shape_call_no_op(uint32_t fn);    // answers EAX after the call (set to 0x5EED before)
uint32_t STDCALL shape_stdcall3(uint32_t a, uint32_t b, uint32_t c);
uint32_t FASTCALL shape_fastcall2(uint32_t a, uint32_t b);
uint64_t shape_ret64(uint32_t a);
uint32_t shape_ret_is_entry(uint32_t x);
uint32_t shape_run_into_next(uint32_t x);
uint32_t shape_tail_jump(uint32_t x);
uint32_t shape_branch_to_entry(uint32_t x);
uint32_t shape_seh_frame(uint32_t x);
uint32_t shape_eh_frame(uint32_t x);
uint32_t shape_fs_read(uint32_t offset);
uint32_t shape_fs_byte24(void);
uint32_t shape_table_switch(uint32_t n);  // its jump table sits at 0x34DF64, also an entry
uint64_t shape_rdtsc(void);
uint32_t shape_read_twice(uint32_t handle, void* buffer, uint32_t half, void* iosb);
uint64_t shape_kernel_frequency(void);
uint32_t shape_raise_irql(void);
float shape_half(uint32_t x);
void shape_abort(uint32_t routine) __attribute__((noreturn));
