// The audio processor through its register window at constant addresses: one voice
// (64, mono 16-bit PCM, 4,800 frames through a page table) played to its end, its
// notification raising the interrupt that the busy wait delivers to the game's routine.
#include "scene.h"

#define APU_WINDOW 0xFE800000u
#define APU_METHODS 0xFE820000u

enum {
  kVoice = 64,
  kFrames = 4800,
  kVoiceBytes = 128,
  kNotifySlot = kVoice * 4 + 2,
  kSlotBytes = 16,
  kPages = (kFrames * 2 + 4095) / 4096,
  // Bounds of the wait for the voice's end, in ticks of the guest's clock: the voice's
  // own progress keeps it going (a loaded machine runs the audio thread slowly), a
  // position that stands still this long ends it, and so does the whole cap.
  kStallTicks = 10000,
  kWaitTicks = 60000,
  kPositionMask = 0xFFFFFF,
  kVoicePosition = 0x58,
  kFramesAfter = 10,
  kFrameMs = 17,
};

static uint8_t voices[256 * kVoiceBytes] __attribute__((aligned(128)));
static uint8_t notifier[(kNotifySlot + 2) * kSlotBytes] __attribute__((aligned(16)));
static uint32_t page_table[kPages * 2] __attribute__((aligned(8)));
static int16_t samples[kPages * 2048] __attribute__((aligned(4096)));
static uint32_t memory_word;
static uint8_t wait_object[32] __attribute__((aligned(4)));  // the busy wait's object: status word at +18

void audio_busy_wait(void* object);  // calls guest 0x36A38C with the object in ECX
void audio_init_interrupt(void* object, uint32_t routine, uint32_t context);
uint32_t sub_0034AF80(void);          // the game's present

static uint32_t ticks(void) { return *(const volatile uint32_t*)kt_KeTickCount; }

// One access through a pointer the compiler cannot fold: neighbouring constant
// addresses would otherwise share one base and reach memory as base + index + offset,
// a form the fault decoders are not given.
__attribute__((noipa)) static void put(volatile uint32_t* word, uint32_t value) { *word = value; }
__attribute__((noipa)) static uint32_t get(const volatile uint32_t* word) { return *word; }
static void apu_write(uint32_t offset, uint32_t value) { put((volatile uint32_t*)(APU_WINDOW + offset), value); }
static uint32_t apu_read(uint32_t offset) { return get((const volatile uint32_t*)(APU_WINDOW + offset)); }

static void voice_field(uint32_t offset, uint32_t value) {
  put((volatile uint32_t*)(voices + kVoice * kVoiceBytes + offset), value);
}

// One game frame: present, then the busy wait that delivers a pending interrupt.
static void frame(void) {
  sub_0034AF80();
  *(volatile uint16_t*)(wait_object + 18) = 0x8001;
  audio_busy_wait(wait_object);
  KCALL(NtYieldExecution, uint32_t, void)();
}

static uint32_t voice_position(void) {
  return get((const volatile uint32_t*)(voices + kVoice * kVoiceBytes + kVoicePosition)) & kPositionMask;
}

static int notified(void) {
  const volatile uint8_t* slot = notifier + kNotifySlot * kSlotBytes;
  return slot[14] == 1 && slot[15] == 1;
}

uint32_t scene_audio(void) {
  static uint8_t interrupt_object[64];
  audio_init_interrupt(interrupt_object, 0x00363360u, 0x5EEDu);
  const uint32_t interrupts_before = hooked_state[kAudioInterrupts];

  for (uint32_t i = 0; i < kFrames; ++i) samples[i] = (int16_t)(1000 + 6 * i);
  for (uint32_t p = 0; p < kPages; ++p) put(&page_table[2 * p], (uint32_t)samples + 4096 * p);
  voice_field(0x00, 0 | 1 << 5);                      // outputs 0 and 1 to bins 0 and 1
  voice_field(0x04, 1u << 28 | 1u << 30);             // signed 16-bit in 2-byte containers, mono
  voice_field(0x5C, kFrames - 1);
  voice_field(0x60, 0x000F000Fu);                     // outputs 0, 1 at attenuation 0, the rest 0xFFF
  voice_field(0x64, 0xFFFFFFFFu);
  voice_field(0x68, 0xFFFFFFFFu);
  voice_field(0x7C, 0xFFFF);                          // pitch 0, no next voice

  apu_write(0x202C, (uint32_t)voices);
  apu_write(0x2030, (uint32_t)page_table);
  apu_write(0x115C, (uint32_t)notifier);
  apu_write(0x2054, 0xFFFF);
  apu_write(0x2060, 0xFFFF);
  apu_write(0x206C, 0xFFFF);
  apu_write(0x1004, 0x61);  // master enable, notifications
  apu_write(0x1118, 1u << 16);  // head of the 2D list
  put((volatile uint32_t*)(APU_METHODS + 0x124), kVoice);  // voice on, envelopes off
  apu_write(0x2000, 0x18);  // voices run from the next frame

  const uint32_t clock_before = apu_read(0x200C);
  apu_write(0x1324, 0xF8000000u | (uint32_t)&memory_word);
  apu_write(0x1334, 0xC0FFEE11u);
  if (memory_word != 0xC0FFEE11u) return SCENE_FAIL(1, memory_word);

  const uint32_t start = ticks();
  uint32_t position = voice_position(), moved = start;
  while (!(notified() && hooked_state[kAudioInterrupts] != interrupts_before)) {
    const uint32_t now = ticks(), p = voice_position();
    if (p != position) {
      position = p;
      moved = now;
    } else if (now - moved >= kStallTicks) {
      break;
    }
    if (now - start >= kWaitTicks) break;
    frame();
  }
  // The frames the capture's last batch needs.
  for (uint32_t f = 0; f < kFramesAfter; ++f) {
    const uint32_t due = ticks() + kFrameMs;
    while ((int32_t)(ticks() - due) < 0) KCALL(NtYieldExecution, uint32_t, void)();
    frame();
  }
  if (!notified()) return SCENE_FAIL(2, notifier[kNotifySlot * kSlotBytes + 14]);
  if (hooked_state[kAudioInterrupts] == interrupts_before) return SCENE_FAIL(3, apu_read(0x1000));
  const uint32_t clock_after = apu_read(0x200C);
  if (clock_after == clock_before) return SCENE_FAIL(4, clock_after);
  return 0;
}
