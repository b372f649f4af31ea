// The frame step, the pacing of the audio thread, lockstep stepping and the audio
// clock, and the output stage on a fake device.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

using Lockstep = AudioTest;

// Each game frame is owed 25 audio frames. The frame call runs only what earlier steps have not
// covered, and steps beyond 25 count toward the next game frame instead of being lost.
TEST_F(Lockstep, EarlyStepsCarryIntoTheNextGameFrame) {
  state->idle = 0;
  xbox_ApuLockstepBegin(1000);
  struct Turn {
    int steps;
    uint64_t frames_after_frame;  // total frames after the game frame's call
    int32_t early_after;
  };
  // Traced: 3 steps leave 22 for the call, total 25. 30 steps make 55 with nothing left to run, so
  // 5 are early. The next call runs only 20, total 75, and a plain one 25, total 100. 25 steps fit
  // exactly, total 125, and 26 leave 1 early at 151.
  const Turn turns[] = {{3, 25, 0}, {30, 55, 5}, {0, 75, 0}, {0, 100, 0}, {25, 125, 0}, {26, 151, 1}};
  for (const Turn& t : turns) {
    for (int i = 0; i < t.steps; ++i) xbox_ApuLockstepStep();
    xbox_ApuLockstepFrame();
    EXPECT_EQ(xbox_ApuLockstepFrameCount(), t.frames_after_frame) << t.steps;
    EXPECT_EQ(ApuLockstepEarlySteps(), t.early_after) << t.steps;
  }
  // With idle at 0 every counted frame also ran, so the processor's own counter agrees with the
  // lockstep count.
  EXPECT_EQ(state->frame_counter, 151u);
  xbox_ApuLockstepEnd();
  EXPECT_EQ(g_apu_lockstep, 0u);
  // Outside lockstep neither call runs a frame.
  xbox_ApuLockstepStep();
  xbox_ApuLockstepFrame();
  EXPECT_EQ(state->frame_counter, 151u);
}

// The lockstep count must advance by 25 even when the processor is idle, because the count stands
// for elapsed time. Only `frame_counter` tells whether a frame really ran.
TEST_F(Lockstep, IdleFramesCountButDoNotRun) {
  state->idle = 1;
  xbox_ApuLockstepBegin(0);
  xbox_ApuLockstepFrame();
  EXPECT_EQ(xbox_ApuLockstepFrameCount(), 25u);
  EXPECT_EQ(state->frame_counter, 0u);
  xbox_ApuLockstepEnd();
}

// One frame is 32 samples at 48 kHz, or 6,666 2/3 units of 100 ns. The clock is therefore derived
// from the frame total, not by adding a rounded step, which would lose 2 units every three frames.
TEST_F(Lockstep, TheClockAdvances20000UnitsEveryThreeFrames) {
  state->idle = 0;
  xbox_ApuLockstepBegin(500);
  uint64_t last = xbox_ApuReadRegister(state, APU_REG_AUDIO_CLOCK);
  EXPECT_EQ(last, 500u);
  for (int n = 1; n <= 9; ++n) {
    xbox_ApuLockstepStep();
    const uint64_t now = xbox_ApuReadRegister(state, APU_REG_AUDIO_CLOCK);
    // The division truncates the total: from 500 the clock reads 7166, 13833, then 20500, so the
    // steps are 6666, 6667 and 6667.
    EXPECT_EQ(now, 500u + static_cast<uint64_t>(n) * 20000 / 3);
    EXPECT_TRUE(now - last == 6666 || now - last == 6667);
    last = now;
  }
  xbox_ApuLockstepEnd();
}

TEST_F(Lockstep, EndingAheadOfTheRealClockMovesTheOffsetForward) {
  state->idle = 0;
  // Real clock: 1 s = 10,000,000 units. The lockstep clock starts 2 ms ahead.
  g_fake_now_us = 1000000;
  // No step runs between begin and end, so the whole 20,000-unit lead must turn into the offset.
  // Otherwise the sample clock would jump back when lockstep ends.
  xbox_ApuLockstepBegin(10000000 + 20000);
  xbox_ApuLockstepEnd();
  EXPECT_EQ(ApuLockstepClockOffset(), 20000u);
  EXPECT_EQ(xbox_ApuSampleClock(), 10020000u);
  // Zero is the due time that `ApuPacingStart` treats as unset, which makes pacing begin at the
  // present.
  EXPECT_EQ(state->due_us, 0);
  // Behind the real clock: the offset stays.
  xbox_ApuLockstepBegin(5);
  xbox_ApuLockstepEnd();
  EXPECT_EQ(ApuLockstepClockOffset(), 20000u);
}

// Begin must leave the lockstep flag clear when there is no state, and the later calls must cope
// with the null pointer.
TEST_F(Lockstep, WithoutAStateTheCallsDoNothing) {
  g_apu_state = nullptr;
  xbox_ApuLockstepBegin(7);
  EXPECT_EQ(g_apu_lockstep, 0u);
  xbox_ApuLockstepFrame();
  xbox_ApuLockstepStep();
  xbox_ApuLockstepEnd();
  EXPECT_EQ(xbox_ApuLockstepFrameCount(), 0u);
}

// Both functions take the due time first and the present second, in microseconds. The wait comes
// back in whole milliseconds, truncated toward zero: 500 µs gives 0, and a due time 2,000 µs past
// gives -2.
TEST(AudioPacing, ResumesAtThePresentAfterFallingBehind) {
  EXPECT_EQ(ApuPacingStart(0, 5000), 5000);           // unset
  EXPECT_EQ(ApuPacingStart(100000, 200000), 100000);  // 100 ms behind: catches up
  EXPECT_EQ(ApuPacingStart(100000, 250001), 250001);  // more than 150 ms: from now
  EXPECT_EQ(ApuPacingWaitMs(10000, 4000), 6);
  EXPECT_EQ(ApuPacingWaitMs(10000, 9500), 0);
  EXPECT_EQ(ApuPacingWaitMs(10000, 12000), -2);
}

TEST_F(Lockstep, AFrameProcessesVoicesOnlyWhenTheEnginesAllowIt) {
  state->idle = 0;
  struct Case {
    uint32_t setup, front_end;
    bool processes;
  };
  // Either 0x08 or 0x10 alone in the setup register is enough to process voices. In the front-end
  // register 0x80 blocks them even with both set, while 0x60 does not.
  const Case cases[] = {{0, 0, false}, {0x08, 0, true}, {0x10, 0, true}, {0x18, 0x80, false}, {0x18, 0x60, true}};
  for (const Case& k : cases) {
    state->cells[APU_REG_SETUP_ENGINE_CONTROL] = k.setup;
    state->cells[APU_REG_FRONT_END_CONTROL] = k.front_end;
    // A marker that is no voice in this list: processing replaces it with voice 1, so a value
    // other than 1 afterwards shows that the list was not walked. The frame is counted in both
    // cases.
    state->cells[APU_REG_LIST_CURRENT[0]] = 0xDEAD;
    state->cells[APU_REG_LIST_HEAD[0]] = 1;
    SetField(1, APU_V_LINK, APU_VOICE_NONE);
    const uint32_t before = state->frame_counter;
    xbox_ApuRunFrame(state);
    EXPECT_EQ(state->frame_counter, before + 1);
    EXPECT_EQ(state->cells[APU_REG_LIST_CURRENT[0]] == 1u, k.processes) << std::hex << k.setup << " " << k.front_end;
  }
}

// ---- The output stage --------------------------------------------------------------

struct FakeDevice {
  int queued = 0;
  std::vector<std::vector<int16_t>> submitted;
  bool busy[AUDIO_WAVE_HEADERS] = {};
  // At -1 the `busy` flags alone decide. Otherwise every header reads as free once the fake sleep
  // count reaches this number.
  int busy_until_sleeps = -1;  // headers stay busy until this many sleeps
  std::vector<std::pair<int, std::vector<int16_t>>> written;
};
// The device callbacks take no context argument, so they reach the current test's device through
// this pointer.
FakeDevice* g_device = nullptr;

int Queued(void) { return g_device->queued; }
void Submit(const int16_t* frames, uint32_t count) {
  // Copies the samples, since the output buffer is zeroed after each batch. `count` is in stereo
  // frames, hence twice as many values.
  g_device->submitted.emplace_back(frames, frames + 2 * count);
  ++g_device->queued;
}
bool HeaderBusy(int header) {
  if (g_device->busy_until_sleeps >= 0 && static_cast<int>(g_fake_sleeps) >= g_device->busy_until_sleeps) return false;
  return g_device->busy[header];
}
void WriteHeader(int header, const int16_t* frames, uint32_t count) {
  g_device->written.emplace_back(header, std::vector<int16_t>(frames, frames + 2 * count));
  // Nothing here clears the flag again, so a header written once stays busy unless
  // `busy_until_sleeps` frees it.
  g_device->busy[header] = true;
}
const AudioDeviceOps kFake = {Queued, Submit, HeaderBusy, WriteHeader};

class OutputStage : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    g_device = &device;
  }
  void TearDown() override {
    // Detach first: the output stage must not call into the fake once `g_device` is null.
    AudioOutAttach(AUDIO_OUT_NONE, nullptr);
    unsetenv("QRVNE_WAVCAP");
    g_device = nullptr;
    AudioTest::TearDown();
  }
  // Eight frames that fill the output buffer with frame numbers from `first`.
  void Batch(int first) {
    for (int f = 0; f < APU_FRAMES_PER_BATCH; ++f) {
      for (int i = 0; i < APU_FRAME_SAMPLES; ++i) {
        state->output[f * APU_FRAME_SAMPLES + i][0] = static_cast<int16_t>(first + f * APU_FRAME_SAMPLES + i);
        // The right channel is the negated left, so swapped or duplicated channels show up.
        state->output[f * APU_FRAME_SAMPLES + i][1] = static_cast<int16_t>(-(first + f * APU_FRAME_SAMPLES + i));
      }
    }
    for (int f = 0; f < APU_FRAMES_PER_BATCH; ++f) xbox_ApuRunFrame(state);
  }
  FakeDevice device;
};

TEST_F(OutputStage, XAudio2GetsBatchesOf1024InMixOrder) {
  AudioOutAttach(AUDIO_OUT_XAUDIO2, &kFake);
  state->lock.lock();
  // Eight batches of 256 frames make 2,048, exactly two device buffers.
  for (int b = 0; b < 8; ++b) Batch(b * 256);
  state->lock.unlock();
  ASSERT_EQ(device.submitted.size(), 2u);
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(device.submitted[n][2 * i], static_cast<int16_t>(n * 1024 + i));
      ASSERT_EQ(device.submitted[n][2 * i + 1], static_cast<int16_t>(-(n * 1024 + i)));
    }
  }
  for (auto& f : state->output) EXPECT_EQ(f[0], 0);  // zeroed after each batch
  EXPECT_EQ(AudioOutQueuedBuffers(), 2);
  EXPECT_EQ(AudioOutBatchFrames(), 1024u);
}

TEST_F(OutputStage, AFullQueueWaits200MsThenDropsTheBatch) {
  AudioOutAttach(AUDIO_OUT_XAUDIO2, &kFake);
  // Six queued buffers count as full. The four batches below make up one 1,024-frame buffer, so
  // there is a single wait and a single drop.
  device.queued = 6;
  state->lock.lock();
  for (int b = 0; b < 4; ++b) Batch(0);
  state->lock.unlock();
  EXPECT_EQ(g_fake_sleeps, 200u);
  EXPECT_TRUE(device.submitted.empty());
  static int16_t batch[1024][2];
  EXPECT_FALSE(AudioOutSubmit(batch[0], 1024));
  device.queued = 5;
  // The array holds only 1,024 frames, so the request for 4,096 must be clamped before anything is
  // read. The fake then receives 2,048 values, two per frame.
  EXPECT_TRUE(AudioOutSubmit(batch[0], 4096));  // at most one batch
  EXPECT_EQ(device.submitted.back().size(), 2048u);
}

TEST_F(OutputStage, TheCaptureStopsAtExactly24960000Bytes) {
  // The plain and the sanitized suites run at once: each process writes its own file.
  const std::string path = testing::TempDir() + "audio_capture_" + std::to_string(getpid()) + ".raw";
  setenv("QRVNE_WAVCAP", path.c_str(), 1);
  AudioOutAttach(AUDIO_OUT_XAUDIO2, &kFake);
  int16_t frames[1024][2];
  for (int i = 0; i < 1024; ++i) frames[i][0] = frames[i][1] = static_cast<int16_t>(i);
  ASSERT_TRUE(AudioOutSubmit(frames[0], 1024));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // The bytes must be in the file while the capture is still open: 1,024 frames of 4 bytes each.
  EXPECT_EQ(std::ftell(f), 4096);
  std::fclose(f);
  while (AudioOutCapturedFrames() < AUDIO_CAPTURE_FRAMES) {
    // The fake queue never drains by itself, so without this reset the submissions would soon be
    // refused as full.
    device.queued = 0;
    ASSERT_TRUE(AudioOutSubmit(frames[0], 1024));
  }
  device.queued = 0;
  // Past the limit a submission still succeeds but adds nothing to the file. The limit is
  // 6,240,000 frames, not a multiple of 1,024: after 6,093 whole buffers only 768 frames of the
  // next one are kept.
  ASSERT_TRUE(AudioOutSubmit(frames[0], 1024));
  AudioOutAttach(AUDIO_OUT_NONE, nullptr);  // closes the file
  f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 24960000);
  std::fclose(f);
  std::remove(path.c_str());
}

TEST_F(OutputStage, WaveOutHeadersAreWrittenFullAndInTurn) {
  AudioOutAttach(AUDIO_OUT_WAVEOUT, &kFake);
  state->lock.lock();
  // A header holds 2,048 frames, so eight batches fill one and sixteen fill headers 0 and 1.
  for (int b = 0; b < 16; ++b) Batch(b * 256);
  state->lock.unlock();
  ASSERT_EQ(device.written.size(), 2u);
  EXPECT_EQ(device.written[0].first, 0);
  EXPECT_EQ(device.written[1].first, 1);
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(device.written[n].second.size(), 4096u);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(device.written[n].second[2 * i], static_cast<int16_t>(n * 2048 + i));
  }
  // There is no queue count on waveOut, and direct submission is refused there.
  EXPECT_EQ(AudioOutQueuedBuffers(), -1);
  EXPECT_FALSE(AudioOutSubmit(state->output[0], 16));
}

TEST_F(OutputStage, AHeaderStillPlayingAfter51WaitsIsNotRefilled) {
  AudioOutAttach(AUDIO_OUT_WAVEOUT, &kFake);
  device.busy[0] = true;
  state->lock.lock();
  Batch(0);
  EXPECT_EQ(g_fake_sleeps, 51u);
  EXPECT_TRUE(device.written.empty());
  // Done during the next wait: the header fills from the batch after the dropped one.
  device.busy_until_sleeps = 52;
  for (int b = 1; b <= 8; ++b) Batch(b * 256);
  state->lock.unlock();
  ASSERT_EQ(device.written.size(), 1u);
  EXPECT_EQ(device.written[0].first, 0);
  EXPECT_EQ(device.written[0].second[0], 256);
}

TEST_F(OutputStage, WithoutADeviceTheFramesStillRun) {
  state->lock.lock();
  Batch(7);
  state->lock.unlock();
  // No device takes the batch, so the buffer is not zeroed either.
  EXPECT_EQ(state->output[0][0], 7);  // left as it is
  EXPECT_EQ(state->frame_counter, 8u);
}

uint64_t SteadyNanoseconds(void) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
void NoSleep(uint32_t) {}
void NoTimer(void) {}

// Atomic because the audio thread changes the flag while the test polls it.
uint8_t Parked(ApuState* s) { return __atomic_load_n(&s->parked, __ATOMIC_SEQ_CST); }

// Spins until the thread's parked flag is `value`; false after two seconds.
bool AwaitParked(ApuState* s, uint8_t value) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (Parked(s) != value) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The first engine write lands just as the thread parks, over and over: a wake-up
// given outside the thread's lock could fall between its idle check and its wait and
// leave it asleep for good, with every voice standing still.
TEST(AudioThread, AnEngineWriteWakesTheThreadRightAsItParks) {
  // The window between the idle check and the wait is tiny, so it takes many rounds to hit it.
  constexpr int kRounds = 20000;
  const ApuHostServices saved = g_apu_host;
  // The clock counts nanoseconds, so its rate is given as 1,000,000,000 per second.
  g_apu_host = ApuHostServices{SteadyNanoseconds, 1000000000ull, NoSleep, NoTimer};
  AudioOutAttach(AUDIO_OUT_NONE, nullptr);
  ApuState* s = ApuInitialize(0, nullptr);  // kept: its thread parks again at the end
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->has_thread, 1);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(AwaitParked(s, 1)) << "round " << round;
    // Alternates between the two engine registers, as a write to either must wake the thread. Even
    // the value 0 does.
    xbox_ApuWriteRegister(s, round % 2 ? APU_REG_FRONT_END_CONTROL : APU_REG_SETUP_ENGINE_CONTROL, 0);
    ASSERT_TRUE(AwaitParked(s, 0)) << "the write did not wake the thread in round " << round;
    // Sends the thread back to park for the next round. The guard ends with the loop body, so the
    // lock is free again before the next wait for the parked flag.
    std::lock_guard<std::mutex> held(s->lock);
    s->idle = 1;
    s->work.notify_all();
  }
  // The thread must be parked before the saved host services return, or it could still be using
  // the replaced ones.
  EXPECT_TRUE(AwaitParked(s, 1));
  g_apu_host = saved;
}

TEST(HostSound, HandsOutOneObject) {
  void* sound = nullptr;
  // 0x80070057 is `E_INVALIDARG`: a null output pointer is refused.
  EXPECT_EQ(HostSoundCreate(nullptr, nullptr, nullptr), static_cast<long>(0x80070057));
  EXPECT_EQ(HostSoundCreate(nullptr, &sound, nullptr), 0);
  void* again = nullptr;
  HostSoundCreate(nullptr, &again, nullptr);
  EXPECT_NE(sound, nullptr);
  EXPECT_EQ(sound, again);
}

}  // namespace
}  // namespace audiotest
