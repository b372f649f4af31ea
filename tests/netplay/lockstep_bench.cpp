// Two processes of this program play one online match with the real lobby, transport,
// match driver and session core over a stand-in game (guest RAM holding the regions,
// changed each frame from the pads and a generator kept in the regions), at 60 Hz
// through a relay on 127.0.0.1 that drops 5% each way and holds 5% back by 1-3
// datagrams. Prints the frame rate, the waits, the digest cost and any mismatch.
//   lockstep_bench [--frames N]     (1,000 frames by default)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/lockstep_transport.h"
#include "netplay/netplay_win.h"
#include "netplay/session.h"
#include "tests/netplay/poll_until.h"
#include "tests/support/child_process.h"
#include "tests/translated/guest_ram.h"

namespace {

constexpr wchar_t kRoleVariable[] = L"QRVNE_LOCKSTEP_ROLE";
constexpr wchar_t kFramesVariable[] = L"QRVNE_LOCKSTEP_FRAMES";
constexpr uint16_t kHostPort = 7012;
constexpr uint16_t kRelayJoinerSide = 7013;  // the joiner talks to this port
constexpr uint16_t kRelayHostSide = 7014;    // the host sees the joiner here
constexpr uint32_t kDefaultFrames = 1000;
constexpr double kFrameUs = 1000000.0 / 60.0;
constexpr uint32_t kConnectMs = 30000;
constexpr uint32_t kSeed = 0x5EED1234;
constexpr int kDropPercent = 5;
constexpr int kHoldPercent = 5;
// Frames run past the measured ones: the side that ends first takes the other's last
// frames with it, so both measure all of theirs.
constexpr uint32_t kTailFrames = 16;

// ---- Guest bytes of the stand-in game (the addresses online play reads).
void Put8(uint32_t a, uint8_t v) { SessionWriteGuest(a, &v, 1); }
// Stores the low byte first. Get32 rebuilds the word in the same order, so the two must change
// together.
void Put32(uint32_t a, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  SessionWriteGuest(a, b, 4);
}
uint32_t Get32(uint32_t a) {
  uint8_t b[4];
  SessionReadGuest(a, b, 4);
  // The top byte is widened to uint32_t before its shift; left as an int, a value of 128 or more
  // would be shifted into the sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void CharacterSelect() {
  Put8(0x878392, 5);
  Put8(0x878391, 2);
  Put8(0x852F9F, 1);
  Put8(0x85300F, 1);
  Put32(0x875C5C, 1);
  Put32(0x87645C, 1);
}

// Called once, on the first frame the session runs, while RunSide has no digest stored yet. It
// sets three of the bytes from CharacterSelect back to 0 and leaves the rest of them in place.
void Fight() {
  Put8(0x878391, 0);
  Put8(0x852F9F, 0);
  Put8(0x85300F, 0);
  Put8(0x8783C8, 1);
}

// The game's step: the generator and a few bytes of the fight region follow the pads.
void GameStep() {
  constexpr uint32_t kFightA = 0x855C10;
  XboxPadState a, b;
  SessionReadGuestPad(0, &a);
  SessionReadGuestPad(1, &b);
  // The state depends on its own last value alone, so both sides pick the same slots. The pads
  // enter through the XOR below, where a pad that differs between the sides can leave a different
  // word behind.
  uint32_t state = Get32(kFightA) * 214013u + 2531011u;
  Put32(kFightA, state);
  // Picks one of 1000 words behind the state word, at offsets 4 to 4000. A state of 2531011 gives
  // 2531011 >> 16 = 38, so the slot is 4 + 38 * 4 = 156.
  const uint32_t slot = 4 + (state >> 16) % 1000 * 4;
  Put32(kFightA + slot, Get32(kFightA + slot) ^ (a.buttons * 131u + b.buttons * 7u + state));
}

// Returns microseconds, so kFrameUs can be added to a result directly.
double Now(const LARGE_INTEGER& frequency) {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

template <typename F>
bool PumpUntil(F done, uint32_t limit_ms) {
  return PollUntil(limit_ms, [] { NetplayPump(); Sleep(1); }, done);  // a pump each 2 ms
}

// One side of the match; writes "<role>.txt": figures, then one digest a line.
void RunSide(bool host) {
  // The name is relative: main starts each child in a folder of its own and reads the file back
  // from there. Binary mode keeps each line end a lone newline, which Lines splits on.
  FILE* out = fopen(host ? "host.txt" : "joiner.txt", "wb");
  if (!out || !MapTestGuestRam()) TerminateProcess(GetCurrentProcess(), 3);
  wchar_t text[32] = L"";
  GetEnvironmentVariableW(kFramesVariable, text, 32);
  // A missing variable leaves the text empty, which parses as 0 and selects the default.
  const uint32_t frames = wcstoul(text, nullptr, 10) ? wcstoul(text, nullptr, 10) : kDefaultFrames;
  NetplayStartup();
  if (host) {
    LobbyRequestHost(kHostPort);
  } else {
    char join[32];
    snprintf(join, sizeof(join), "127.0.0.1:%u", kRelayJoinerSide);
    LobbyRequestJoin(join);
  }
  if (!PumpUntil([] { return g_lobby.state == LOBBY_CONNECTED; }, kConnectMs)) {
    // This text takes the place of the figures on the first line, so main can print the reason
    // when it reports a failed side.
    fprintf(out, "FAILED to connect: %s\n", g_lobby.last_message);
    // TerminateProcess does not flush stdio buffers, so the file has to be closed first or the
    // message would be lost.
    fclose(out);
    TerminateProcess(GetCurrentProcess(), 4);
  }
  SessionArm(1, host ? 0 : 1);
  CharacterSelect();
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<uint64_t> digests;
  std::vector<double> digest_ms;
  std::vector<double> frame_ends;
  uint32_t waits = 0;
  double longest = 0;
  double due = Now(frequency);
  // The limit is 120 s. At 60 Hz that is about 7200 passes including the tail, so a much larger
  // --frames ends short and main reports failure.
  const double give_up = due + 120e6;
  bool ran = false;
  while (digests.size() < frames + kTailFrames && Now(frequency) < give_up) {
    const double begin = Now(frequency);
    NetplayPump();
    SessionRunFrame();
    // The time covers the pump and the session's frame together, so waiting for the other side
    // inside either shows up here.
    const double hook = Now(frequency) - begin;
    // Before the first running frame, a session that is not running has merely not begun, so the
    // loop goes on; afterwards it means the match ended.
    if (!SessionIsRunning() && ran) break;
    // Tail frames store a 0 just to advance the loop's count. They run no game step, add no
    // timing, and are cut off before the file is written.
    if (SessionIsRunning() && digests.size() >= frames) {
      digests.push_back(0);
    } else if (SessionIsRunning()) {
      ran = true;
      if (digests.empty()) Fight();
      const uint32_t frame = SessionGetFrame() - 1;
      const FrameRecord* r = SessionFindFrameRecord(frame);
      // A missing record still takes its place as a 0, so line numbers keep meaning the same frame
      // on both sides.
      digests.push_back(r ? r->digest : 0);
      if (hook > kFrameUs) ++waits;
      longest = std::max(longest, hook / 1000.0);
      frame_ends.push_back(Now(frequency));
      GameStep();
      // The digest of the next frame as the core computes it, timed on its own.
      const double before = Now(frequency);
      XboxPadState pads[2] = {};
      SessionRecordFrame(pads);
      digest_ms.push_back((Now(frequency) - before) / 1000.0);
    }
    // The schedule advances by exact frame lengths, so a sleep rounded down to whole milliseconds
    // does not add up. A pass 10 ms late is made up by shorter sleeps; one 40 ms late restarts the
    // schedule, which avoids a burst of frames.
    due += kFrameUs;
    const double now = Now(frequency);
    if (due > now) Sleep(static_cast<DWORD>((due - now) / 1000.0));
    if (due < now - kFrameUs) due = now;
  }
  LockstepNetworkStats stats = {};
  // Without a session the figures stay zero and the resends print as 0.
  if (g_lobby.gekko_session) {
    LockstepNetworkStatsOf(static_cast<LockstepSession*>(g_lobby.gekko_session), g_lobby.remote_actor, &stats);
  }
  SessionArm(0, host ? 0 : 1);
  SessionRunFrame();
  double worst = 1e9;
  // Slides a one-second window over the frame ends. For each start i, j stops at the first end a
  // full second later, so j - i frames fall inside; at a steady 60 Hz that is about 60. The ends
  // ascend, so j need not move back.
  for (size_t i = 0, j = 0; i < frame_ends.size(); ++i) {
    while (j < frame_ends.size() && frame_ends[j] - frame_ends[i] < 1e6) ++j;
    // Windows that reach past the last frame are cut short and would look slow, so they are left
    // out.
    if (frame_ends.back() - frame_ends[i] >= 1e6) worst = std::min(worst, static_cast<double>(j - i));
  }
  // The start value survives when less than a second was measured; the number of frames stands in
  // for it.
  if (worst > 1e8) worst = static_cast<double>(frame_ends.size());
  const double seconds = frame_ends.size() > 1 ? (frame_ends.back() - frame_ends.front()) / 1e6 : 0;
  std::vector<double> sorted = digest_ms;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (double d : digest_ms) mean += d;
  mean = digest_ms.empty() ? 0 : mean / digest_ms.size();
  const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  if (digests.size() > frames) digests.resize(frames);
  // main reads these eight figures back with sscanf in this order, so both places must change
  // together.
  fprintf(out, "%zu %.3f %.1f %u %.3f %u %.4f %.4f\n", digests.size(), seconds, worst, waits, longest, stats.resends,
          mean, p99);
  if (digests.size() > frames) digests.resize(frames);
  // A fixed width of 16 digits lets main compare digests as text.
  for (uint64_t d : digests) fprintf(out, "%016llX\n", static_cast<unsigned long long>(d));
  fclose(out);
  NetplayShutdown();
  TerminateProcess(GetCurrentProcess(), 0);
}

void RunHost() { RunSide(true); }
void RunJoiner() { RunSide(false); }

// The relay: datagrams from the joiner leave toward the host from the other socket,
// and back; a seeded generator drops some and holds some back behind later ones.
struct Held {
  std::vector<char> bytes;
  // Later arrivals in the same direction to count before release. With 3, the datagram leaves on
  // the third later arrival, just ahead of it.
  int behind;
};

// Runs on a thread of its own until main sets stop after both children have ended. A single loop
// serves both directions.
void Relay(volatile bool* stop) {
  SOCKET joiner_side = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET host_side = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  auto bind_to = [](SOCKET s, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Non-blocking sockets let the loop poll both in turn; a blocking read on a quiet one would
    // hold up the other.
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
  };
  bind_to(joiner_side, kRelayJoinerSide);
  bind_to(host_side, kRelayHostSide);
  sockaddr_in host = {};
  host.sin_family = AF_INET;
  host.sin_port = htons(kHostPort);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in joiner = {};
  bool joiner_known = false;
  uint32_t seed = kSeed;
  auto next = [&seed] {
    // The shift drops the generator's weak low bits and leaves 24, so the cast to int cannot turn
    // negative and the result is 0 to 99.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 8) % 100;
  };
  std::deque<Held> held[2];
  // Way 0 goes to the host and way 1 to the joiner, each with its own held queue. Held datagrams
  // are released first and are not rolled for again, so being held does not add a second chance of
  // loss.
  auto forward = [&](int way, const char* data, int length) {
    SOCKET from = way == 0 ? host_side : joiner_side;
    const sockaddr_in& to = way == 0 ? host : joiner;
    for (auto it = held[way].begin(); it != held[way].end();) {
      if (--it->behind <= 0) {
        sendto(from, it->bytes.data(), static_cast<int>(it->bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
        it = held[way].erase(it);
      } else {
        ++it;
      }
    }
    // One roll decides: 0 to 4 drops, 5 to 9 holds, 10 to 99 passes on.
    const int roll = next();
    if (roll < kDropPercent) return;
    if (roll < kDropPercent + kHoldPercent) {
      // The bytes are copied because the receive buffer is reused by the next read.
      held[way].push_back({std::vector<char>(data, data + length), 1 + next() % 3});
      return;
    }
    sendto(from, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  };
  char buffer[2048];
  while (!*stop) {
    bool any = false;
    sockaddr_in sender = {};
    int size = sizeof(sender);
    int n = recvfrom(joiner_side, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n > 0) {
      // The joiner's address is learned from its own datagrams. Until the first one arrives,
      // datagrams from the host are read and discarded.
      joiner = sender;
      joiner_known = true;
      forward(0, buffer, n);
      any = true;
    }
    size = sizeof(sender);
    n = recvfrom(host_side, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n > 0 && joiner_known) {
      forward(1, buffer, n);
      any = true;
    }
    if (!any) Sleep(1);
  }
  closesocket(joiner_side);
  closesocket(host_side);
}

// A last line without a newline is kept, and a final newline adds no empty line: "a\nb\n" gives
// two lines. Empty text gives none, which main takes as a failed side.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const child::Scenario scenarios[] = {{L"host", RunHost}, {L"joiner", RunJoiner}};
  // The children are this same program. Their scenario ends the process itself, so what follows is
  // the parent's work.
  if (child::RunNamedScenario(kRoleVariable, scenarios, 2)) return 2;
  uint32_t frames = kDefaultFrames;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--frames") == 0) frames = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  volatile bool stop = false;
  std::thread relay(Relay, &stop);
  const std::wstring folder = child::MakeTempFolder(L"lockstep_bench");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  SetEnvironmentVariableW(L"QRVNE_NETPLAY_LOCAL", L"1");
  SetEnvironmentVariableW(kFramesVariable, std::to_wstring(frames).c_str());
  const std::wstring host_folder = folder + L"\\host", joiner_folder = folder + L"\\joiner";
  CreateDirectoryW(host_folder.c_str(), nullptr);
  CreateDirectoryW(joiner_folder.c_str(), nullptr);
  // A child takes over the environment as it is at its start, so the role is set just before each
  // start and cleared after the second.
  SetEnvironmentVariableW(kRoleVariable, L"host");
  child::Running host = child::Start(exe, host_folder);
  Sleep(500);
  SetEnvironmentVariableW(kRoleVariable, L"joiner");
  child::Running joiner = child::Start(exe, joiner_folder);
  SetEnvironmentVariableW(kRoleVariable, nullptr);
  // Both sides are waited for before the relay stops, since they still talk through it until they
  // end.
  const child::Result a = child::Finish(&host, 240000);
  const child::Result b = child::Finish(&joiner, 240000);
  stop = true;
  relay.join();
  const std::vector<std::string> ha = Lines(child::ReadFile(host_folder + L"\\host.txt"));
  const std::vector<std::string> jb = Lines(child::ReadFile(joiner_folder + L"\\joiner.txt"));
  if (ha.empty() || jb.empty() || a.exit_code != 0 || b.exit_code != 0) {
    fprintf(stderr, "lockstep: a side failed (host %lu, joiner %lu)\n%s\n%s\n%s\n%s\n", a.exit_code, b.exit_code,
            ha.empty() ? "" : ha[0].c_str(), jb.empty() ? "" : jb[0].c_str(), a.output.c_str(), b.output.c_str());
    return 1;
  }
  unsigned count = 0, waits = 0, resends = 0, waits_b = 0, resends_b = 0, count_b = 0;
  double seconds = 0, worst = 0, longest = 0, mean = 0, p99 = 0, seconds_b = 0, worst_b = 0, longest_b = 0, mean_b = 0,
         p99_b = 0;
  sscanf(ha[0].c_str(), "%u %lf %lf %u %lf %u %lf %lf", &count, &seconds, &worst, &waits, &longest, &resends, &mean, &p99);
  sscanf(jb[0].c_str(), "%u %lf %lf %u %lf %u %lf %lf", &count_b, &seconds_b, &worst_b, &waits_b, &longest_b,
         &resends_b, &mean_b, &p99_b);
  unsigned mismatches = 0;
  const size_t common = std::min(ha.size(), jb.size());
  for (size_t i = 1; i < common; ++i) {
    if (!ha[i].empty() && !jb[i].empty() && ha[i] != jb[i]) ++mismatches;
  }
  const unsigned frames_run = std::min(count, count_b);
  // The time runs from the first frame end to the last, so it spans one interval fewer than there
  // are frames. The rate is the host's alone; the worst second and longest wait take the poorer
  // side.
  const double fps = seconds > 0 ? (count - 1) / seconds : 0;
  printf("lockstep: %u frames, %.1f fps mean, %.1f worst second, %u waits over a frame, longest %.1f ms, %u digest "
         "mismatches, %u resends\n",
         frames_run, fps, std::min(worst, worst_b), waits + waits_b, std::max(longest, longest_b), mismatches,
         resends + resends_b);
  printf("digest: mean %.3f ms, p99 %.3f ms\n", (mean + mean_b) / 2, std::max(p99, p99_b));
  // A run that ended early fails too, even if the digests it did reach agree.
  return mismatches == 0 && frames_run == frames ? 0 : 1;
}
