// The session hand-off, private to online play: the record both programs write beside
// the executable and read after their restart, its "QNH1" form, and the flows around it.
#pragma once

#include <cstdint>

constexpr int kHandoffMaxFiles = 16;
constexpr uint32_t kHandoffMaxFileSize = 524288;
constexpr int kHandoffNameSize = 96;  // 95 characters and the NUL
constexpr uint32_t kHandoffHeaderSize = 52;
constexpr uint16_t kHandoffVersion = 2;
constexpr int kHandoffLayoutSize = 16;
constexpr int kHandoffMaxDelay = 8;
constexpr char kHandoffFileName[] = "netplay_session.qnh";

struct HandoffFileEntry {
  char name[kHandoffNameSize];
  uint32_t size;
  uint8_t* data;  // owned by the record
};

struct HandoffRecord {
  uint32_t build_id;
  uint8_t role;  // of the program that reads the file: 0 host, 1 joiner
  uint8_t battle_type;
  uint8_t input_delay;
  uint16_t own_port;
  uint8_t peer_ip[4];  // network order
  uint16_t peer_port;
  uint32_t session_id;
  uint32_t second_seed;
  uint8_t layout[kHandoffLayoutSize];
  uint8_t layout_byte;
  uint8_t language;
  uint8_t widescreen;
  uint32_t file_count;
  HandoffFileEntry files[kHandoffMaxFiles];
};

// ---- The record and its form (handoff_record.cpp, pure).
bool HandoffCheckName(const char* name);
bool HandoffAddFile(HandoffRecord* record, const char* name, const void* data, uint32_t size);
void HandoffFree(HandoffRecord* record);
// The size needed (null buffer) or written; 0 when the record is missing, holds more than
// 16 files or the buffer is too small.
uint32_t HandoffSerialize(const HandoffRecord* record, uint8_t* buffer, uint32_t size);
// Null when accepted, else the reason; a refusal leaves the record empty.
const char* HandoffParse(HandoffRecord* out, const uint8_t* bytes, uint32_t length);
// What a reader takes from a record made by the peer: battle type 0 or 1, delay 1..8.
int HandoffBattleType(const HandoffRecord* record);
int HandoffInputDelay(const HandoffRecord* record);

// ---- The flows (handoff.cpp): the lobby's calls are declared in lobby.h.
int HandoffBootWait(void);

// ---- The host's side (handoff_win.cpp; stood in by the native tests).
// Sets the record-failed flag through the answer false; true when every file was taken.
bool HandoffCollectSaves(HandoffRecord* record, const char* folder_name);
bool HandoffFilePath(char* out, int size);
bool HandoffWriteFile(const HandoffRecord* record);
// 1 read (bytes malloc'd, the file deleted), 0 no file or nothing to read, -1 read but
// not deletable (the bytes are freed: the record must not be resumed).
int HandoffReadFile(uint8_t** out_bytes, uint32_t* out_size);
bool HandoffWriteSessionSaves(const HandoffRecord* record);
bool HandoffAddSaveFile(HandoffRecord* record, const char* entry_name, const wchar_t* path);
// Removes every entry not beginning with '.'; links are removed, never followed.
void HandoffWipeFolder(const wchar_t* folder);
// Closes the socket, starts the program anew and ends this process; answers the system's
// error code when the new process could not be started.
unsigned long HandoffSpawnProgram(void);
// One pass of the boot wait's host work: present, messages, the heartbeat, 2 ms.
void HandoffBootWaitPass(void);
