// The lockstep transport: carries two players' pads frame by frame over the lobby's
// socket and compares one checksum per frame. No prediction and no rollback: a frame
// advances only once both players' inputs for it are known. Pure logic; the lobby
// supplies the datagrams through the adapter and the clock through ticks.h.
#pragma once

#include <cstdint>

#include "netplay/peer_datagram.h"

constexpr uint32_t kLockstepInputSize = 18;  // one XboxPadState
constexpr uint32_t kLockstepStateSize = 8;   // the frame digest
constexpr int kLockstepMinDelay = 1;
constexpr int kLockstepMaxDelay = 8;
constexpr uint32_t kLockstepDefaultTimeoutMs = 20000;
constexpr uint32_t kLockstepMaxDatagram = 1200;

// The start record, 24 bytes; only two players, no spectators, no prediction, 18-byte
// inputs, 8-byte states, full saving and desync detection are accepted.
struct LockstepConfig {
  uint8_t players;
  uint8_t spectators;
  uint8_t prediction_window;
  uint8_t spectator_delay;
  uint32_t reserved0;
  uint32_t input_size;
  uint32_t state_size;
  uint8_t limited_saving;
  uint8_t desync_detection;
  uint16_t reserved1;
  uint32_t reserved2;
};
static_assert(sizeof(LockstepConfig) == 24);

enum LockstepGameEventType : int32_t {
  LOCKSTEP_ADVANCE = 0,
  LOCKSTEP_SAVE = 1,
  LOCKSTEP_LOAD = 2,  // never produced: there is nothing to roll back
};

// Advance: input_length and inputs (both players' pads, player 0 first). Save: the
// caller writes the checksum, the state length (0: not compared) and up to 8 state
// bytes before its next call into the session.
struct LockstepGameEvent {
  int32_t type;
  uint32_t reserved;
  int32_t frame;
  uint32_t input_length;
  union {
    uint8_t* inputs;
    uint32_t* checksum;
  };
  uint32_t* state_length;
  uint8_t* state;
};
static_assert(sizeof(LockstepGameEvent) == 40);
static_assert(__builtin_offsetof(LockstepGameEvent, frame) == 8);
static_assert(__builtin_offsetof(LockstepGameEvent, input_length) == 12);
static_assert(__builtin_offsetof(LockstepGameEvent, inputs) == 16);
static_assert(__builtin_offsetof(LockstepGameEvent, state_length) == 24);
static_assert(__builtin_offsetof(LockstepGameEvent, state) == 32);

enum LockstepSessionEventType : int32_t {
  LOCKSTEP_PEER_DISCONNECTED = 2,
  LOCKSTEP_SESSION_STARTED = 3,
  LOCKSTEP_DESYNC_DETECTED = 6,
};

struct LockstepSessionEvent {
  int32_t type;
  int32_t frame;           // desync only
  uint32_t local_checksum;
  uint32_t remote_checksum;
};
static_assert(sizeof(LockstepSessionEvent) == 16);

// 20 bytes, cleared by the caller.
struct LockstepNetworkStats {
  uint32_t datagrams_sent;
  uint32_t datagrams_received;
  uint32_t resends;
  float round_trip_ms;
  uint32_t dropped;  // datagrams refused: malformed, stale or from another session
};
static_assert(sizeof(LockstepNetworkStats) == 20);
static_assert(__builtin_offsetof(LockstepNetworkStats, round_trip_ms) == 12);

struct LockstepAddress {
  const char* text;  // "a.b.c.d:port"
  uint32_t length;
};

struct LockstepNetAdapter {
  void (*send)(const LockstepAddress* address, const char* data, int length);
  PeerDatagram** (*receive)(int* out_count);
  void (*free)(void* block);
};

enum LockstepActorType : int {
  LOCKSTEP_LOCAL_PLAYER = 0,
  LOCKSTEP_REMOTE_PLAYER = 1,
};

struct LockstepSession;

LockstepSession* LockstepCreate(void);
// False (and the session unchanged) for any other configuration than the one above.
bool LockstepStart(LockstepSession* session, const LockstepConfig* config);
void LockstepSetAdapter(LockstepSession* session, const LockstepNetAdapter* adapter);
// Actors are players in the order added: the first is player 0. Answers the handle, -1 refused.
int LockstepAddActor(LockstepSession* session, int type, const LockstepAddress* address);
void LockstepSetDisconnectTimeout(LockstepSession* session, uint32_t ms);
// Only before the first local input; false outside 1..8.
bool LockstepSetLocalDelay(LockstepSession* session, int actor, int frames);
// The n-th local input is for frame n - 1 + delay; false when refused.
bool LockstepAddLocalInput(LockstepSession* session, int actor, const void* input);
// Receives, sends and answers at most one advance followed by its save event.
LockstepGameEvent** LockstepUpdate(LockstepSession* session, int* out_count);
LockstepSessionEvent** LockstepSessionEvents(LockstepSession* session, int* out_count);
float LockstepFramesAhead(LockstepSession* session);
void LockstepNetworkStatsOf(LockstepSession* session, int actor, LockstepNetworkStats* out);
// Inside one of the adapter's callbacks the session goes when the outermost call returns.
void LockstepDestroy(LockstepSession* session);
