// A save file through the kernel's file services: written in two pieces at explicit
// offsets into the user-data save folder, closed, opened again and read back whole,
// then read past its end.
#include "guest_files.h"

#define SAVE_SIZE 512u
#define SAVE_HALF (SAVE_SIZE / 2)

static const char save_path[] = "U:\\qrvn_save.dat";

// The readback loop recomputes this pattern instead of comparing with data. The cast keeps the low
// eight bits: i = 20 gives 260 + 91 = 351, stored as 0x5F.
static uint8_t save_byte(uint32_t i) { return (uint8_t)(i * 13 + 0x5B); }

// The three zeros are the event, APC routine and APC context, all unused here.
#define TRANSFER(routine, handle, io, data, length, offset)                                                  \
  KCALL(routine, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, struct io_status*, void*, uint32_t, uint64_t*)( \
      handle, 0, 0, 0, io, data, length, offset)

uint32_t scene_saves(void) {
  struct ansi_string name = {sizeof save_path - 1, sizeof save_path, save_path};
  struct object_attributes oa = {0, &name, OBJ_CASE_INSENSITIVE};
  struct io_status io = {0, 0};
  uint64_t at_start = 0, at_half = SAVE_HALF, at_end = SAVE_SIZE;
  static uint8_t data[SAVE_SIZE];
  for (uint32_t i = 0; i < SAVE_SIZE; ++i) data[i] = save_byte(i);
  uint32_t handle = 0;
  // FILE_OVERWRITE_IF creates the file or empties an existing one, so a longer leftover cannot
  // upset the size check below. Synchronous mode lets io be read as soon as a call returns.
  uint32_t status = KCALL(NtCreateFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*, struct io_status*,
                          void*, uint32_t, uint32_t, uint32_t, uint32_t)(
      &handle, FILE_GENERIC_WRITE, &oa, &io, 0, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status != 0) return SCENE_FAIL(1, status);
  // The upper half goes first, at offset 256, so the file must grow past bytes not yet written.
  status = TRANSFER(NtWriteFile, handle, &io, data + SAVE_HALF, SAVE_HALF, &at_half);
  // A short write that reports success becomes a failure here, before the next write reuses io.
  if (status == 0 && io.information != SAVE_HALF) status = 0xFFFFFFu;
  const uint32_t second = TRANSFER(NtWriteFile, handle, &io, data, SAVE_HALF, &at_start);
  // Closing before the checks releases the handle on the failure returns too.
  KCALL(NtClose, uint32_t, uint32_t)(handle);
  if (status != 0) return SCENE_FAIL(2, status);
  if (second != 0 || io.information != SAVE_HALF) return SCENE_FAIL(3, second);

  // The 16 spare bytes make the read ask for 528, so a file longer than 512 shows in got.
  static uint8_t back[SAVE_SIZE + 16];
  memset(back, 0, sizeof back);
  handle = 0;
  status = KCALL(NtOpenFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*, struct io_status*, uint32_t,
                 uint32_t)(&handle, FILE_GENERIC_READ, &oa, &io, FILE_SHARE_READ,
                           FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status != 0) return SCENE_FAIL(4, status);
  status = TRANSFER(NtReadFile, handle, &io, back, sizeof back, &at_start);
  // Saved now because the next read reuses io.
  const uint32_t got = io.information;
  const uint32_t past_end = TRANSFER(NtReadFile, handle, &io, back + SAVE_SIZE, 16, &at_end);
  KCALL(NtClose, uint32_t, uint32_t)(handle);
  if (status != 0) return SCENE_FAIL(5, status);
  if (got != SAVE_SIZE) return SCENE_FAIL(6, got);
  for (uint32_t i = 0; i < SAVE_SIZE; ++i)
    if (back[i] != save_byte(i)) return SCENE_FAIL(7, i);
  if (past_end != STATUS_END_OF_FILE) return SCENE_FAIL(8, past_end);
  return 0;
}
