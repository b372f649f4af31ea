// What online play tells the user: the status snapshot, the banner, messages and the
// event log.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "netplay/lobby.h"
#include "netplay/ticks.h"

namespace {

// Turns the shared g_lobby state into what the user reads and what is logged. NetplayGetStatus
// fills a snapshot and builds its status line from the fields just stored. A banner passes two
// stages: NetplaySetBanner decides which text is current and until when, and NetplayGetBanner,
// polled repeatedly, decides what is on screen and holds it there for a minimum time. Messages and
// events go to stderr and, with startup_diag on, to a text file.
constexpr uint32_t kBannerProtectMs = 4000;
constexpr uint32_t kBannerMinShownMs = 5000;
constexpr uint32_t kLocalOnlyAfterMs = 4000;
constexpr int kEventTextSize = 300;
constexpr char kEventsFile[] = "netplay_events.txt";
constexpr char kWaitingText[] = "Waiting for the other player...";
constexpr char kLocalOnlyNote[] = "Local network only";

const char* Role() { return g_lobby.is_host ? "host" : "joiner"; }
const char* BattleName(int type) { return type ? "Tag" : "Single"; }

// Null becomes an empty string. The text passes through "%s", so a percent sign in it stays plain
// text; size must be at least 1, as the last byte is written unchecked.
void Copy(char* out, int size, const char* text) {
  NetplayFormat(out, size, "%s", text ? text : "");
  out[size - 1] = 0;
}

// An expiry of 0 means no time limit. The signed difference survives the tick's wrap: with expiry
// 0xFFFFFFF0 and now 0x10 it is +32, so the banner is over although now is the smaller number.
bool BannerShowing(uint32_t now) {
  const NetplayBanner& b = g_lobby.banner;
  if (!b.text[0]) return false;
  return b.expiry_tick == 0 || static_cast<int32_t>(now - b.expiry_tick) < 0;
}

FILE* OpenEvents() { return g_lobby.startup_diag ? fopen(kEventsFile, "a") : nullptr; }

void TimeStamp(unsigned* h, unsigned* m, unsigned* s, unsigned* ms) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const time_t t = system_clock::to_time_t(now);
  const tm* local = localtime(&t);
  *h = local ? static_cast<unsigned>(local->tm_hour) : 0;
  *m = local ? static_cast<unsigned>(local->tm_min) : 0;
  *s = local ? static_cast<unsigned>(local->tm_sec) : 0;
  *ms = static_cast<unsigned>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
}

// A known public address wins over the LAN one. With no socket or neither address, the code field
// is left untouched.
void OwnJoinCode(NetplayStatus* status, uint32_t now) {
  if (g_lobby.socket == kNetInvalidSocket) return;
  bool made = false;
  if (g_lobby.public_known) {
    NetplayMakeJoinCode(g_lobby.public_address, status->own_join_code, sizeof(status->own_join_code));
    made = true;
  } else if (g_lobby.lan_ip) {
    NetplayMakeJoinCode({g_lobby.lan_ip, g_lobby.bound_port}, status->own_join_code,
                        sizeof(status->own_join_code));
    made = true;
  }
  // Gives STUN time to answer: started at tick 10000, the note is set from 14000 on while no
  // public address is known.
  if (made && !g_lobby.public_known && g_lobby.stun_started &&
      NetplayMsSince(now, g_lobby.stun_start_tick) >= kLocalOnlyAfterMs) {
    Copy(status->note, sizeof(status->note), kLocalOnlyNote);
  }
}

void StatusText(NetplayStatus* s) {
  char* out = s->status_text;
  const int size = sizeof(s->status_text);
  switch (s->state) {
    case LOBBY_HOSTING: Copy(out, size, "Hosting - waiting for the other player to join"); break;
    case LOBBY_CONNECTING: Copy(out, size, "Connecting to the host..."); break;
    case LOBBY_CONNECTED:
      NetplayFormat(out, size, "Connected (ping %.0f ms, input delay %d)", s->ping_ms, s->input_delay);
      break;
    case LOBBY_IN_MATCH:
      NetplayFormat(out, size, "In match: %s Battle, input delay %d, ping %.0f ms%s", BattleName(s->match_battle_type),
                    s->input_delay, s->ping_ms, s->waiting ? " - waiting for the other side" : "");
      break;
    default: Copy(out, size, "Offline"); break;
  }
  out[size - 1] = 0;
}

}  // namespace

// Returns the full length the text needed, not what fitted: ten characters into a size of 8 return
// 10 and leave seven plus the terminator.
int NetplayFormat(char* buffer, int size, const char* format, ...) {
  if (!buffer || size <= 0) return -1;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  return n < 0 ? -1 : n;
}

void NetplayGetStatus(NetplayStatus* status) {
  if (!status) return;
  const uint32_t now = NetplayNowMs();
  // Members declared before status_text are not cleared and keep the caller's values until
  // assigned below.
  memset(reinterpret_cast<char*>(status) + offsetof(NetplayStatus, status_text), 0,
         sizeof(NetplayStatus) - offsetof(NetplayStatus, status_text));
  status->state = g_lobby.state;
  status->is_host = g_lobby.is_host ? 1 : 0;
  status->port = g_lobby.state == LOBBY_OFFLINE ? g_lobby.lobby_port : g_lobby.bound_port;
  Copy(status->last_message, sizeof(status->last_message), g_lobby.last_message);
  OwnJoinCode(status, now);
  status->delay_auto = g_lobby.delay_auto;
  const bool in_match = g_lobby.state == LOBBY_IN_MATCH;
  if (in_match) {
    status->input_delay = g_lobby.input_delay;
  } else {
    // Outside a match this previews the delay the current settings give; in a match the value in
    // use is shown.
    status->input_delay = g_lobby.delay_auto ? NetplayAutoInputDelay() : g_lobby.delay;
  }
  status->ping_ms = g_lobby.rtt_ms;
  status->battle_type = g_lobby.battle_type;
  status->frame = g_lobby.next_frame;
  status->desync = g_lobby.desync ? 1 : 0;
  status->frames_ahead = g_lobby.frames_ahead;
  status->match_battle_type = g_lobby.match_battle_type;
  status->waiting = g_lobby.waiting ? 1 : 0;
  // Must follow the assignments above: it reads state, ping, delay, battle type and waiting from
  // the snapshot, not from g_lobby.
  StatusText(status);
  if (g_lobby.state == LOBBY_CONNECTED) {
    // Only an untimed banner replaces the standing hint; a timed one leaves it alone.
    if (g_lobby.banner.expiry_tick == 0 && g_lobby.banner.text[0]) {
      Copy(status->hint, sizeof(status->hint), g_lobby.banner.text);
    } else if (g_lobby.is_host) {
      Copy(status->hint, sizeof(status->hint),
           "Press Start online session: both games restart, then play anything from the title on.");
    } else {
      Copy(status->hint, sizeof(status->hint),
           "Waiting for the host to start the online session; both games then restart.");
    }
  }
}

uint32_t NetplaySetBanner(const char* given, uint32_t duration_ms) {
  // Copied first: the text may be one of the banner's own buffers.
  char text[kNetplayStatusTextSize];
  Copy(text, sizeof(text), given);
  NetplayBanner& b = g_lobby.banner;
  const uint32_t now = NetplayNowMs();
  const bool differs = strcmp(text, b.text) != 0;
  // A fresh timed banner resists a different timed one. Set at 10000 for 8000 ms, it refuses
  // another at 12000 and returns its own expiry, 18000; from 14000 on the other gets in. A call
  // with duration 0 is never refused, so it can clear the banner at once.
  if (duration_ms != 0 && b.text[0] && b.expiry_tick != 0 && static_cast<int32_t>(now - b.expiry_tick) < 0 &&
      NetplayMsSince(now, b.change_tick) < kBannerProtectMs && differs) {
    return b.expiry_tick;
  }
  if (text[0] && differs) fprintf(stderr, "[NETPLAY] banner: %s\n", text);
  // Repeating the same timed text moves its expiry but not its change tick, so repeats can't
  // prolong the protection.
  if (differs || b.expiry_tick == 0) b.change_tick = now;
  Copy(b.text, sizeof(b.text), text);
  // A due tick of exactly 0 would read as untimed.
  b.expiry_tick = duration_ms ? (now + duration_ms ? now + duration_ms : 1) : 0;
  return b.expiry_tick;
}

bool NetplayGetBanner(char* out, int size) {
  if (!out || size < 2) return false;
  NetplayBanner& b = g_lobby.banner;
  const uint32_t now = NetplayNowMs();
  const char* candidate = nullptr;
  if (g_lobby.waiting && g_lobby.state == LOBBY_IN_MATCH) {
    candidate = kWaitingText;
  } else if (BannerShowing(now)) {
    candidate = b.text;
  }
  // What is on screen stays for 5000 ms even if its banner has expired or the wait is over, which
  // stops short texts from flickering. Shown at 20000, it can change or vanish from 25000 on.
  if (b.shown[0] && NetplayMsSince(now, b.shown_tick) < kBannerMinShownMs) {
    candidate = b.shown;
  } else if (!candidate) {
    b.shown[0] = 0;
    // Drops the expired text; if kept, the signed expiry test would read as showing again once the
    // tick had moved on by half its range.
    if (b.expiry_tick != 0) b.text[0] = 0;
    return false;
  } else if (strcmp(candidate, b.shown) != 0) {
    Copy(b.shown, sizeof(b.shown), candidate);
    b.shown_tick = now;
  }
  NetplayFormat(out, size, "%s", candidate);
  out[size - 1] = 0;
  return true;
}

void NetplayPostMessage(const char* format, ...) {
  // Formatted apart first: an argument may be the last message itself.
  char text[kNetplayMessageSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  text[sizeof(text) - 1] = 0;
  // Copies the whole array, so last_message must hold at least kNetplayMessageSize bytes.
  memcpy(g_lobby.last_message, text, sizeof(text));
  fprintf(stderr, "[NETPLAY] %s\n", g_lobby.last_message);
  if (FILE* f = OpenEvents()) {
    unsigned h, m, s, ms;
    TimeStamp(&h, &m, &s, &ms);
    fprintf(f, "%02u:%02u:%02u.%03u %s%s frame %u: %s\n", h, m, s, ms, Role(),
            g_lobby.state == LOBBY_IN_MATCH ? " match" : "", g_lobby.next_frame, g_lobby.last_message);
    fclose(f);
  }
}

// Unlike NetplayPostMessage, this leaves last_message alone, so the event does not reach the
// status snapshot. Text beyond 299 characters is cut.
void NetplayLogEvent(const char* format, ...) {
  char text[kEventTextSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  text[sizeof(text) - 1] = 0;
  fprintf(stderr, "[netplay] %s\n", text);
  fflush(stderr);
  if (FILE* f = OpenEvents()) {
    unsigned h, m, s, ms;
    TimeStamp(&h, &m, &s, &ms);
    fprintf(f, "%02u:%02u:%02u.%03u %s frame %u: %s\n", h, m, s, ms, Role(), g_lobby.next_frame, text);
    fclose(f);
  }
}
