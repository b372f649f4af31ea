// Start-up of the audio processor, the frame step, the audio thread with its pacing
// and parking, the lockstep stepping of online play, and the audio clock.
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "audio/apu.h"

// Steps audio frames from two drivers: the audio thread, paced against the host counter, and the
// lockstep calls, which run frames on their caller's thread. This flag chooses between them; while
// it is set the thread only waits in short slices. Both hold the state's lock while they step and
// both end in FrameStep. The lockstep clock is computed from the frames counted, and ending
// lockstep raises the host clock's offset where needed so that time does not step back.
uint32_t g_apu_lockstep = 0;

namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t k100nsPerSecond = 10000000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr auto kLockstepWait = std::chrono::milliseconds(5);

uint64_t SteadyCounter(void) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
void SteadySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void NoTimerPeriod(void) {}

// Process-wide lockstep state; the flag is written only under the state's lock.
struct Lockstep {
  uint64_t clock_base;
  uint64_t frames;
  int32_t early_steps;
  uint64_t clock_offset;
};
Lockstep g_lockstep;

uint64_t ScaleExact(uint64_t counter, uint64_t frequency, uint64_t per_second) {
  if (frequency == 0) return 0;
  // The product needs 128 bits: a nanosecond counter scaled to 100 ns units would overflow 64 bits
  // after about 31 minutes.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(counter) * per_second / frequency);
}

int64_t NowMicroseconds(void) {
  return static_cast<int64_t>(ApuCounterToMicroseconds(g_apu_host.counter(), g_apu_host.frequency));
}

bool LockstepOn(void) { return __atomic_load_n(&g_apu_lockstep, __ATOMIC_SEQ_CST) != 0; }

// The lock is held by the caller; the waits release it as condition waits do.
void WaitWork(ApuState* s, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held(s->lock, std::adopt_lock);
  s->work.wait_for(held, limit);
  // Gives up ownership without unlocking, so the caller still holds the mutex it came in with.
  held.release();
}
void WaitWorkForever(ApuState* s) {
  std::unique_lock<std::mutex> held(s->lock, std::adopt_lock);
  s->work.wait(held);
  held.release();
}

void FrameStep(ApuState* s) {
  // With voices off or the front end halted, the output stage and frame counter still advance,
  // which keeps the batch rhythm.
  if ((s->cells[APU_REG_SETUP_ENGINE_CONTROL] & APU_SE_PROCESSING) && ApuFrontEndMode(s) != APU_FE_MODE_HALTED) {
    ApuVoiceFrame(s);
  }
  xbox_ApuOutputStage(s);
  ++s->frame_counter;
  // Taking the flag by exchange folds all notifications of a frame into one status update; one
  // that arrives later stays set for the next frame.
  if (__atomic_exchange_n(&s->notify_pending, 0, __ATOMIC_SEQ_CST)) ApuStatusUpdate(s);
}

}  // namespace

ApuHostServices g_apu_host = {SteadyCounter, 1000000000ull, SteadySleep, NoTimerPeriod};

uint64_t ApuCounterToMicroseconds(uint64_t counter, uint64_t frequency) {
  return ScaleExact(counter, frequency, kMicrosecondsPerSecond);
}
uint64_t ApuCounterTo100ns(uint64_t counter, uint64_t frequency) {
  return ScaleExact(counter, frequency, k100nsPerSecond);
}

uint64_t xbox_ApuSampleClock(void) {
  return ApuCounterTo100ns(g_apu_host.counter(), g_apu_host.frequency) + g_lockstep.clock_offset;
}

ApuState* ApuInitialize(uint64_t guest_base, void (*start_output)(void)) {
  auto* s = new (std::nothrow) ApuState();
  if (!s) return nullptr;
  s->guest_base = guest_base;
  s->idle = 1;
  s->parked = 0;
  std::unique_lock<std::mutex> held(s->lock);
  if (start_output) start_output();
  // Without a thread the state is still returned, marked parked, and frames run only when a caller
  // steps them.
  if (std::getenv("QRVNE_NOAPUTHREAD") || pthread_create(&s->thread, nullptr, xbox_ApuThread, s) != 0) {
    s->parked = 1;
    return s;
  }
  s->has_thread = 1;
  s->work.notify_all();
  // The new thread blocks on the lock until this wait releases it, then finds idle set and parks.
  s->parked_condition.wait(held, [s] { return s->parked == 1; });
  return s;
}

void xbox_ApuRunFrame(ApuState* s) { FrameStep(s); }

void xbox_ApuRunFrames(ApuState* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Counted even while idle, so the lockstep clock advances whether or not a frame is rendered.
    ++g_lockstep.frames;
    if (__atomic_load_n(&s->idle, __ATOMIC_SEQ_CST)) continue;
    FrameStep(s);
  }
}

int64_t ApuPacingStart(int64_t due_us, int64_t now_us) {
  // A backlog of up to 150 ms keeps its due time and is caught up without waiting; a longer one is
  // dropped by restarting from now.
  return due_us == 0 || now_us - due_us > APU_PACING_CATCH_UP_US ? now_us : due_us;
}

// Rounds toward zero, so 5333 µs waits 5 ms; the rest is not lost, as the due time advances by the
// full batch length.
int64_t ApuPacingWaitMs(int64_t due_us, int64_t now_us) { return (due_us - now_us) / kMicrosecondsPerMillisecond; }

void* xbox_ApuThread(void* argument) {
  auto* s = static_cast<ApuState*>(argument);
  // Held for the whole loop; other threads get in only while a wait releases it.
  s->lock.lock();
  for (;;) {
    if (LockstepOn()) {
      WaitWork(s, kLockstepWait);
      continue;
    }
    if (__atomic_load_n(&s->idle, __ATOMIC_SEQ_CST)) {
      s->parked = 1;
      s->parked_condition.notify_all();
      // Any wake-up returns to the top, where idle is tested again, so a stray one just parks the
      // thread anew.
      WaitWorkForever(s);
      s->parked = 0;
      continue;
    }
    // Only the first of every eight frames is paced; the other seven follow at once.
    if (s->frame_counter % APU_FRAMES_PER_BATCH == 0) {
      int64_t now = NowMicroseconds();
      if (!s->timer_period_set) {
        g_apu_host.timer_period();
        s->timer_period_set = 1;
      }
      s->due_us = ApuPacingStart(s->due_us, now);
      for (int64_t ms = ApuPacingWaitMs(s->due_us, now); ms >= 1 && !__atomic_load_n(&s->idle, __ATOMIC_SEQ_CST);
           ms = ApuPacingWaitMs(s->due_us, now)) {
        WaitWork(s, std::chrono::milliseconds(ms));
        now = NowMicroseconds();
      }
      s->due_us += APU_PACING_BATCH_US;
    }
    // Lockstep may have begun while a wait had released the lock, so the flag is tested again
    // before stepping.
    if (!LockstepOn()) FrameStep(s);
  }
  return nullptr;
}

void xbox_ApuLockstepBegin(uint64_t clock_base) {
  ApuState* s = g_apu_state;
  if (!s) return;
  std::lock_guard<std::mutex> held(s->lock);
  g_lockstep.clock_base = clock_base;
  g_lockstep.frames = 0;
  __atomic_store_n(&g_apu_lockstep, 1u, __ATOMIC_SEQ_CST);
  g_lockstep.early_steps = 0;
}

void xbox_ApuLockstepFrame(void) {
  ApuState* s = g_apu_state;
  if (!s || !LockstepOn()) return;
  // Frames stepped early count against this call's 25: after 10 early steps it runs 15, after 30
  // it runs none and carries 5 over.
  const int32_t early = g_lockstep.early_steps;
  if (early >= static_cast<int32_t>(APU_LOCKSTEP_FRAMES)) {
    g_lockstep.early_steps = early - static_cast<int32_t>(APU_LOCKSTEP_FRAMES);
    return;
  }
  g_lockstep.early_steps = 0;
  std::lock_guard<std::mutex> held(s->lock);
  xbox_ApuRunFrames(s, APU_LOCKSTEP_FRAMES - static_cast<uint32_t>(early));
}

void xbox_ApuLockstepStep(void) {
  ApuState* s = g_apu_state;
  if (!s || !LockstepOn()) return;
  {
    std::lock_guard<std::mutex> held(s->lock);
    xbox_ApuRunFrames(s, 1);
  }
  ++g_lockstep.early_steps;
}

uint64_t xbox_ApuLockstepFrameCount(void) { return __atomic_load_n(&g_lockstep.frames, __ATOMIC_RELAXED); }

uint64_t ApuLockstepClock(void) {
  const uint64_t frames = xbox_ApuLockstepFrameCount();
  // Whole groups of three are scaled first, so only the last step rounds: 4 frames give 20000 +
  // 6666 = 26666 units.
  return g_lockstep.clock_base + frames / 3 * APU_CLOCK_UNITS_PER_3_FRAMES +
         frames % 3 * APU_CLOCK_UNITS_PER_3_FRAMES / 3;
}

void xbox_ApuLockstepEnd(void) {
  ApuState* s = g_apu_state;
  if (!s) return;
  std::lock_guard<std::mutex> held(s->lock);
  const uint64_t lockstep_clock = ApuLockstepClock();
  const uint64_t real_clock = xbox_ApuSampleClock();
  // The real clock already includes earlier offsets, so only the remaining gap is added; if it is
  // ahead, nothing changes.
  if (lockstep_clock > real_clock) g_lockstep.clock_offset += lockstep_clock - real_clock;
  __atomic_store_n(&g_apu_lockstep, 0u, __ATOMIC_SEQ_CST);
  // An unset due time makes the thread pace from now instead of from a time before lockstep.
  s->due_us = 0;
  s->work.notify_all();
}

int32_t ApuLockstepEarlySteps(void) { return g_lockstep.early_steps; }
uint64_t ApuLockstepClockOffset(void) { return g_lockstep.clock_offset; }
void ApuLockstepReset(void) {
  g_lockstep = Lockstep{};
  __atomic_store_n(&g_apu_lockstep, 0u, __ATOMIC_SEQ_CST);
}
