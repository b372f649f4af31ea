// The lobby's state, private to online play. It lives on the main thread; only the
// request flags pass through atomic exchanges.
#pragma once

#include <atomic>
#include <cstdint>

#include "netplay/netplay.h"
#include "netplay/peer_datagram.h"
#include "netplay/socket_ops.h"
#include "netplay/transfer.h"

constexpr int kLobbyTextSize = 128;
constexpr int kLobbyPeerTextSize = 64;
constexpr int kLobbyLanAddressSize = 64;
constexpr int kLobbyMaxCandidates = 16;
constexpr uint32_t kPeerQueueCapacity = 256;
constexpr uint16_t kLobbyFirstPort = 7000;
constexpr uint16_t kLobbyLastPort = 7015;
constexpr char kNetplayReleaseVersion[] = "netplay-v1.0.1";
constexpr uint32_t kLobbyProtocol = 5;
constexpr int kJoinCodeBuffer = 9;  // 8 characters and the NUL
constexpr int kJoinLayoutSize = 16;
constexpr int kStunTransactionSize = 12;


struct NetplayBanner {
  char text[kNetplayStatusTextSize];
  uint32_t expiry_tick;  // 0: untimed
  uint32_t change_tick;
  char shown[kNetplayStatusTextSize];  // the overlay's copy
  uint32_t shown_tick;
};

struct ReceivedBlock {
  bool received;
  uint8_t* bytes;
  uint32_t size;
};

struct NetplayLobby {
  // Start-up, pump and settings.
  uint16_t lobby_port;
  int delay_auto;
  int delay;
  int startup_diag;
  char last_join[kLobbyTextSize];
  char join_request[kLobbyTextSize];
  uint16_t requested_host_port;
  std::atomic<uint32_t> request_host;
  std::atomic<uint32_t> request_join;
  std::atomic<uint32_t> request_start_session;
  std::atomic<uint32_t> request_disconnect;
  bool winsock_started;
  bool shutdown_done;

  // Connection.
  int state;  // LobbyState
  bool is_host;
  bool connected;
  NetAddress peer;
  char peer_text[kLobbyPeerTextSize];
  uint32_t last_heard_tick;
  uint32_t heartbeat_tick;  // 0: none sent yet
  NetAddress candidates[kLobbyMaxCandidates];
  int candidate_count;
  bool reach_out;
  uint32_t probe_tick;
  uint32_t connect_start_tick;
  uint32_t join_send_tick;
  float rtt_ms;
  uint32_t rtt_samples;
  int battle_type;
  uint32_t peer_ready_tick;
  int peer_battle_type;
  uint8_t joiner_layout[kJoinLayoutSize];  // kept by the host for the hand-off
  uint8_t joiner_layout_byte;
  int match_end_repeats;
  uint32_t match_end_id;
  uint8_t match_end_reason;

  // Socket.
  NetSocket socket = kNetInvalidSocket;
  uint16_t bound_port;
  char lan_address[kLobbyLanAddressSize];
  uint32_t lan_ip;  // 0: unknown

  // STUN's findings.
  bool public_known;
  NetAddress public_address;
  bool stun_started;
  uint32_t stun_start_tick;
  uint32_t stun_request_tick;  // 0: none sent
  uint8_t stun_transaction[kStunTransactionSize];

  // Transfers and what they brought.
  uint32_t transfer_counter;
  OutgoingTransfer outgoing;
  IncomingTransfer incoming;
  uint8_t start_battle_type;
  uint8_t start_input_delay;
  uint32_t start_match_id;
  ReceivedBlock start_block;
  uint32_t transition_number;
  ReceivedBlock transition_copy;
  bool resync_requested;
  uint32_t resync_transition;

  // The match and GekkoNet.
  void* gekko_session;  // non-null while a GekkoNet session exists
  bool exchange_waiting;
  int input_delay;
  int match_battle_type;
  uint32_t match_id;  // the running match's
  bool match_over;
  bool sweep_running;
  uint32_t next_frame;
  float frames_ahead;
  bool waiting;
  bool desync;
  PeerDatagram* peer_queue[kPeerQueueCapacity];
  uint32_t peer_queue_count;

  // The session hand-off.
  bool online_session_mode;
  uint32_t resume_tick;
  bool online_boot_failed;
  bool handoff_pending;
  uint32_t handoff_send_tick;
  uint32_t answer_session_id;  // the joiner's answer is pending while not 0
  uint8_t answer_ok;
  uint32_t answer_send_tick;
  bool restart_scheduled;
  uint32_t restart_due_tick;
  int handoff_input_delay;  // the delay before the first ping sample

  // What the user is told.
  char last_message[kNetplayMessageSize];
  NetplayBanner banner;
};

extern NetplayLobby g_lobby;

// Back to the state of a fresh process (tests).
void NetplayResetLobby(void);

// ---- Datagrams (lobby_socket.cpp).
bool LobbyOpenSocket(uint16_t port, int session_mode);
void LobbyCloseSocket(void);
void LobbySendToPeer(uint8_t kind, const void* payload, uint32_t length);
void LobbySendTo(NetAddress to, uint8_t kind, const void* payload, uint32_t length);
void LobbySendToCandidates(uint8_t kind, const void* payload, uint32_t length);
void LobbySendMatchEnd(uint32_t match_id, uint8_t reason);
void LobbyReceive(void);
bool LobbyIsCandidateAddress(NetAddress sender);
void NetplayFreePeerQueue(void);

// ---- Transfers (lobby_transfers.cpp).
bool LobbyStartTransfer(uint8_t kind, const void* data, uint32_t size);
void LobbyStopTransfer(void);
void LobbyResetIncomingTransfer(void);
void LobbyOnChunk(const uint8_t* payload, uint32_t length);
void LobbyOnChunkAck(const uint8_t* payload, uint32_t length);
void LobbyOnTransferComplete(void);
void NetplayFreeResyncBuffers(void);
TransferPumpResult LobbyPumpTransfer(void);

// ---- The state machine (lobby_machine.cpp, lobby_dispatch.cpp).
void LobbyTick(void);
void LobbyDispatch(NetAddress sender, const uint8_t* header, const uint8_t* payload, uint32_t length);
void LobbyConnectPeer(NetAddress sender);
void LobbyDropPeer(const char* message);
void LobbyLeave(void);
// The `Join` this side sends while connecting; answers its length.
uint32_t LobbyBuildJoin(uint8_t* payload);
// Only a candidate's address (any port) or a local-network source may accept a join.
bool LobbyIsAcceptableReplySource(NetAddress sender);

// ---- Join codes (join_code.cpp).
uint64_t NetplayScrambleJoinBits(uint64_t value, int width, bool forward);
// `out` takes kJoinCodeBuffer characters.
bool NetplayEncodeJoinCode(const NetAddress* addresses, int count, char* out);
void NetplayMakeJoinCode(NetAddress address, char* out, int size);
int NetplayParseJoinText(const char* text, uint16_t default_port, NetAddress* out, int max);
bool NetplayParseDottedIpv4(const char* text, uint32_t* out, const char** out_end);
bool NetplayAddressFromText(const char* text, uint16_t port, NetAddress* out);

// ---- STUN (stun.cpp; the host's resolver and random bytes in stun_win.cpp).
struct StunHostOps {
  bool (*resolve)(const char* host, uint16_t port, NetAddress* out);  // IPv4, datagram
  bool (*random)(uint8_t* out, uint32_t size);
};
const StunHostOps* NetplayStunHostOps(void);
const StunHostOps* NetplayWinStunOps(void);
void NetplaySetStunHostOps(const StunHostOps* ops);
// Null: the built-in list (empty in test mode). Forgets the servers resolved so far.
void NetplaySetStunServers(const char* const* servers, int count);
void NetplayStartStun(void);
void NetplaySendStunRequests(void);
bool NetplayParseStunResponse(const uint8_t* bytes, uint32_t length, NetAddress sender);
void NetplayStunResolverThread(void);
void NetplayStunWaitForResolver(void);
int NetplayStunServerCount(void);

// ---- UPnP (upnp.cpp on Windows; nothing in test mode).
constexpr int kUpnpAddressSize = 64;
constexpr int kUpnpMessageSize = 160;
struct UpnpStatus {
  int32_t state;  // 0 none, 1 asking, 2 opened, 3 failed
  char external_address[kUpnpAddressSize];
  char lan_address[kUpnpAddressSize];
  char message[kUpnpMessageSize];
};
void NetplayUpnpGetStatus(UpnpStatus* out);
void NetplayUpnpRequestMapping(uint16_t port);
void NetplayUpnpStop(void);
void NetplayUpnpStopAndWait(void);

// ---- Later rooms of online play, stood in by netplay/standin.cpp until they land.
struct SessionDriver;
const SessionDriver* NetplayOnlineMatchDriver(void);
void NetplayCreateGekkoSession(void);
int NetplayAutoInputDelay(void);
struct SweepEvent;
// The match's RAM sweep (sweep_match.cpp): a peer batch offered, events logged.
int NetplaySweepOfferPeerBatch(uint32_t frame, uint32_t first_block, uint32_t count, const uint32_t* hashes,
                               SweepEvent* events, int max);
void NetplaySweepLogEvents(const SweepEvent* events, int count);
void HandoffStart(void);
void HandoffRestartProgram(void);
void HandoffOnSessionRecord(const uint8_t* bytes, uint32_t size);
void HandoffOnSessionAnswer(const uint8_t* payload, uint32_t length);
void HandoffFreeRecord(void);
bool NetplayUnpackTransitionHashes(const uint8_t* bytes, uint32_t size);
// The host's kept transition copy; false when there is none.
bool NetplayKeptTransitionCopy(uint32_t* number, const uint8_t** bytes, uint32_t* size);
void NetplayDestroyGekkoSession(void);
void NetplayAnswerGekkoSaveEvents(void);
bool NetplayPollGekkoEvents(void);
void NetplayDiagTick(void);

// What the receive pump and the stand-ins saw (tests).
struct LobbyTrace {
  uint32_t dispatched;
  uint8_t last_kind;
  uint32_t last_length;
  uint32_t stun_checked;
  uint32_t handoff_starts;
  uint32_t sessions_created;
  uint32_t sweep_batches;
  uint32_t session_answers;
};
extern LobbyTrace g_lobby_trace;
