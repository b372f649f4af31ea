// The frame performance monitor: where each frame's time goes, in ten parts, with
// running averages, a 300-frame history and a report of slow frames.
#include <cstdio>

#include "runtime/perf_monitor_host.h"
#include "runtime/runtime.h"

// PerfEnable sets this last when turning on, once the counters are reset and the report opened,
// and clears it first when turning off.
int32_t g_perf_enabled = 0;

namespace {

constexpr int32_t kOpenPartCapacity = 8;
constexpr int32_t kAverageFrames = 600;
constexpr int32_t kWarmUpFrames = 30;
// Share of a new value in a part's normal: with a normal of 2.0 ms and a frame of 4.0 ms the
// normal becomes 2.1 ms.
constexpr double kNormalWeight = 0.05;
constexpr double kListedExcessMs = 0.1;
constexpr double kDefaultThresholdMs = 20.0;
constexpr int32_t kThresholdMin = 17;
constexpr int32_t kThresholdMax = 200;
constexpr int64_t kFlushIntervalMs = 1000;

const char* const kPartNames[PERF_PART_COUNT] = {
    "game logic",         "GPU command translation", "draw submission", "texture conversion", "streaming/decode",
    "audio interrupt",    "compose",                 "present wait",    "pacing sleep",       "waiting for the other player",
};

struct OpenPart {
  int32_t part;
  // Counter value up to which this part's time is already charged.
  int64_t mark;
};

struct PerformanceMonitor {
  // 0 until the first frame boundary, whose thread becomes the owner. Calls from other threads
  // then leave the timing alone.
  uint32_t owner_thread;
  OpenPart open[kOpenPartCapacity];
  int32_t depth;
  int64_t part_ticks[PERF_PART_COUNT];
  int64_t frame_start;
  int64_t frequency;
  int32_t fiber_region_open;
  int32_t average_frames;
  double average_frame_sum;
  double average_part_sums[PERF_PART_COUNT];
  PerfFrameTimes history[PERF_HISTORY_CAPACITY];
  int32_t history_index;
  int32_t history_count;
  double normals[PERF_PART_COUNT];
  int32_t warm_up;
  double threshold;
  FILE* report;
  int32_t opened_before;
  int64_t last_flush;
};

PerformanceMonitor g_perf = {0, {}, 0, {}, 0, 0, 0, 0, 0.0, {}, {}, 0, 0, {}, 0, kDefaultThresholdMs, nullptr, 0, 0};

double TicksToMs(int64_t ticks) {
  return g_perf.frequency > 0 ? static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_perf.frequency) : 0.0;
}

bool OnOwner() { return g_perf.owner_thread != 0 && PerfHostThreadId() == g_perf.owner_thread; }

// Adds the time since the top part's mark without moving the mark, so the caller must push a part
// or set a new mark straight after, or the span is counted twice.
void ChargeTop(int64_t t) {
  if (g_perf.depth >= 1 && g_perf.depth <= kOpenPartCapacity) {
    OpenPart& top = g_perf.open[g_perf.depth - 1];
    g_perf.part_ticks[top.part] += t - top.mark;
  }
}

// Parts nested deeper than the stack are not timed: the eighth part keeps running
// through them, so neither their begin nor their end touches its mark.
void BeginOnOwner(int32_t part) {
  // Each part is charged its own time without the parts inside it. An outer part open from 100 to
  // 230 with an inner one from 160 to 200 gets 60 + 30 = 90 ticks, and the inner one 40.
  if (g_perf.depth < kOpenPartCapacity) {
    const int64_t t = PerfHostCounter();
    ChargeTop(t);
    g_perf.open[g_perf.depth] = {part, t};
  }
  g_perf.depth += 1;
}

// The caller makes sure depth is above 0. After the decrement d is the closing part's index, so 8
// or more means it was never put on the stack.
void EndOnOwner() {
  const int32_t d = --g_perf.depth;
  if (d >= kOpenPartCapacity) return;
  const int64_t t = PerfHostCounter();
  g_perf.part_ticks[g_perf.open[d].part] += t - g_perf.open[d].mark;
  if (d >= 1) g_perf.open[d - 1].mark = t;
}

void WriteSlowFrame(double frame_ms, const double* values) {
  if (!g_perf.report) return;
  int32_t listed[PERF_PART_COUNT];
  double excess[PERF_PART_COUNT];
  int32_t count = 0;
  for (int32_t p = 0; p < PERF_PART_COUNT; ++p) {
    const double e = values[p] - g_perf.normals[p];
    if (e < kListedExcessMs) continue;
    // Insertion by excess, largest first; equal excesses keep part order.
    int32_t at = count;
    // Excesses of 3.0, 7.5 and 3.0 ms in parts 1, 4 and 5 come out in the order 4, 1, 5.
    while (at > 0 && excess[at - 1] < e) {
      excess[at] = excess[at - 1];
      listed[at] = listed[at - 1];
      --at;
    }
    excess[at] = e;
    listed[at] = p;
    ++count;
  }
  PerfLocalTime now;
  PerfHostLocalTime(&now);
  fprintf(g_perf.report, "%02u:%02u:%02u.%03u  frame %.1f ms ", now.hour, now.minute, now.second, now.milliseconds,
          frame_ms);
  for (int32_t i = 0; i < count; ++i) {
    fprintf(g_perf.report, "%s %s +%.1f ms", i == 0 ? "" : ",", kPartNames[listed[i]], excess[i]);
  }
  fputc('\n', g_perf.report);
}

}  // namespace

void PerfBeginPart(int32_t part) {
  if (!OnOwner() || part < 0 || part >= PERF_PART_COUNT) return;
  BeginOnOwner(part);
}

// The argument is not used: the innermost open part is closed, so begins and ends must nest.
void PerfEndPart(int32_t) {
  if (!OnOwner() || g_perf.depth <= 0) return;
  EndOnOwner();
}

void PerfFiberRegion(int32_t entering) {
  if (entering) {
    // The flag makes a repeated enter or leave do nothing, so one region does not open the part
    // twice.
    if (g_perf.fiber_region_open) return;
    if (OnOwner()) BeginOnOwner(PERF_PART_STREAMING_DECODE);
    g_perf.fiber_region_open = 1;
    return;
  }
  if (!g_perf.fiber_region_open) return;
  if (OnOwner() && g_perf.depth > 0) EndOnOwner();
  g_perf.fiber_region_open = 0;
}

void PerfFrameBoundary(void) {
  if (g_perf.owner_thread == 0) g_perf.owner_thread = PerfHostThreadId();
  if (PerfHostThreadId() != g_perf.owner_thread) return;
  const int64_t t = PerfHostCounter();
  // The first call after PerfEnable has no earlier boundary to measure from, so it only starts the
  // clock and drops ticks gathered before it.
  if (g_perf.frame_start == 0) {
    g_perf.frame_start = t;
    for (int64_t& ticks : g_perf.part_ticks) ticks = 0;
    return;
  }
  // A part open across the boundary is split: its time so far goes to this frame, and the rest
  // counts from t into the next.
  if (g_perf.depth >= 1 && g_perf.depth <= kOpenPartCapacity) {
    ChargeTop(t);
    g_perf.open[g_perf.depth - 1].mark = t;
  }
  double values[PERF_PART_COUNT];
  for (int32_t p = 1; p < PERF_PART_COUNT; ++p) values[p] = TicksToMs(g_perf.part_ticks[p]);
  const double frame_ms = TicksToMs(t - g_perf.frame_start);
  g_perf.frame_start = t;
  double others = 0.0;
  for (int32_t p = 1; p < PERF_PART_COUNT; ++p) others += values[p];
  // Part 0 gets what the others leave, whatever was charged to it directly: a 16.7 ms frame with
  // 14.2 ms in the other parts gives it 2.5 ms.
  values[0] = frame_ms > others ? frame_ms - others : 0.0;

  g_perf.average_frame_sum += frame_ms;
  g_perf.average_frames += 1;
  for (int32_t p = 0; p < PERF_PART_COUNT; ++p) {
    g_perf.average_part_sums[p] += values[p];
    g_perf.part_ticks[p] = 0;
  }
  if (g_perf.average_frames >= kAverageFrames) {
    const double n = g_perf.average_frames;
    fprintf(stderr, "[perf] %d frames: frame %.2f ms avg =", g_perf.average_frames, g_perf.average_frame_sum / n);
    for (int32_t p = 0; p < PERF_PART_COUNT; ++p) {
      fprintf(stderr, "%s %s %.2f", p == 0 ? "" : ",", kPartNames[p], g_perf.average_part_sums[p] / n);
    }
    fprintf(stderr, " (ms a frame)%c", '\n');
    fflush(stderr);
    g_perf.average_frames = 0;
    g_perf.average_frame_sum = 0.0;
    for (double& sum : g_perf.average_part_sums) sum = 0.0;
  }

  PerfFrameTimes& entry = g_perf.history[g_perf.history_index];
  for (int32_t p = 0; p < PERF_PART_COUNT; ++p) entry.ms[p] = static_cast<float>(values[p]);
  g_perf.history_index = (g_perf.history_index + 1) % PERF_HISTORY_CAPACITY;
  if (g_perf.history_count < PERF_HISTORY_CAPACITY) g_perf.history_count += 1;

  // A slow frame is kept out of the normals, so a spike does not raise the level that later frames
  // are compared with. During the 30 warm-up frames each frame feeds them, slow or not.
  if (g_perf.warm_up == kWarmUpFrames && frame_ms > g_perf.threshold) {
    WriteSlowFrame(frame_ms, values);
  } else {
    for (int32_t p = 0; p < PERF_PART_COUNT; ++p) {
      // The first frame replaces the old normals outright, so PerfEnable only has to reset
      // warm_up.
      g_perf.normals[p] = g_perf.warm_up == 0 ? values[p] : g_perf.normals[p] + (values[p] - g_perf.normals[p]) * kNormalWeight;
    }
    if (g_perf.warm_up < kWarmUpFrames) g_perf.warm_up += 1;
  }

  if (g_perf.report && TicksToMs(t - g_perf.last_flush) >= static_cast<double>(kFlushIntervalMs)) {
    fflush(g_perf.report);
    g_perf.last_flush = t;
  }
}

void PerfEnable(int32_t flag) {
  const int32_t on = flag ? 1 : 0;
  if (on == g_perf_enabled) return;
  if (!on) {
    g_perf_enabled = 0;
    if (g_perf.report) fclose(g_perf.report);
    g_perf.report = nullptr;
    return;
  }
  if (g_perf.frequency == 0) g_perf.frequency = PerfHostFrequency();
  g_perf.frame_start = 0;
  g_perf.average_frames = 0;
  g_perf.average_frame_sum = 0.0;
  for (double& sum : g_perf.average_part_sums) sum = 0.0;
  g_perf.depth = 0;
  g_perf.fiber_region_open = 0;
  g_perf.history_index = 0;
  g_perf.history_count = 0;
  g_perf.warm_up = 0;
  for (int64_t& ticks : g_perf.part_ticks) ticks = 0;
  // The first report of a run replaces an old file, and later ones append. If the file cannot be
  // opened, the averages and the history still work.
  g_perf.report = fopen(PerfHostReportPath(), g_perf.opened_before ? "a" : "w");
  if (g_perf.report) {
    PerfLocalTime now;
    PerfHostLocalTime(&now);
    fprintf(g_perf.report,
            "%sPerformance monitor on %04u-%02u-%02u %02u:%02u:%02u. Frames over %.0f ms; each part's time over its "
            "normal.\n",
            g_perf.opened_before ? "\n" : "", now.year, now.month, now.day, now.hour, now.minute, now.second,
            g_perf.threshold);
    g_perf.opened_before = 1;
  }
  g_perf.last_flush = PerfHostCounter();
  g_perf_enabled = 1;
}

void PerfSetThreshold(int32_t milliseconds) {
  int32_t ms = milliseconds;
  if (ms < kThresholdMin) ms = kThresholdMin;
  if (ms > kThresholdMax) ms = kThresholdMax;
  if (g_perf.report && static_cast<double>(ms) != g_perf.threshold) fprintf(g_perf.report, "Threshold changed to %d ms.\n", ms);
  g_perf.threshold = ms;
}

int32_t PerfCopyHistory(PerfFrameTimes* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  const int32_t n = g_perf.history_count < capacity ? g_perf.history_count : capacity;
  for (int32_t i = 0; i < n; ++i) {
    // Copies oldest first. Adding the capacity keeps the index from going negative: with 300
    // entries, history_index 2 and n 5 it reads 297, 298, 299, 0, 1.
    out[i] = g_perf.history[(g_perf.history_index - n + PERF_HISTORY_CAPACITY + i) % PERF_HISTORY_CAPACITY];
  }
  return n;
}

const char* PerfPartName(int32_t index) { return index >= 0 && index < PERF_PART_COUNT ? kPartNames[index] : "?"; }
