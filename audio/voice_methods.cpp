// The voice processor's methods: voice records, lists, stream segments, page tables
// and notifications, as the game programs them through the method interface.
#include "audio/apu.h"
#include "audio/apu_guest.h"

namespace {

// Decodes each method write and applies it to register cells, voice records, host-side stream
// state or tables in guest memory. Some methods name their voice in the value, while the record
// methods act on the current voice selected by an earlier write; page and segment writes likewise
// use an index set beforehand. Voices to be rendered hang on singly linked lists, with heads in
// register cells and links in the records. Starting and releasing a voice happen under the state
// lock and wake waiting threads. ApuNotify and ApuVoiceOff also serve the envelope and sample
// code, which report finished voices and buffers through them.
constexpr uint32_t kHandleMask = 0xFFFF;
constexpr uint32_t kLinkMask = 0xFFFF;
constexpr uint32_t kPitchMask = 0xFFFF0000u;
constexpr uint32_t kAmpCounterMask = 0xFFFF;
constexpr uint32_t kPitchCounterMask = 0xFFFF0000u;
constexpr uint32_t kAmpStateMask = 0xFu << APU_STATE_AMP_ENV_SHIFT;
constexpr uint32_t kPitchStateMask = 0xFu << APU_STATE_PITCH_ENV_SHIFT;
constexpr uint32_t kTimeShift = 12;
constexpr uint32_t kCounterPerTime = 16;
constexpr uint32_t kEnvDelay = 1, kEnvAttack = 2, kEnvHold = 3, kEnvRelease = 6;
constexpr uint32_t kAntecedentListShift = 16;
constexpr uint32_t kPageMask = 0xFFFFF000u;
constexpr uint32_t kSegmentEntryBytes = 8;
constexpr uint32_t kPageEntryBytes = 8;
constexpr uint32_t kHeadroomMask = 7;
constexpr uint32_t kBinMask = 31;

bool ValidVoice(uint32_t voice) { return voice < APU_VOICE_COUNT; }

// The voice a link names, or APU_VOICE_NONE: 0xFFFF, a link to itself and a handle
// outside the 256 host-side voices all end a list.
uint32_t NextVoice(const ApuState* state, uint32_t voice) {
  const uint32_t next = ApuFieldLoad(state, voice, APU_V_LINK) & kLinkMask;
  return next == voice || !ValidVoice(next) ? APU_VOICE_NONE : next;
}

uint32_t ListHead(const ApuState* state, int list) {
  const uint32_t head = state->cells[APU_REG_LIST_HEAD[list]] & kLinkMask;
  return ValidVoice(head) ? head : APU_VOICE_NONE;
}

void SetLink(ApuState* state, uint32_t voice, uint32_t next) {
  ApuFieldReplace(state, voice, APU_V_LINK, kLinkMask, next);
}

// Removes the voice from the first list that holds it, by pointing the head cell or the previous
// record past it. The voice's own link is left as it was, so the caller must set it before reuse.
// A voice on no list changes nothing.
void Unlink(ApuState* state, uint32_t voice) {
  for (int list = 0; list < APU_LIST_COUNT; ++list) {
    uint32_t previous = APU_VOICE_NONE;
    uint32_t current = ListHead(state, list);
    // The walk is bounded by the voice count, so links that form a ring cannot hang it.
    for (int walked = 0; current != APU_VOICE_NONE && walked < APU_VOICE_COUNT; ++walked) {
      if (current == voice) {
        const uint32_t next = NextVoice(state, voice);
        if (previous == APU_VOICE_NONE) {
          state->cells[APU_REG_LIST_HEAD[list]] = next;
        } else {
          SetLink(state, previous, next);
        }
        return;
      }
      previous = current;
      current = NextVoice(state, current);
    }
  }
}

// An envelope's starting counter: the delay or hold time for those states.
uint32_t StartCounter(const ApuState* state, uint32_t voice, uint32_t env_state, uint32_t attack_word,
                      uint32_t decay_word, uint32_t counter_now) {
  // Times are 12-bit fields counted in units of 16 frames: a delay of 3 starts the counter at 48.
  // Attack counts upwards and so starts at 0; the other states keep the counter they had.
  if (env_state == kEnvDelay)
    return ((ApuFieldLoad(state, voice, attack_word) >> kTimeShift) & APU_FIELD_12) * kCounterPerTime;
  if (env_state == kEnvAttack) return 0;
  if (env_state == kEnvHold)
    return ((ApuFieldLoad(state, voice, decay_word) >> kTimeShift) & APU_FIELD_12) * kCounterPerTime;
  return counter_now;
}

// The value carries the voice handle in its low half and both starting envelope states at the bit
// positions of the state word. The antecedent cell says where to insert: list bits 1 to 3 choose a
// list head, while 0 means after the voice in its low half. So 0x00020000 puts the voice at the
// front of the second list, and 0x00000005 puts it after voice 5. The lock is not recursive, so
// the caller must not hold it.
void VoiceOn(ApuState* state, uint32_t value) {
  const uint32_t voice = value & kHandleMask;
  if (!ValidVoice(voice)) return;
  std::lock_guard<std::mutex> hold(state->lock);
  const uint32_t antecedent = state->cells[APU_REG_ANTECEDENT_VOICE];
  const uint32_t after = antecedent & kHandleMask;
  const uint32_t list = (antecedent >> kAntecedentListShift) & 3;
  // Tested before unlinking, so a refused request leaves the lists as they were.
  if (list == 0 && !ValidVoice(after)) return;
  // Must come before the head or link is read: a voice already at the front would otherwise be
  // linked to itself, which ends the list and loses the rest.
  Unlink(state, voice);
  if (list != 0) {
    const uint32_t head = APU_REG_LIST_HEAD[list - 1];
    SetLink(state, voice, state->cells[head] & kLinkMask);
    state->cells[head] = voice;
  } else {
    SetLink(state, voice, ApuFieldLoad(state, after, APU_V_LINK) & kLinkMask);
    SetLink(state, after, voice);
  }
  // Only the position bits are cleared, since the top byte of this word is the amplitude level.
  // The stream restarts at its first segment list, but lists already queued keep their counts.
  ApuFieldReplace(state, voice, APU_V_POSITION, APU_FIELD_24, 0);
  state->streams[voice].current = 0;
  state->streams[voice].consumed = 0;

  const uint32_t counters = ApuFieldLoad(state, voice, APU_V_ENVELOPE_COUNTERS);
  const uint32_t amp_state = value >> APU_STATE_AMP_ENV_SHIFT & 0xF;
  const uint32_t pitch_state = value >> APU_STATE_PITCH_ENV_SHIFT & 0xF;
  const uint32_t amp_counter =
      StartCounter(state, voice, amp_state, APU_V_AMP_ATTACK, APU_V_AMP_DECAY, counters & kAmpCounterMask);
  const uint32_t pitch_counter =
      StartCounter(state, voice, pitch_state, APU_V_PITCH_ATTACK, APU_V_PITCH_DECAY, counters >> 16);
  ApuFieldReplace(state, voice, APU_V_STATE, kAmpStateMask, amp_state << APU_STATE_AMP_ENV_SHIFT);
  ApuFieldReplace(state, voice, APU_V_ENVELOPE_COUNTERS, kAmpCounterMask, amp_counter);
  ApuFieldReplace(state, voice, APU_V_STATE, kPitchStateMask, pitch_state << APU_STATE_PITCH_ENV_SHIFT);
  ApuFieldReplace(state, voice, APU_V_ENVELOPE_COUNTERS, kPitchCounterMask, pitch_counter << 16);

  ApuVoiceState& v = state->voices[voice];
  v.band[0] = v.band[1] = v.low[0] = v.low[1] = 0.0f;
  // Set after the links, position and envelopes are in place, then waiting threads are woken.
  ApuFieldReplace(state, voice, APU_V_STATE, APU_STATE_ACTIVE, APU_STATE_ACTIVE);
  state->work.notify_all();
}

// Loads both counters with the full release time, for example 10 * 16 = 160, the same span the
// envelope step divides by, so the fade starts at the current level. The voice stays active until
// the amplitude envelope has run out and calls ApuVoiceOff.
void VoiceRelease(ApuState* state, uint32_t voice) {
  if (!ValidVoice(voice)) return;
  std::lock_guard<std::mutex> hold(state->lock);
  const uint32_t amp = (ApuFieldLoad(state, voice, APU_V_AMP_RELEASE) & APU_FIELD_12) * kCounterPerTime;
  const uint32_t pitch = (ApuFieldLoad(state, voice, APU_V_PITCH_RELEASE) & APU_FIELD_12) * kCounterPerTime;
  ApuFieldReplace(state, voice, APU_V_ENVELOPE_COUNTERS, kAmpCounterMask, amp);
  ApuFieldReplace(state, voice, APU_V_STATE, kAmpStateMask, kEnvRelease << APU_STATE_AMP_ENV_SHIFT);
  ApuFieldReplace(state, voice, APU_V_ENVELOPE_COUNTERS, kPitchCounterMask, pitch << 16);
  ApuFieldReplace(state, voice, APU_V_STATE, kPitchStateMask, kEnvRelease << APU_STATE_PITCH_ENV_SHIFT);
  state->work.notify_all();
}

// The low byte is the segment count and the rest the first table index: 0x1203 means 3 segments
// from entry 0x12. A count of 0 is an empty list, which the sample fetch answers with a
// notification or by ending the voice.
void SetSegmentList(ApuState* state, uint32_t voice, int list, uint32_t value) {
  if (!ValidVoice(voice)) return;
  state->streams[voice].first[list] = value >> 8;
  state->streams[voice].count[list] = static_cast<uint8_t>(value & 0xFF);
}

void IdleVoiceTrap(ApuState* state) {
  if (!(state->cells[APU_REG_FRONT_END_FORCE] & APU_FE_FORCE_IDLE_TRAP)) return;
  state->cells[APU_REG_FRONT_END_CONTROL] |= APU_FE_MODE_MASK | APU_FE_TRAP_REASON;
  __atomic_store_n(&state->notify_pending, 1, __ATOMIC_SEQ_CST);
}

// Record fields of the current voice set by the methods from 0x300.
struct RecordMethod {
  uint32_t method;
  uint32_t field;
  uint32_t mask;
  uint32_t shift;  // right shift of the value before it is placed
};
// The masks protect neighbours in shared words: pitch sits above the list link, and position and
// end sit below the envelope levels. A full mask here would break a list or make an envelope jump.
constexpr RecordMethod kRecordMethods[] = {
    {APU_M_HRTF_HANDLE, APU_V_HRTF_HANDLE, 0xFFFF, 0},
    {APU_M_ATTENUATION_A, APU_V_ATTENUATION_A, ~0u, 0},
    {APU_M_ATTENUATION_B, APU_V_ATTENUATION_B, ~0u, 0},
    {APU_M_ATTENUATION_C, APU_V_ATTENUATION_C, ~0u, 0},
    {APU_M_RELEASE_RATE, APU_V_AMP_RELEASE, ~0u, 0},
    {APU_M_FILTER_0, APU_V_FILTER, ~0u, 0},
    {APU_M_FILTER_1, APU_V_FILTER + 4, ~0u, 0},
    {APU_M_PITCH, APU_V_LINK, kPitchMask, 0},
    {APU_M_BUFFER_BASE, APU_V_BUFFER_BASE, APU_FIELD_24, 0},
    {APU_M_LOOP_START, APU_V_LOOP_START, APU_FIELD_24, 0},
    {APU_M_POSITION, APU_V_POSITION, APU_FIELD_24, 0},
    {APU_M_END, APU_V_END, APU_FIELD_24, 0},
};

// Methods 0x300-0x3DC on the current voice; false when the method is none of them.
bool CurrentVoiceMethod(ApuState* state, uint32_t method, uint32_t value) {
  const uint32_t voice = state->cells[APU_REG_CURRENT_VOICE] & kHandleMask;
  // The distance from the first method is the byte offset in the record, and the whole word is
  // replaced. With an invalid current voice the write is dropped, but the method still counts as
  // handled.
  if (method >= APU_M_RECORD_FIRST && method <= APU_M_RECORD_LAST && method % 4 == 0) {
    if (ValidVoice(voice)) ApuFieldReplace(state, voice, method - APU_M_RECORD_FIRST, ~0u, value);
    return true;
  }
  if (method == APU_M_LIST_A || method == APU_M_LIST_B) {
    SetSegmentList(state, voice, method == APU_M_LIST_A ? 0 : 1, value);
    return true;
  }
  for (const RecordMethod& m : kRecordMethods) {
    if (m.method != method) continue;
    if (ValidVoice(voice)) ApuFieldReplace(state, voice, m.field, m.mask, value >> m.shift);
    return true;
  }
  return false;
}

}  // namespace

// Each voice has four slots, and callers use the third and fourth for its two buffers or segment
// lists: voice 5 with list 1 gives 5 * 4 + 2 + 1 = 23. The bytes in guest memory are written
// before the status bit and the pending flag, so whoever sees the flag finds them set.
void ApuNotify(ApuState* state, uint32_t slot) {
  const uint32_t address = state->cells[APU_REG_NOTIFIER_BASE] + slot * APU_NOTIFY_SLOT_BYTES + APU_NOTIFY_DONE_BYTES;
  for (uint32_t i = 0; i < 2; ++i) {
    if (ApuGuestFits(address + i, 1)) *ApuGuestPointer(state, address + i) = 1;
  }
  __atomic_fetch_or(&state->cells[APU_REG_INTERRUPT_STATUS], APU_STATUS_NOTIFY, __ATOMIC_SEQ_CST);
  __atomic_store_n(&state->notify_pending, 1, __ATOMIC_SEQ_CST);
}

// The voice must be below the voice count, as nothing is checked here. It stays on its list; only
// the active bit goes. Each call notifies, even for a voice that is already off.
void ApuVoiceOff(ApuState* state, uint32_t voice) {
  ApuFieldReplace(state, voice, APU_V_STATE, APU_STATE_ACTIVE, 0);
  const bool stream = ApuFieldLoad(state, voice, APU_V_FORMAT) & APU_FMT_STREAM;
  ApuNotify(state, voice * 4 + 2 + (stream ? state->streams[voice].current : 0));
}

void xbox_ApuHandlePioMethod(ApuState* state, uint32_t method, uint32_t value) {
  // While trapped, the cells keep the method and parameter recorded before the trap; the method
  // itself is still carried out.
  if (ApuFrontEndMode(state) != APU_FE_MODE_TRAPPED) {
    state->cells[APU_REG_LAST_METHOD] = method;
    state->cells[APU_REG_LAST_PARAMETER] = value;
  }
  const uint32_t voice = value & kHandleMask;
  switch (method) {
    case APU_M_ANTECEDENT:
      state->cells[APU_REG_ANTECEDENT_VOICE] = value;
      return;
    case APU_M_VOICE_ON:
      VoiceOn(state, value);
      return;
    case APU_M_VOICE_OFF:
      if (ValidVoice(voice)) ApuVoiceOff(state, voice);
      return;
    case APU_M_VOICE_RELEASE:
      VoiceRelease(state, voice);
      return;
    case APU_M_VOICE_PAUSE:
      // The pause bit is taken from the value, so this one method both pauses and resumes.
      if (ValidVoice(voice)) ApuFieldReplace(state, voice, APU_V_STATE, APU_STATE_PAUSED, value);
      return;
    case APU_M_FILTER_ENTRY:
      state->filter_entry = static_cast<uint16_t>(value);
      return;
    case APU_M_SEGMENT_INDEX:
      state->segment_index = value;
      return;
    case APU_M_HRTF_HEADROOM:
      state->hrtf_headroom = static_cast<uint8_t>(value & kHeadroomMask);
      return;
    case APU_M_HRTF_SUBMIXES:
      for (int i = 0; i < 4; ++i) state->hrtf_bins[i] = static_cast<uint8_t>(value >> (8 * i) & kBinMask);
      return;
    case APU_M_CURRENT_VOICE:
      state->cells[APU_REG_CURRENT_VOICE] = value;
      return;
    case APU_M_WAKE: {
      // With the lock held, the wake-up cannot fall between a waiter's test under that lock and
      // its wait.
      std::lock_guard<std::mutex> hold(state->lock);
      state->work.notify_all();
      return;
    }
    case APU_M_INPUT_PAGE_INDEX:
      state->input_page_index = value;
      return;
    case APU_M_INPUT_PAGE:
      // The low 12 bits must be zero because the sample fetch adds the offset within the page to
      // this word. The index does not advance by itself.
      ApuGuestStore32(state, state->cells[APU_REG_PAGE_TABLE_BASE] + state->input_page_index * kPageEntryBytes,
                      value & kPageMask);
      return;
    case APU_M_OUTPUT_PAGE_INDEX:
      state->output_page_index = value;
      return;
    case APU_M_OUTPUT_PAGE:
      ApuGuestStore32(state, state->cells[APU_REG_PAGE_TABLE_BASE] + state->output_page_index * kPageEntryBytes,
                      value & kPageMask);
      return;
    case APU_M_IDLE_VOICE_TRAP:
      IdleVoiceTrap(state);
      return;
    default:
      break;
  }
  if (method >= APU_M_SUBMIX_HEADROOM && method <= APU_M_SUBMIX_HEADROOM_END) {
    state->submix_headroom[(method - APU_M_SUBMIX_HEADROOM) / 4] = static_cast<uint8_t>(value & kHeadroomMask);
    return;
  }
  if (method >= APU_M_SEGMENT_WORDS && method <= APU_M_SEGMENT_WORDS_END) {
    // The method's offset picks the word within the 8-byte entry: 0 is the data address, 4 the
    // word with container type and length.
    ApuGuestStore32(state,
                    state->cells[APU_REG_SEGMENT_TABLE_BASE] + state->segment_index * kSegmentEntryBytes +
                        (method - APU_M_SEGMENT_WORDS),
                    value);
    return;
  }
  // A method unknown here too has no further effect.
  CurrentVoiceMethod(state, method, value);
}
