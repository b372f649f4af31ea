// The update checker and the release-tag rules, private to the setup and overlay room.
// Everything here but the check flow and the transport is free of windows.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct ReleaseVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
};

constexpr const char* UPDATE_OWN_TAG = "netplay-v1.0.1";
constexpr const char* UPDATE_LINE = "netplay";
constexpr size_t UPDATE_TAG_CAPACITY = 32;    // 31 characters and the terminator
constexpr size_t UPDATE_URL_CAPACITY = 1024;  // 1023 characters and the terminator
constexpr size_t UPDATE_STATUS_CAPACITY = 256;
constexpr size_t UPDATE_RELEASE_LIST_CAP = 4u << 20;
constexpr size_t UPDATE_ARCHIVE_CAP = 256u << 20;
constexpr size_t UPDATE_ENTRY_CAP = 256u << 20;
constexpr size_t UPDATE_JSON_NONE = SIZE_MAX;
constexpr const char* UPDATE_ENTRY_NAME = "QRVNE.exe";

bool UpdateParseVersionTag(const char* tag, ReleaseVersion* out);
int UpdateCompareVersions(const char* a, const char* b);
bool UpdateIsSelfBuilt(const char* tag);
const char* UpdateVersionSuffix(const char* tag);
void UpdateVersionAdvice(const char* own_tag, const char* peer_tag, char* out, size_t size);

// Positions in `text`; UPDATE_JSON_NONE when there is no answer.
size_t UpdateJsonFindEnd(std::string_view text, size_t open);
size_t UpdateJsonFindKey(std::string_view text, size_t object_start, size_t object_end, const char* key);
bool UpdatePickNewestRelease(const char* json, const char* line, char* tag, size_t tag_capacity, char* url,
                             size_t url_capacity);

// A Windows x64 executable image: "MZ", "PE", machine 0x8664, PE32+, marked executable.
bool UpdateIsWindowsX64Executable(const uint8_t* data, size_t size);

// The check flow, on Windows. The transport fetches an https URL into `out`, failing on
// anything but a whole 200 body of at most `cap` bytes.
using UpdateTransport = bool (*)(const wchar_t* url, size_t cap, std::vector<uint8_t>* out);
bool UpdateHttpsGet(const wchar_t* url, size_t cap, std::vector<uint8_t>* out);
// Renames `from` to `to`, replacing it; the swap's two steps go through it.
using UpdateRename = bool (*)(const wchar_t* from, const wchar_t* to);
bool UpdateRenameReplacing(const wchar_t* from, const wchar_t* to);
void UpdateCheckRunOn(const wchar_t* executable_path, UpdateTransport transport,
                      UpdateRename rename = UpdateRenameReplacing);
void UpdateCheckRun(void);
bool UpdateStartCheck(void);  // false when a check runs already or its thread cannot start
bool UpdateCheckRunning(void);
void UpdateGetStatus(char* out, size_t size);
void UpdateSetStatus(const char* text);
