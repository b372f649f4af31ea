// What the guest's file scenes hand the kernel's file services: access and share
// bits, dispositions, options, and the string, object-attribute and status records.
#pragma once

#include "scene.h"

#define FILE_READ_DATA 0x00000001u
#define FILE_GENERIC_READ 0x80000000u
#define FILE_GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_OVERWRITE_IF 5u
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020u
#define FILE_NON_DIRECTORY_FILE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define OBJ_CASE_INSENSITIVE 0x40u
#define STATUS_END_OF_FILE 0xC0000011u

struct ansi_string {
  uint16_t length, maximum;
  const char* buffer;
};
struct object_attributes {
  uint32_t root;
  const struct ansi_string* name;
  uint32_t attributes;
};
struct io_status {
  uint32_t status, information;
};
