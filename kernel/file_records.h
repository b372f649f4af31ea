// The console's file, directory and volume information records, byte for byte.
// Pure: the writers fill host pointers into guest memory.
#pragma once

#include <cstdint>

// Information classes the queries and sets serve.
constexpr uint32_t FILE_CLASS_BASIC = 4;
constexpr uint32_t FILE_CLASS_STANDARD = 5;
constexpr uint32_t FILE_CLASS_INTERNAL = 6;
constexpr uint32_t FILE_CLASS_DISPOSITION = 13;
constexpr uint32_t FILE_CLASS_POSITION = 14;
constexpr uint32_t FILE_CLASS_END_OF_FILE = 20;
constexpr uint32_t FILE_CLASS_NETWORK_OPEN = 34;
constexpr uint32_t VOLUME_CLASS_VOLUME = 1;
constexpr uint32_t VOLUME_CLASS_SIZE = 3;

constexpr uint32_t BASIC_INFORMATION_SIZE = 36;
constexpr uint32_t STANDARD_INFORMATION_SIZE = 24;
constexpr uint32_t INTERNAL_INFORMATION_SIZE = 8;
constexpr uint32_t POSITION_INFORMATION_SIZE = 8;
constexpr uint32_t DISPOSITION_INFORMATION_SIZE = 1;
constexpr uint32_t END_OF_FILE_INFORMATION_SIZE = 8;
constexpr uint32_t NETWORK_OPEN_INFORMATION_SIZE = 56;
constexpr uint32_t DIRECTORY_RECORD_HEADER = 64;  // the name follows
constexpr uint32_t VOLUME_INFORMATION_SIZE = 24;
constexpr uint32_t SIZE_INFORMATION_SIZE = 24;

// Offsets of the basic record's times, read back by the set of class 4.
constexpr uint32_t BASIC_CREATION_TIME = 0;
constexpr uint32_t BASIC_LAST_ACCESS_TIME = 8;
constexpr uint32_t BASIC_LAST_WRITE_TIME = 16;

// Reported as every time of the files under the game root (2004-10-11 21:56:58.559 UTC).
constexpr uint64_t GAME_DATA_TIME = 0x01C4AFDD3AFE3CF0ull;
constexpr uint64_t ALLOCATION_UNIT = 4096;
constexpr uint32_t FILE_ATTRIBUTE_FOLDER_BIT = 0x10;

// What the records say about one file: every time is the one given.
struct FileFacts {
  uint64_t time;
  uint64_t size;
  uint32_t attributes;
  uint32_t links;
  uint64_t index;
};

uint64_t xbox_AllocationSize(uint64_t size);
void xbox_WriteBasicInformation(uint8_t* out, const FileFacts& facts);
void xbox_WriteStandardInformation(uint8_t* out, const FileFacts& facts);
void xbox_WriteInternalInformation(uint8_t* out, const FileFacts& facts);
void xbox_WritePositionInformation(uint8_t* out, uint64_t position);
// Leaves bytes 52-55 as they were.
void xbox_WriteNetworkOpenInformation(uint8_t* out, const FileFacts& facts);
// Zeroes length bytes, writes the record and copies the name only when it fits;
// answers the record's full size (64 + name length). length must be at least 64.
uint32_t xbox_WriteDirectoryRecord(uint8_t* out, uint32_t length, const FileFacts& facts, const char* name,
                                   uint32_t name_length);
void xbox_WriteVolumeInformation(uint8_t* out);
void xbox_WriteSizeInformation(uint8_t* out);
