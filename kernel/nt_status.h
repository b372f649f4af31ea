// The status values the kernel's bridges answer in the guest's EAX. Prefixed so they
// never meet the platform's own STATUS_ macros.
#pragma once

#include <cstdint>

constexpr uint32_t NT_STATUS_SUCCESS = 0;
// The nonzero codes up to 259 are not failures: as signed numbers they are positive and pass the
// usual NT success test. A caller must compare the exact value to tell a timeout or a pending
// request from completion.
constexpr uint32_t NT_STATUS_USER_APC = 0xC0;
constexpr uint32_t NT_STATUS_TIMEOUT = 258;
constexpr uint32_t NT_STATUS_PENDING = 259;
// Top bits 10 mark warnings, which are negative as signed numbers and so fail that test too.
constexpr uint32_t NT_STATUS_BUFFER_OVERFLOW = 0x80000005u;
constexpr uint32_t NT_STATUS_NO_MORE_FILES = 0x80000006u;
// Top bits 11 mark errors, from here to the end.
constexpr uint32_t NT_STATUS_UNSUCCESSFUL = 0xC0000001u;
constexpr uint32_t NT_STATUS_INFO_LENGTH_MISMATCH = 0xC0000004u;
constexpr uint32_t NT_STATUS_INVALID_HANDLE = 0xC0000008u;
constexpr uint32_t NT_STATUS_INVALID_PARAMETER = 0xC000000Du;
constexpr uint32_t NT_STATUS_NO_SUCH_FILE = 0xC000000Fu;
constexpr uint32_t NT_STATUS_END_OF_FILE = 0xC0000011u;
constexpr uint32_t NT_STATUS_NO_MEMORY = 0xC0000017u;
constexpr uint32_t NT_STATUS_ACCESS_DENIED = 0xC0000022u;
constexpr uint32_t NT_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
constexpr uint32_t NT_STATUS_OBJECT_NAME_COLLISION = 0xC0000035u;
constexpr uint32_t NT_STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003Au;
constexpr uint32_t NT_STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
constexpr uint32_t NT_STATUS_NOT_SUPPORTED = 0xC00000BBu;
constexpr uint32_t NT_STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101u;
constexpr uint32_t NT_STATUS_NOT_A_DIRECTORY = 0xC0000103u;
