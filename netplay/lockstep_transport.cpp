// The lockstep transport's protocol. Each datagram repeats everything the peer has not
// acknowledged (inputs and checksums, bounded), so a loss is repaired by the next one;
// two random nonces tie the datagrams to this pair of sessions.
#include "netplay/lockstep_transport.h"

#include <cstdlib>
#include <cstring>

#include "netplay/protocol.h"
#include "netplay/ticks.h"

namespace {

// A frame number modulo this size gives its slot: frame 300 uses slot 44. A slot may be reused
// once its old frame is no longer needed, which is what the range checks before the writes are
// for.
constexpr uint32_t kRing = 256;  // frames of inputs and checksums kept on each side
constexpr uint32_t kMaxInputsPerDatagram = 40;
constexpr uint32_t kMaxChecksumsPerDatagram = 80;
constexpr uint32_t kHeaderSize = 48;
constexpr uint32_t kChecksumEntrySize = 5;
constexpr uint8_t kTag0 = 0xA7;  // never 'Q': the lobby's datagrams begin "QRVN"
constexpr uint8_t kTag1 = 0x4C;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagEchoStamp = 1;
// Read little-endian at bytes 4-7, this value would be the STUN magic cookie.
constexpr uint32_t kStunCookieLe = 0x42A41221;
constexpr uint32_t kKeepAliveMs = 50;
constexpr uint32_t kAckDelayMs = 4;
constexpr uint32_t kResendMs = 12;
constexpr uint32_t kMaxRttSampleMs = 60000;
constexpr float kFrameMs = 16.667f;
constexpr int kMaxActors = 2;
constexpr int kAddressTextSize = 64;
constexpr int kSessionEventCapacity = 8;

static_assert(kHeaderSize + kMaxInputsPerDatagram * kLockstepInputSize +
                  kMaxChecksumsPerDatagram * kChecksumEntrySize <= kLockstepMaxDatagram);

void Put32(uint8_t* p, uint32_t v) { StoreLe32(p, v); }
uint32_t Get32(const uint8_t* p) { return LoadLe32(p); }

uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t g_nonce_counter;

}  // namespace

// Counts such as added, remote_count and advanced are totals since the start, so remote_count and
// advanced also name the next frame to receive or play. The session is one zeroed block with no
// inner allocations, so a single free releases it.
struct LockstepSession {
  bool configured;
  bool has_adapter;
  LockstepNetAdapter adapter;
  int actor_count;
  int local_player;  // -1: not added
  bool remote_added;
  char remote_text[kAddressTextSize];
  uint32_t remote_text_length;
  uint32_t timeout_ms;
  int delay;

  uint8_t local_inputs[kRing][kLockstepInputSize];
  uint32_t added;  // local inputs given; local frames known = delay + added
  uint8_t remote_inputs[kRing][kLockstepInputSize];
  // Frames of remote input received without a gap; sent back to the peer as the acknowledgement.
  uint32_t remote_count;
  uint32_t peer_input_ack;
  uint32_t advanced;

  uint32_t local_checksums[kRing];
  uint8_t local_valid[kRing];
  uint32_t local_checksum_count;
  uint32_t remote_checksums[kRing];
  uint8_t remote_valid[kRing];
  uint32_t remote_checksum_count;
  uint32_t peer_checksum_ack;
  uint32_t compared;
  bool desync_reported;

  // Set from handing out an advance until its answer is harvested; TryAdvance gives out no further
  // frame in between.
  bool save_pending;
  uint32_t save_checksum;
  uint32_t save_length;
  uint8_t save_state[kLockstepStateSize];

  LockstepGameEvent game_events[2];
  LockstepGameEvent* game_pointers[2];
  uint8_t advance_inputs[2 * kLockstepInputSize];
  LockstepSessionEvent queued[kSessionEventCapacity];
  int queued_count;
  LockstepSessionEvent taken[kSessionEventCapacity];
  LockstepSessionEvent* taken_pointers[kSessionEventCapacity];

  uint32_t nonce;
  uint32_t peer_nonce;  // 0: not heard yet
  bool started;
  uint32_t last_heard;
  bool disconnect_reported;
  uint32_t last_send;
  bool sent_once;
  bool data_dirty;
  bool ack_dirty;
  bool have_peer_stamp;
  uint32_t peer_stamp;
  uint32_t peer_stamp_arrival;
  bool rtt_known;
  float rtt_ms;
  uint32_t peer_advanced;
  LockstepNetworkStats stats;

  int depth;  // calls into the adapter under way
  bool destroy_pending;
};

namespace {

// Each of the three event types is guarded by a flag and queued once per session, so the capacity
// is not reached; a full queue would drop the event.
void QueueSessionEvent(LockstepSession* s, int32_t type, int32_t frame, uint32_t local, uint32_t remote) {
  if (s->queued_count >= kSessionEventCapacity) return;
  s->queued[s->queued_count++] = {type, frame, local, remote};
}

uint32_t LocalFrames(const LockstepSession* s) { return static_cast<uint32_t>(s->delay) + s->added; }

// Zero is skipped because it means that no peer was heard yet. The counter goes into the seed so
// that sessions made at the same tick and address still start from different seeds.
uint32_t MakeNonce(const LockstepSession* s) {
  uint64_t seed = NetplayPerfCounter() ^ (static_cast<uint64_t>(NetplayNowMs()) << 32) ^
                  reinterpret_cast<uintptr_t>(s) ^ (static_cast<uint64_t>(++g_nonce_counter) << 48);
  for (;;) {
    seed = Mix64(seed);
    const uint32_t nonce = static_cast<uint32_t>(seed);
    if (nonce != 0 && nonce != kStunCookieLe) return nonce;
  }
}

// The save answer of the frame just advanced becomes that frame's checksum.
void HarvestSaveAnswer(LockstepSession* s) {
  if (!s->save_pending) return;
  s->save_pending = false;
  const uint32_t slot = s->local_checksum_count % kRing;
  s->local_checksums[slot] = s->save_checksum;
  // A save length of zero marks the frame as having no checksum to compare. Its slot is still used
  // up, so that the count keeps step with the frames.
  s->local_valid[slot] = s->save_length != 0;
  ++s->local_checksum_count;
  s->data_dirty = true;
}

// Walks in order through the frames for which both checksums are in: with 10 local and 7 remote,
// compared stops at 7. After the first reported mismatch later ones are passed over, but compared
// keeps moving because that frees ring slots.
void CompareChecksums(LockstepSession* s) {
  while (s->compared < s->local_checksum_count && s->compared < s->remote_checksum_count) {
    const uint32_t slot = s->compared % kRing;
    if (s->local_valid[slot] && s->remote_valid[slot] && s->local_checksums[slot] != s->remote_checksums[slot] &&
        !s->desync_reported) {
      s->desync_reported = true;
      QueueSessionEvent(s, LOCKSTEP_DESYNC_DETECTED, static_cast<int32_t>(s->compared), s->local_checksums[slot],
                        s->remote_checksums[slot]);
    }
    ++s->compared;
  }
}

// Field by field; a datagram that fails any check is dropped whole.
void Accept(LockstepSession* s, const uint8_t* d, uint32_t length) {
  if (length < kHeaderSize || d[0] != kTag0 || d[1] != kTag1 || d[2] != kVersion || (d[3] & ~kFlagEchoStamp)) {
    ++s->stats.dropped;
    return;
  }
  const uint32_t sender = Get32(d + 4);
  const uint32_t echo = Get32(d + 8);
  const uint32_t stamp = Get32(d + 12);
  const uint32_t echo_stamp = Get32(d + 16);
  const uint32_t hold = Get32(d + 20);
  const uint32_t input_ack = Get32(d + 24);
  const uint32_t checksum_ack = Get32(d + 28);
  const uint32_t sender_advanced = Get32(d + 32);
  const uint32_t sender_delay = d[36];
  const uint32_t inputs = d[37];
  const uint32_t checksums = d[38];
  const uint32_t first_input = Get32(d + 40);
  const uint32_t first_checksum = Get32(d + 44);
  // The counts must account for the length exactly, which keeps the reads of inputs and checksums
  // below inside the datagram.
  if (sender == 0 || d[39] != 0 || inputs > kMaxInputsPerDatagram || checksums > kMaxChecksumsPerDatagram ||
      length != kHeaderSize + inputs * kLockstepInputSize + checksums * kChecksumEntrySize ||
      sender_delay < kLockstepMinDelay || sender_delay > kLockstepMaxDelay) {
    ++s->stats.dropped;
    return;
  }
  // Until the handshake ends, the newest peer session that does not echo an older nonce
  // of ours is the one we talk to; datagrams of sessions before it then echo the wrong one.
  if (!s->started && sender != s->peer_nonce && (echo == 0 || echo == s->nonce)) {
    s->peer_nonce = sender;
    s->ack_dirty = true;
  }
  if (sender != s->peer_nonce || echo != s->nonce) {
    ++s->stats.dropped;
    return;
  }
  // The peer cannot acknowledge frames that were not produced here; taking such a value would make
  // the pending counts in Send wrap below zero. The other two tests keep first + i from
  // overflowing.
  if (input_ack > LocalFrames(s) || checksum_ack > s->local_checksum_count ||
      first_input > UINT32_MAX - inputs || first_checksum > UINT32_MAX - checksums) {
    ++s->stats.dropped;
    return;
  }
  const uint8_t* entries = d + kHeaderSize + inputs * kLockstepInputSize;
  // Checked before the counters and rings below change, so a bad entry cannot leave a datagram
  // half applied.
  for (uint32_t i = 0; i < checksums; ++i) {
    if (entries[i * kChecksumEntrySize] > 1) {
      ++s->stats.dropped;
      return;
    }
  }

  const uint32_t now = NetplayNowMs();
  ++s->stats.datagrams_received;
  s->last_heard = now;
  if (!s->started) {
    s->started = true;
    QueueSessionEvent(s, LOCKSTEP_SESSION_STARTED, 0, 0, 0);
  }
  // The signed difference keeps the order right when the millisecond clock wraps, and an older
  // stamp from a late datagram is not taken.
  if (!s->have_peer_stamp || static_cast<int32_t>(stamp - s->peer_stamp) > 0) {
    s->have_peer_stamp = true;
    s->peer_stamp = stamp;
    s->peer_stamp_arrival = now;
  }
  if (d[3] & kFlagEchoStamp) {
    // Our own stamp comes back with the time the peer held it: sent at 1000, held 5, back at 1045
    // gives 40 ms. A difference below zero wraps to a huge number and fails the limit. The average
    // moves by an eighth, so 40 followed by a sample of 48 gives 41.
    const uint32_t sample = now - echo_stamp - hold;
    if (sample <= kMaxRttSampleMs) {
      s->rtt_ms = s->rtt_known ? s->rtt_ms * 0.875f + static_cast<float>(sample) * 0.125f : static_cast<float>(sample);
      s->rtt_known = true;
    }
  }
  // Datagrams may arrive out of order, so these values only move forward.
  if (input_ack > s->peer_input_ack) s->peer_input_ack = input_ack;
  if (checksum_ack > s->peer_checksum_ack) s->peer_checksum_ack = checksum_ack;
  if (sender_advanced > s->peer_advanced) s->peer_advanced = sender_advanced;

  for (uint32_t i = 0; i < inputs; ++i) {
    const uint32_t frame = first_input + i;
    // Frames already held are skipped, since datagrams repeat unacknowledged ones. A gap ends the
    // loop, because remote_count promises that the frames before it are present. So does a frame
    // 256 or more past advanced, whose slot still holds an unplayed input.
    if (frame < s->remote_count) continue;
    if (frame > s->remote_count || frame - s->advanced >= kRing) break;
    memcpy(s->remote_inputs[frame % kRing], d + kHeaderSize + i * kLockstepInputSize, kLockstepInputSize);
    ++s->remote_count;
    s->ack_dirty = true;
  }
  for (uint32_t i = 0; i < checksums; ++i) {
    const uint32_t frame = first_checksum + i;
    if (frame < s->remote_checksum_count) continue;
    // The same rule as for inputs, but here a slot becomes free by comparison, not by advancing.
    if (frame > s->remote_checksum_count || frame - s->compared >= kRing) break;
    s->remote_valid[frame % kRing] = entries[i * kChecksumEntrySize];
    s->remote_checksums[frame % kRing] = Get32(entries + i * kChecksumEntrySize + 1);
    ++s->remote_checksum_count;
    s->ack_dirty = true;
  }
}

void Receive(LockstepSession* s) {
  if (!s->has_adapter || !s->adapter.receive) return;
  int count = 0;
  // While depth is above zero LockstepDestroy merely marks the session, so s stays valid if the
  // adapter destroys it from inside the call.
  ++s->depth;
  PeerDatagram** list = s->adapter.receive(&count);
  --s->depth;
  for (int i = 0; list && i < count; ++i) {
    PeerDatagram* datagram = list[i];
    if (!datagram) continue;
    if (!s->destroy_pending && datagram->bytes) Accept(s, datagram->bytes, datagram->length);
    // Received datagrams are ours to free, even when Accept refused them or the session is about
    // to go.
    if (s->adapter.free) {
      s->adapter.free(datagram->bytes);
      s->adapter.free(datagram->peer_text);
      s->adapter.free(datagram);
    }
  }
}

void Send(LockstepSession* s) {
  if (!s->has_adapter || !s->adapter.send || !s->remote_added || s->local_player < 0) return;
  const uint32_t now = NetplayNowMs();
  const uint32_t since = NetplayMsSince(now, s->last_send);
  const uint32_t local_frames = LocalFrames(s);
  const bool unacked = s->peer_input_ack < local_frames || s->peer_checksum_ack < s->local_checksum_count;
  bool resend = false;
  // The first datagram and new data go out at once. A bare acknowledgement waits until 4 ms after
  // the last send, so that it can travel with data; unacknowledged data is repeated after 12 ms,
  // and silence ends after 50 ms.
  if (!s->sent_once || s->data_dirty || since >= kKeepAliveMs || (s->ack_dirty && since >= kAckDelayMs)) {
  } else if (unacked && since >= kResendMs) {
    resend = true;
  } else {
    return;
  }
  uint8_t d[kLockstepMaxDatagram];
  // With 12 local frames known and 5 acknowledged, 7 inputs are sent, starting at frame 5. A
  // longer backlog sends its oldest 40, since the peer takes frames without gaps.
  const uint32_t inputs =
      local_frames - s->peer_input_ack < kMaxInputsPerDatagram ? local_frames - s->peer_input_ack : kMaxInputsPerDatagram;
  const uint32_t pending_checksums = s->local_checksum_count - s->peer_checksum_ack;
  const uint32_t checksums = pending_checksums < kMaxChecksumsPerDatagram ? pending_checksums : kMaxChecksumsPerDatagram;
  d[0] = kTag0;
  d[1] = kTag1;
  d[2] = kVersion;
  d[3] = s->have_peer_stamp ? kFlagEchoStamp : 0;
  Put32(d + 4, s->nonce);
  Put32(d + 8, s->peer_nonce);
  Put32(d + 12, now);
  Put32(d + 16, s->have_peer_stamp ? s->peer_stamp : 0);
  Put32(d + 20, s->have_peer_stamp ? NetplayMsSince(now, s->peer_stamp_arrival) : 0);
  Put32(d + 24, s->remote_count);
  Put32(d + 28, s->remote_checksum_count);
  Put32(d + 32, s->advanced);
  d[36] = static_cast<uint8_t>(s->delay);
  d[37] = static_cast<uint8_t>(inputs);
  d[38] = static_cast<uint8_t>(checksums);
  d[39] = 0;
  Put32(d + 40, s->peer_input_ack);
  Put32(d + 44, s->peer_checksum_ack);
  uint8_t* p = d + kHeaderSize;
  for (uint32_t i = 0; i < inputs; ++i, p += kLockstepInputSize) {
    memcpy(p, s->local_inputs[(s->peer_input_ack + i) % kRing], kLockstepInputSize);
  }
  for (uint32_t i = 0; i < checksums; ++i, p += kChecksumEntrySize) {
    const uint32_t slot = (s->peer_checksum_ack + i) % kRing;
    p[0] = s->local_valid[slot];
    Put32(p + 1, s->local_checksums[slot]);
  }
  const LockstepAddress address = {s->remote_text, s->remote_text_length};
  s->last_send = now;
  s->sent_once = true;
  s->data_dirty = false;
  s->ack_dirty = false;
  ++s->stats.datagrams_sent;
  if (resend) ++s->stats.resends;
  ++s->depth;
  s->adapter.send(&address, reinterpret_cast<const char*>(d), static_cast<int>(p - d));
  --s->depth;
}

// One advance at most, never past the inputs given, and only while the checksum ring
// has room for its answer.
bool TryAdvance(LockstepSession* s) {
  const uint32_t frame = s->advanced;
  if (s->save_pending || frame >= s->added || frame >= s->remote_count) return false;
  // The slot for this frame's checksum is free once its old entry was both acknowledged and
  // compared: frame 256 waits until frame 0 has passed both.
  const uint32_t oldest = s->peer_checksum_ack < s->compared ? s->peer_checksum_ack : s->compared;
  if (frame - oldest >= kRing) return false;
  const int local = s->local_player;
  // Inputs are laid out by player number, so both sides must number the two players alike to play
  // the same frame.
  memcpy(s->advance_inputs + local * kLockstepInputSize, s->local_inputs[frame % kRing], kLockstepInputSize);
  memcpy(s->advance_inputs + (1 - local) * kLockstepInputSize, s->remote_inputs[frame % kRing], kLockstepInputSize);
  ++s->advanced;
  s->save_pending = true;
  s->save_checksum = 0;
  s->save_length = 0;
  memset(s->save_state, 0, sizeof(s->save_state));
  LockstepGameEvent& advance = s->game_events[0];
  advance = {};
  advance.type = LOCKSTEP_ADVANCE;
  advance.frame = static_cast<int32_t>(frame);
  advance.input_length = sizeof(s->advance_inputs);
  advance.inputs = s->advance_inputs;
  LockstepGameEvent& save = s->game_events[1];
  save = {};
  save.type = LOCKSTEP_SAVE;
  save.frame = static_cast<int32_t>(frame);
  // The game writes its answer through these pointers into the session; HarvestSaveAnswer reads it
  // at the next update or local input.
  save.checksum = &s->save_checksum;
  save.state_length = &s->save_length;
  save.state = s->save_state;
  return true;
}

// True when the session went while the adapter had it.
bool FinishCall(LockstepSession* s) {
  // The free waits until no adapter call is under way. After true the caller must not touch s
  // again.
  if (s->depth == 0 && s->destroy_pending) {
    free(s);
    return true;
  }
  return s->destroy_pending;
}

}  // namespace

LockstepSession* LockstepCreate(void) {
  LockstepSession* s = static_cast<LockstepSession*>(calloc(1, sizeof(LockstepSession)));
  if (!s) return nullptr;
  s->local_player = -1;
  s->timeout_ms = kLockstepDefaultTimeoutMs;
  s->delay = kLockstepMinDelay;
  s->nonce = MakeNonce(s);
  return s;
}

// One fixed configuration is accepted, and a session can be configured once. The disconnect
// timeout counts from here until a first datagram is accepted.
bool LockstepStart(LockstepSession* s, const LockstepConfig* c) {
  if (!s || !c || s->configured || s->destroy_pending) return false;
  if (c->players != 2 || c->spectators != 0 || c->prediction_window != 0 || c->spectator_delay != 0 ||
      c->input_size != kLockstepInputSize || c->state_size != kLockstepStateSize || c->limited_saving != 0 ||
      c->desync_detection != 1) {
    return false;
  }
  s->configured = true;
  s->last_heard = NetplayNowMs();
  return true;
}

// The table is copied, so the caller's own may go away; null stops sending and receiving.
void LockstepSetAdapter(LockstepSession* s, const LockstepNetAdapter* adapter) {
  if (!s || s->destroy_pending) return;
  s->has_adapter = adapter != nullptr;
  if (adapter) s->adapter = *adapter;
}

int LockstepAddActor(LockstepSession* s, int type, const LockstepAddress* address) {
  if (!s || !s->configured || s->destroy_pending || s->actor_count >= kMaxActors) return -1;
  if (type == LOCKSTEP_LOCAL_PLAYER) {
    if (s->local_player >= 0) return -1;
    s->local_player = s->actor_count;
  } else if (type == LOCKSTEP_REMOTE_PLAYER) {
    if (s->remote_added || !address || !address->text || address->length >= kAddressTextSize) return -1;
    memcpy(s->remote_text, address->text, address->length);
    s->remote_text_length = address->length;
    s->remote_added = true;
  } else {
    return -1;
  }
  return s->actor_count++;
}

void LockstepSetDisconnectTimeout(LockstepSession* s, uint32_t ms) {
  if (s && !s->destroy_pending) s->timeout_ms = ms;
}

// Refused after the first local input, because LocalFrames adds the delay and a change would
// renumber inputs already stored.
bool LockstepSetLocalDelay(LockstepSession* s, int actor, int frames) {
  if (!s || s->destroy_pending || actor < 0 || actor != s->local_player || s->added != 0) return false;
  if (frames < kLockstepMinDelay || frames > kLockstepMaxDelay) return false;
  s->delay = frames;
  return true;
}

bool LockstepAddLocalInput(LockstepSession* s, int actor, const void* input) {
  if (!s || s->destroy_pending || !input || actor < 0 || actor != s->local_player) return false;
  HarvestSaveAnswer(s);
  // With a delay of 3 the first input belongs to frame 3; frames 0 to 2 keep the zeroes from
  // calloc and are sent like the others.
  const uint32_t frame = LocalFrames(s);
  const uint32_t oldest = s->advanced < s->peer_input_ack ? s->advanced : s->peer_input_ack;
  // The slot is still taken while the frame 256 back is unplayed here or unacknowledged by the
  // peer. The input is then not stored, and false tells the caller so.
  if (frame - oldest >= kRing) return false;
  memcpy(s->local_inputs[frame % kRing], input, kLockstepInputSize);
  ++s->added;
  s->data_dirty = true;
  return true;
}

// The answer to the previous save must be written before this call. Receiving precedes advancing
// so that inputs just arrived count; sending comes last so that it carries fresh acknowledgements
// and the new advanced count. The returned events lie inside the session and are overwritten by
// the next advance.
LockstepGameEvent** LockstepUpdate(LockstepSession* s, int* out_count) {
  if (out_count) *out_count = 0;
  if (!s || !out_count || s->destroy_pending || s->depth > 0 || !s->configured) return nullptr;
  HarvestSaveAnswer(s);
  Receive(s);
  if (FinishCall(s)) return nullptr;
  CompareChecksums(s);
  const uint32_t now = NetplayNowMs();
  // The timeout is reported once and does not stop the session; ending it is left to the caller.
  if (!s->disconnect_reported && s->remote_added && NetplayMsSince(now, s->last_heard) > s->timeout_ms) {
    s->disconnect_reported = true;
    QueueSessionEvent(s, LOCKSTEP_PEER_DISCONNECTED, 0, 0, 0);
  }
  const bool advanced = s->local_player >= 0 && s->remote_added && TryAdvance(s);
  Send(s);
  if (FinishCall(s)) return nullptr;
  if (!advanced) return nullptr;
  s->game_pointers[0] = &s->game_events[0];
  s->game_pointers[1] = &s->game_events[1];
  *out_count = 2;
  return s->game_pointers;
}

// Empties the queue into a second array, so new events can be queued while the caller reads. The
// returned pointers hold their contents until the next call that takes events.
LockstepSessionEvent** LockstepSessionEvents(LockstepSession* s, int* out_count) {
  if (out_count) *out_count = 0;
  if (!s || !out_count || s->destroy_pending) return nullptr;
  const int count = s->queued_count;
  for (int i = 0; i < count; ++i) {
    s->taken[i] = s->queued[i];
    s->taken_pointers[i] = &s->taken[i];
  }
  s->queued_count = 0;
  *out_count = count;
  return count ? s->taken_pointers : nullptr;
}

// The peer's count is about half a round trip old, so that time is added to it: 100 here, 95 there
// and 66.668 ms give 100 - (95 + 2), or 3 frames ahead.
float LockstepFramesAhead(LockstepSession* s) {
  if (!s || s->destroy_pending || !s->started) return 0.0f;
  const float one_way = s->rtt_known ? s->rtt_ms * 0.5f / kFrameMs : 0.0f;
  return static_cast<float>(s->advanced) - (static_cast<float>(s->peer_advanced) + one_way);
}

void LockstepNetworkStatsOf(LockstepSession* s, int actor, LockstepNetworkStats* out) {
  if (!s || !out || s->destroy_pending || actor < 0 || actor >= s->actor_count || actor == s->local_player) return;
  *out = s->stats;
  out->round_trip_ms = s->rtt_known ? s->rtt_ms : 0.0f;
}

void LockstepDestroy(LockstepSession* s) {
  if (!s) return;
  // Reached when the adapter destroys the session from inside its own call; LockstepUpdate still
  // uses s and frees it through FinishCall.
  if (s->depth > 0) {
    s->destroy_pending = true;
    return;
  }
  free(s);
}
