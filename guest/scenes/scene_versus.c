// Versus as online play sees the game: menus, the character select with both fighters
// posed, a fight and the title again. Every frame puts pads into ports 0 and 1, calls
// the pad builder, reads both back and presents; the fight changes only region bytes,
// from the two pads and rand() drawn by this fiber and by a worker fiber.
// assets/qrvne_versus.txt may hold: "wait S", "fight N", "after S", "tag", "poke F A B".
#include "guest_files.h"

#define MODE 0x878392u
#define SUB_SCREEN 0x878391u
#define SELECT_A 0x852F9Fu
#define SELECT_B 0x85300Fu
#define FIGHT_MARKER 0x852F45u
#define ROUND 0x8783C8u
#define TAG_FLAG 0x87D49Du
#define POSED_A 0x875C5Cu
#define POSED_B 0x87645Cu
#define FIGHT_A 0x855C10u  // the region "fightA", 32,000 bytes
#define FIGHT_COUNTER 7999u  // the last word of fightA counts the fight's frames
#define PAD_PACKET 0xA94851u
#define PAD_STATE 0xA94855u
#define PAD_STRIDE 128u
#define PAD_BYTES 18u
#define SESSION_PACKET_BASE 4096u

#define MODE_MENUS 2u
#define MODE_VERSUS 5u
#define MODE_TITLE 0u
#define SUB_FIGHT 0u
#define SUB_SELECT 2u
#define SUB_KEEPS 3u

#define MENU_FRAMES 40u
#define SELECT_FRAMES 12u
#define DEFAULT_FIGHT_FRAMES 120u
#define FRAMES_PER_SECOND 60u
#define CONFIG_SIZE 512u
#define MAX_POKES 8u

struct poke {
  int32_t frame;  // -1: at the character select once a session runs
  uint32_t address;
  uint8_t value;
};

struct config {
  uint32_t wait_frames;
  uint32_t fight_frames;
  uint32_t after_frames;
  uint32_t tag;
  struct poke pokes[MAX_POKES];
  uint32_t poke_count;
};

struct dispatcher_event {
  uint8_t type, absolute, size, inserted;
  uint32_t signal_state;
  uint32_t wait_list[2];
};

extern void guest_thread_startup(void);
void sub_000FA760(void);  // the game's pad builder (hooked)

static struct dispatcher_event worker_go, worker_done, worker_ready;
static volatile uint32_t worker_stop;
static volatile uint32_t worker_draw;

static volatile uint8_t* at(uint32_t address) { return (volatile uint8_t*)address; }
static volatile uint32_t* word_at(uint32_t address) { return (volatile uint32_t*)address; }

static void event_init(struct dispatcher_event* e) {
  e->type = 1;  // synchronisation event: a wait takes the signal
  e->absolute = 0;
  e->size = 4;
  e->inserted = 0;
  e->signal_state = 0;
  e->wait_list[0] = e->wait_list[1] = (uint32_t)&e->wait_list;
}

static void event_set(struct dispatcher_event* e) { KCALL(KeSetEvent, uint32_t, void*, uint32_t, uint32_t)(e, 0, 0); }
static void event_wait(struct dispatcher_event* e) {
  KCALL(KeWaitForSingleObject, uint32_t, void*, uint32_t, uint32_t, uint32_t, void*)(e, 0, 0, 0, 0);
}

// One turn a frame: a rand() on this fiber's own stream.
static uint32_t worker_fiber(uint32_t context) {
  (void)context;
  // Parked in its wait before the first frame, so a session from the first frame sees
  // the same kernel calls on both sides.
  event_set(&worker_ready);
  for (;;) {
    event_wait(&worker_go);
    if (worker_stop) break;
    worker_draw = (uint32_t)sub_003352A4();
    event_set(&worker_done);
  }
  event_set(&worker_done);
  return 0;
}

static const char* skip_spaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

static const char* parse_number(const char* p, int32_t* out) {
  p = skip_spaces(p);
  int negative = 0;
  if (*p == '-') {
    negative = 1;
    ++p;
  }
  uint32_t base = 10, value = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  for (;; ++p) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = (uint32_t)(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = (uint32_t)(*p - 'a' + 10);
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = (uint32_t)(*p - 'A' + 10);
    } else {
      break;
    }
    value = value * base + digit;
  }
  *out = negative ? -(int32_t)value : (int32_t)value;
  return p;
}

static int word_is(const char* p, const char* word) {
  const uint32_t n = strlen(word);
  return memcmp(p, word, n) == 0 && (p[n] == ' ' || p[n] == '\t' || p[n] == '\r' || p[n] == '\n' || p[n] == 0);
}

static void parse_config(const char* text, struct config* c) {
  const char* p = text;
  while (*p) {
    p = skip_spaces(p);
    int32_t a = 0, b = 0, d = 0;
    if (word_is(p, "wait")) {
      parse_number(p + 4, &a);
      c->wait_frames = a > 0 ? (uint32_t)a * FRAMES_PER_SECOND : 0;
    } else if (word_is(p, "fight")) {
      parse_number(p + 5, &a);
      if (a > 0) c->fight_frames = (uint32_t)a;
    } else if (word_is(p, "after")) {
      parse_number(p + 5, &a);
      c->after_frames = a > 0 ? (uint32_t)a * FRAMES_PER_SECOND : 0;
    } else if (word_is(p, "tag")) {
      c->tag = 1;
    } else if (word_is(p, "poke") && c->poke_count < MAX_POKES) {
      const char* q = parse_number(p + 4, &a);
      q = parse_number(q, &b);
      parse_number(q, &d);
      c->pokes[c->poke_count].frame = a;
      c->pokes[c->poke_count].address = (uint32_t)b;
      c->pokes[c->poke_count].value = (uint8_t)d;
      ++c->poke_count;
    }
    while (*p && *p != '\n') ++p;
    if (*p) ++p;
  }
}

static void read_config(struct config* c) {
  static char text[CONFIG_SIZE];
  memset(text, 0, sizeof text);
  static const char path[] = "D:\\qrvne_versus.txt";
  struct ansi_string name = {sizeof path - 1, sizeof path, path};
  struct object_attributes oa = {0, &name, OBJ_CASE_INSENSITIVE};
  struct io_status io = {0, 0};
  uint32_t handle = 0;
  const uint32_t status = KCALL(NtOpenFile, uint32_t, uint32_t*, uint32_t, struct object_attributes*,
                                struct io_status*, uint32_t, uint32_t)(
      &handle, FILE_GENERIC_READ, &oa, &io, FILE_SHARE_READ, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (status != 0) return;
  uint64_t offset = 0;
  KCALL(NtReadFile, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, struct io_status*, void*, uint32_t, uint64_t*)(
      handle, 0, 0, 0, &io, text, sizeof text - 1, &offset);
  KCALL(NtClose, uint32_t, uint32_t)(handle);
  parse_config(text, c);
}

static void put_pad(uint32_t port, uint32_t frame) {
  volatile uint8_t* p = at(PAD_STATE + PAD_STRIDE * port);
  const uint32_t seed = frame * 2654435761u + port * 40503u;
  p[0] = (uint8_t)(seed >> 8);
  p[1] = (uint8_t)(seed >> 16 & 0x0F);
  for (uint32_t i = 2; i < PAD_BYTES; ++i) p[i] = (uint8_t)(seed >> (i % 24));
}

static void get_pad(uint32_t port, uint8_t* out) {
  for (uint32_t i = 0; i < PAD_BYTES; ++i) out[i] = at(PAD_STATE + PAD_STRIDE * port)[i];
}

static int session_runs(void) { return *word_at(PAD_PACKET) >= SESSION_PACKET_BASE; }

static void set_screen(uint32_t mode, uint32_t sub) {
  *at(MODE) = (uint8_t)mode;
  *at(SUB_SCREEN) = (uint8_t)sub;
}

static void set_select(uint32_t on) {
  *at(SELECT_A) = (uint8_t)on;
  *at(SELECT_B) = (uint8_t)on;
  *word_at(POSED_A) = on;
  *word_at(POSED_B) = on;
}

static void apply_pokes(const struct config* c, int32_t fight_frame) {
  for (uint32_t i = 0; i < c->poke_count; ++i) {
    if (c->pokes[i].frame == fight_frame) *at(c->pokes[i].address) = c->pokes[i].value;
  }
}

// One fight frame: only region bytes, the two pads and rand() go in.
static void fight_step(const uint8_t* pad0, const uint8_t* pad1) {
  volatile uint32_t* f = word_at(FIGHT_A);
  const uint32_t n = f[FIGHT_COUNTER];
  const uint32_t own = (uint32_t)sub_003352A4();
  event_set(&worker_go);
  event_wait(&worker_done);
  uint32_t mix = own * 31u + worker_draw;
  for (uint32_t i = 0; i < PAD_BYTES; ++i) mix = mix * 131u + pad0[i] + 7u * pad1[i];
  const uint32_t slot = 1u + n % (FIGHT_COUNTER - 1u);
  f[slot] = f[slot] * 33u + f[1u + (n + 1u) % (FIGHT_COUNTER - 1u)] + mix;
  f[0] = f[0] * 5u + mix;
  f[FIGHT_COUNTER] = n + 1u;
}

// One frame: pads in, the pad builder, pads back. `check`: nothing may have changed them.
static uint32_t frame(uint32_t* count, uint8_t* pad0, uint8_t* pad1, int check) {
  put_pad(0, *count);
  put_pad(1, *count);
  uint8_t before0[PAD_BYTES], before1[PAD_BYTES];
  get_pad(0, before0);
  get_pad(1, before1);
  sub_000FA760();
  get_pad(0, pad0);
  get_pad(1, pad1);
  ++*count;
  // A session (an online boot session runs from the first call) owns the pads.
  if (session_runs()) return 0;
  return check && (memcmp(pad0, before0, PAD_BYTES) || memcmp(pad1, before1, PAD_BYTES));
}

uint32_t scene_versus(void) {
  struct config c;
  memset(&c, 0, sizeof c);
  c.fight_frames = DEFAULT_FIGHT_FRAMES;
  read_config(&c);
  event_init(&worker_go);
  event_init(&worker_done);
  event_init(&worker_ready);
  worker_stop = 0;
  uint32_t handle = 0, id = 0;
  const uint32_t status = KCALL(PsCreateSystemThreadEx, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t*,
                                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)(
      &handle, 0, 0x4000, 0, &id, (uint32_t)worker_fiber, 0, 0, 0, (uint32_t)guest_thread_startup);
  if (status != 0) return SCENE_FAIL(1, status);
  event_wait(&worker_ready);

  uint8_t pad0[PAD_BYTES], pad1[PAD_BYTES];
  uint32_t count = 0;
  *at(TAG_FLAG) = (uint8_t)c.tag;
  set_select(0);
  set_screen(MODE_MENUS, SUB_KEEPS);
  for (uint32_t i = 0; i < MENU_FRAMES; ++i) {
    if (frame(&count, pad0, pad1, 1)) return SCENE_FAIL(2, count);
    sub_0034AF80();
  }

  set_screen(MODE_VERSUS, SUB_SELECT);
  set_select(1);
  const uint32_t hold = c.wait_frames > SELECT_FRAMES ? c.wait_frames : SELECT_FRAMES;
  uint32_t held = 0;
  for (; held < hold; ++held) {
    frame(&count, pad0, pad1, 0);
    sub_0034AF80();
    if (session_runs()) break;
    if (held + 1 >= SELECT_FRAMES && c.wait_frames == 0) break;
  }
  if (session_runs()) apply_pokes(&c, -1);

  // The fight: the character select closes and the round starts.
  set_select(0);
  set_screen(MODE_VERSUS, SUB_FIGHT);
  *at(FIGHT_MARKER) = 0xFF;
  *at(ROUND) = 1;
  const uint32_t fight_start = word_at(FIGHT_A)[FIGHT_COUNTER];
  for (uint32_t i = 0; i < c.fight_frames; ++i) {
    frame(&count, pad0, pad1, 0);
    apply_pokes(&c, (int32_t)i);
    fight_step(pad0, pad1);
    sub_0034AF80();
  }
  const uint32_t fight_count = word_at(FIGHT_A)[FIGHT_COUNTER];
  *at(FIGHT_MARKER) = 0;
  *at(ROUND) = 0;

  // Back to the title: the session sees the game leave Versus.
  set_screen(MODE_TITLE, SUB_KEEPS);
  for (uint32_t i = 0; i < 2u + c.after_frames; ++i) {
    frame(&count, pad0, pad1, 0);
    sub_0034AF80();
  }
  worker_stop = 1;
  event_set(&worker_go);
  event_wait(&worker_done);
  if (fight_count - fight_start != c.fight_frames) return SCENE_FAIL(3, fight_count - fight_start);
  return 0;
}
