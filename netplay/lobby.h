// The lobby's state, private to online play. It lives on the main thread; only the
// request flags pass through atomic exchanges.
#pragma once

#include <atomic>
#include <cstdint>

#include "input/input.h"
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

constexpr int32_t kNoSaveFrame = -2;
constexpr uint32_t kMaxTransitionHashes = 128;

// The match timing statistics, reported every 600 frames and at the match end.
struct MatchTiming {
  double own_total_ms;
  uint32_t own_max_ms;
  uint32_t frames;
  double wait_total_ms;
  uint32_t waited_frames;  // frames that waited more than 1 ms
  uint32_t wait_max_ms;
  int ahead_min;
  int ahead_max;
  uint32_t resyncs;
  uint32_t full_copies;
  double resync_wait_total_ms;
  uint32_t resync_wait_max_ms;
  uint64_t resync_bytes;
  uint64_t last_end;  // performance counter at the end of the last exchange; 0: none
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
  int local_actor = -1;
  int remote_actor = -1;
  bool session_started;
  // The save event of the frame advanced in this exchange, answered by the report.
  uint32_t* save_checksum;
  uint32_t* save_length;
  uint8_t* save_state;
  int32_t save_frame = kNoSaveFrame;
  uint8_t end_reason;  // MatchEndReason
  bool out_of_sync;    // "playing separately" until both leave character select
  uint32_t ready_since_tick;
  uint32_t first_ready_tick;
  uint32_t ready_sent_tick;
  // The host's copy of the main regions at its last transition.
  uint8_t* kept_copy;
  uint32_t kept_copy_size;
  uint32_t kept_copy_number;
  bool kept_copy_valid;
  // The joiner's received `TransitionHashes`.
  bool hashes_received;
  uint32_t hashes_number;
  uint32_t hashes_count;
  uint32_t hashes[kMaxTransitionHashes];
  MatchTiming timing;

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
  int handoff_input_delay;  // 0: none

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
void LobbyFreeReceivedBlock(ReceivedBlock* block);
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

// ---- The match driver (match_driver.cpp) over the lockstep transport.
struct SessionDriver;
struct LockstepAddress;
const SessionDriver* NetplayOnlineMatchDriver(void);
bool NetplayCreateGekkoSession(void);
void NetplayDestroyGekkoSession(void);
// Outside a match: the transport's save events answered with nothing to compare.
void NetplayAnswerGekkoSaveEvents(void);
// False when the match must end.
bool NetplayPollGekkoEvents(void);
int NetplayAutoInputDelay(void);
int NetplayMatchStart(int ready, int battle);
int NetplayMatchExchange(const XboxPadState* local_pad, XboxPadState* out_pads);
uint32_t NetplayMatchReport(uint32_t frame, uint64_t digest);
void NetplayMatchEnd(int still_armed);
int NetplayMatchTransition(uint32_t number);
void NetplayAdapterSend(const LockstepAddress* address, const char* data, int length);
PeerDatagram** NetplayAdapterReceive(int* out_count);
uint32_t NetplayPackTransitionHashes(uint32_t number, const uint32_t* hashes, uint32_t count, uint8_t* out,
                                     uint32_t capacity);
bool NetplayUnpackTransitionHashes(const uint8_t* bytes, uint32_t size, uint32_t* out_number, uint32_t* out_hashes,
                                   uint32_t max, uint32_t* out_count);
int NetplayListDifferingRegions(const uint32_t* a, const uint32_t* b, int count, int* out, int max);
void NetplayLogMatchTiming(void);
// The host's kept transition copy; false when there is none.
bool NetplayKeptTransitionCopy(uint32_t* number, const uint8_t** bytes, uint32_t* size);
void NetplayFreeKeptTransitionCopy(void);

// What the exchange and the resync waits do while they wait: the program presents the
// last frame, pumps its window and sleeps; tests move their clock.
struct MatchWaitOps {
  void (*present)(void);  // also tells the watchdog the wait is no stall
  void (*pump_messages)(void);
  void (*sleep_ms)(uint32_t ms);
  void (*wait_part)(int begin);  // the performance part "waiting for the other player"
};
const MatchWaitOps* NetplayMatchWaitOps(void);
void NetplaySetMatchWaitOps(const MatchWaitOps* ops);
const MatchWaitOps* NetplayWinMatchWaitOps(void);

// ---- Control files beside the executable (control_file.cpp, diag_tick.cpp).
// The folder they lie in, with its trailing separator ("" is the current folder).
const char* NetplayControlFolder(void);
void NetplaySetControlFolder(const char* folder);  // null: the executable's again (tests)
void NetplayHostExecutableFolder(char* out, int size);
int NetplayControlFileExists(const char* name);
// The first line without its line end; the file is deleted. False when absent.
int NetplayTakeControlFile(const char* name, char* out_line, int size);
void NetplayRunControlFile(void);
uint32_t NetplayDiagCallCount(void);
void NetplayResetDiagCalls(void);  // tests

// What the control file's "screens" and "p2neutral" set.
struct NetplayDiagFlags {
  int screens_override;  // 0 none, 1 on, -1 off
  int p2neutral;
};
extern NetplayDiagFlags g_netplay_diag;

// ---- The match's RAM sweep (sweep_match.cpp) and the session hand-off (handoff.cpp).
struct SweepEvent;
void NetplaySweepBeginMatch(void);
void NetplaySweepReportFrame(uint32_t frame);
void NetplaySweepEndMatch(void);
int NetplaySweepOfferPeerBatch(uint32_t frame, uint32_t first_block, uint32_t count, const uint32_t* hashes,
                               SweepEvent* events, int max);
void NetplaySweepLogEvents(const SweepEvent* events, int count);
void HandoffStart(void);
void HandoffRestartProgram(void);
void HandoffOnSessionRecord(const uint8_t* bytes, uint32_t size);
void HandoffOnSessionAnswer(const uint8_t* payload, uint32_t length);
void HandoffFreeRecord(void);
void NetplayDiagTick(void);

// What the receive pump and the match driver saw (tests).
struct LobbyTrace {
  uint32_t dispatched;
  uint8_t last_kind;
  uint32_t last_length;
  uint32_t stun_checked;
  uint32_t sessions_created;
  uint32_t sweep_batches;
};
extern LobbyTrace g_lobby_trace;
