// Files through the kernel: the scene reads a file of the game folder, and the run
// ends by writing one line per scene into the title's save folder.
#include "guest_files.h"

// Opens, reads and writes files through kernel calls that return a status, 0 meaning success.
// Every path goes through name_of, which ties a counted string to the object attributes that the
// open or create call takes. The read scene checks a patterned data file, scene_write_results
// builds a text report and hands it to scene_write_file, and scene_open_status only tells whether
// a path opens.
#define SCENE_DATA_SIZE 256u

// Only pointers are stored, so s and path must outlive every use of oa. The length leaves out the
// terminator and the maximum counts it: a path of 3 characters gives 3 and 4.
static void name_of(struct ansi_string* s, struct object_attributes* oa, const char* path) {
  s->length = (uint16_t)strlen(path);
  s->maximum = (uint16_t)(s->length + 1);
  s->buffer = path;
  oa->root = 0;
  oa->name = s;
  oa->attributes = 0x40;  // case-insensitive
}

uint32_t scene_files(void) {
  struct ansi_string name;
  struct object_attributes oa;
  struct io_status io = {0, 0};
  uint32_t handle = 0;
  name_of(&name, &oa, "D:\\QRVN\\synthetic.dat");
  uint32_t status = KCALL(NtOpenFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*, struct io_status*,
                          uint32_t, uint32_t)(&handle, FILE_GENERIC_READ, &oa, &io, FILE_SHARE_READ,
                                              FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status != 0) return SCENE_FAIL(1, status);
  static uint8_t data[SCENE_DATA_SIZE];
  status = shape_read_twice(handle, data, SCENE_DATA_SIZE / 2, &io);
  // Closed before the status is tested, so a failed read does not leave the handle open.
  KCALL(NtClose, uint32_t, uint32_t)(handle);
  if (status != 0) return SCENE_FAIL(2, status);
  // The pattern wraps at a byte: index 36 holds 255 and index 37 holds 6.
  for (uint32_t i = 0; i < SCENE_DATA_SIZE; ++i)
    if (data[i] != (uint8_t)(i * 7 + 3)) return SCENE_FAIL(3, i);
  return 0;
}

uint32_t scene_write_results(const struct scene* scenes, const uint32_t* codes, uint32_t count) {
  static char text[4096];
  char* p = text;
  char* const end = text + sizeof text;
  for (uint32_t i = 0; i < count; ++i) {
    p = guest_append(p, end, scenes[i].name);
    if (codes[i] == 0) {
      p = guest_append(p, end, " PASS\r\n");
    } else {
      p = guest_append(p, end, " FAIL ");
      p = guest_append_hex(p, end, codes[i]);
      p = guest_append(p, end, "\r\n");
    }
  }
  // The size is the distance p has moved, so whatever follows the last line in the buffer is not
  // written.
  return scene_write_file("T:\\qrvn_scenes.txt", text, (uint32_t)(p - text));
}

uint32_t scene_open_status(const char* path) {
  struct ansi_string name;
  struct object_attributes oa;
  struct io_status io = {0, 0};
  uint32_t handle = 0;
  name_of(&name, &oa, path);
  const uint32_t status = KCALL(NtOpenFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*,
                                struct io_status*, uint32_t, uint32_t)(
      &handle, FILE_GENERIC_READ, &oa, &io, FILE_SHARE_READ, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status == 0) KCALL(NtClose, uint32_t, uint32_t)(handle);
  return status;
}

uint32_t scene_write_file(const char* path, const void* data, uint32_t size) {
  struct ansi_string name;
  struct object_attributes oa;
  struct io_status io = {0, 0};
  uint32_t handle = 0;
  name_of(&name, &oa, path);
  // FILE_OVERWRITE_IF creates the file or empties an existing one, so old contents never trail a
  // shorter result.
  uint32_t status = KCALL(NtCreateFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*, struct io_status*,
                          void*, uint32_t, uint32_t, uint32_t, uint32_t)(
      &handle, FILE_GENERIC_WRITE, &oa, &io, 0, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status != 0) return status;
  status = KCALL(NtWriteFile, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, struct io_status*, const void*,
                 uint32_t, void*)(handle, 0, 0, 0, &io, data, size, 0);
  KCALL(NtClose, uint32_t, uint32_t)(handle);
  return status;
}
