// The frame performance monitor with an injected counter, thread id and clock: parts,
// nesting, frame boundaries, averages, history, normals and the slow-frame report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "runtime/perf_monitor_host.h"
#include "runtime/runtime.h"

namespace {

// Drives the frame performance monitor through a fake host whose counter, thread id and date are
// set here, so a test decides exactly how long a part takes. The owning thread opens and closes
// parts, PerfFrameBoundary ends the frame, and time spent in no part becomes game logic. Results
// are read back through the history, captured stderr or the report file, which is read after the
// monitor is switched off and has closed it. Monitor state and the report file carry over from
// test to test, so the fixture restarts the monitor and LastSession looks at the newest header
// alone.
constexpr int64_t kFrequency = 1000000;  // one tick a microsecond
int64_t g_now = 1;
uint32_t g_thread = 7;
std::string g_report_path;

// The cast drops fractions of a microsecond. A negative value moves the counter back, which one
// test relies on.
void AdvanceMs(double ms) { g_now += static_cast<int64_t>(ms * 1000.0); }

std::string ReadReport() {
  std::string text;
  // A report that cannot be opened reads as empty text. Binary mode keeps the bytes as written for
  // the exact comparisons.
  if (FILE* f = fopen(g_report_path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

// One frame: the given parts run in order for their milliseconds, then the rest is game logic.
void Frame(double logic_ms, std::initializer_list<std::pair<int32_t, double>> parts = {}) {
  for (const auto& [part, ms] : parts) {
    PerfBeginPart(part);
    AdvanceMs(ms);
    PerfEndPart(part);
  }
  AdvanceMs(logic_ms);
  PerfFrameBoundary();
}

// What the report file holds after the last switch-on's header line.
std::string LastSession() {
  const std::string text = ReadReport();
  // Searching from the end skips the sessions that earlier tests appended to the same file.
  const size_t header = text.rfind("Performance monitor on ");
  if (header == std::string::npos) return "<no header>";
  return text.substr(text.find('\n', header) + 1);
}

PerfFrameTimes Newest() {
  PerfFrameTimes out[1] = {};
  EXPECT_EQ(PerfCopyHistory(out, 1), 1);
  return out[0];
}

class PerfMonitor : public testing::Test {
 protected:
  void SetUp() override {
    // Switching off first gives PerfEnable(1) below a real change from off to on, and it closes a
    // report file that an earlier test left open.
    PerfEnable(0);
    PerfSetThreshold(20);  // the file is closed: no threshold line
    // Has to come before the boundary below, because the thread that makes the first boundary call
    // becomes the owner.
    g_thread = 7;
    PerfEnable(1);
    PerfFrameBoundary();  // the owner and the first frame's start
  }
};

}  // namespace

int64_t PerfHostCounter(void) { return g_now; }
int64_t PerfHostFrequency(void) { return kFrequency; }
uint32_t PerfHostThreadId(void) { return g_thread; }
// The 45 is milliseconds, which the slow-frame lines print as 01:02:03.045.
void PerfHostLocalTime(PerfLocalTime* out) { *out = {2026, 12, 19, 1, 2, 3, 45}; }
const char* PerfHostReportPath(void) {
  if (g_report_path.empty()) {
    char pattern[] = "/tmp/qrvne_perf_test_XXXXXX";
    // mkstemp creates the file and writes the final name into pattern. The descriptor is closed at
    // once because the report is opened by path.
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    g_report_path = pattern;
  }
  return g_report_path.c_str();
}

// Runs first: nothing owns the monitor before its first frame boundary.
TEST(PerfMonitorStart, FirstBoundaryOnlyStartsAFrame) {
  PerfEnable(1);
  PerfBeginPart(PERF_PART_COMPOSE);  // no owner yet: ignored
  AdvanceMs(5);
  PerfEndPart(PERF_PART_COMPOSE);
  PerfFrameTimes out[4];
  PerfFrameBoundary();
  EXPECT_EQ(PerfCopyHistory(out, 4), 0);
  AdvanceMs(10);
  PerfFrameBoundary();
  ASSERT_EQ(PerfCopyHistory(out, 4), 1);
  EXPECT_FLOAT_EQ(out[0].ms[PERF_PART_GAME_LOGIC], 10.0f);
  EXPECT_FLOAT_EQ(out[0].ms[PERF_PART_COMPOSE], 0.0f);
}

TEST_F(PerfMonitor, PartsAndGameLogic) {
  // The frame lasts 2 + 10 + 4 = 16 ms, and game logic is what remains once the two parts are
  // taken off.
  Frame(4, {{PERF_PART_COMPOSE, 2}, {PERF_PART_PACING_SLEEP, 10}});
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_COMPOSE], 2.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_PACING_SLEEP], 10.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_GAME_LOGIC], 4.0f);
}

TEST_F(PerfMonitor, NestedPartsChargeTheInnermost) {
  // Opening the inner part suspends the outer one: compose gets 1 + 2 = 3 ms and present wait gets
  // its own 3 ms, so no time is counted twice.
  PerfBeginPart(PERF_PART_COMPOSE);
  AdvanceMs(1);
  PerfBeginPart(PERF_PART_PRESENT_WAIT);
  AdvanceMs(3);
  PerfEndPart(PERF_PART_PRESENT_WAIT);
  AdvanceMs(2);
  PerfEndPart(PERF_PART_COMPOSE);
  PerfFrameBoundary();
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_COMPOSE], 3.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_PRESENT_WAIT], 3.0f);
}

TEST_F(PerfMonitor, NinthNestedPartGoesToTheEighth) {
  // The eighth entry is part 9, waiting for the other player, and the ninth is part 4,
  // streaming/decode. With eight levels of nesting kept, the 5 ms are charged to part 9.
  const int32_t parts[9] = {1, 2, 3, 5, 6, 7, 8, 9, 4};
  for (int32_t p : parts) PerfBeginPart(p);
  AdvanceMs(5);
  // The argument does not match the open parts: an end closes the innermost level whichever part
  // it names. The ninth begin still needs its own end.
  for (int i = 0; i < 9; ++i) PerfEndPart(0);
  // Depth is back to 0: a further end changes nothing.
  PerfEndPart(0);
  PerfFrameBoundary();
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_WAIT_FOR_PEER], 5.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_STREAMING_DECODE], 0.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_GAME_LOGIC], 0.0f);
}

// The part is not begun again after the boundary. It stays open into the next frame, with 3 ms
// charged before the boundary and 2 ms after it.
TEST_F(PerfMonitor, OpenPartIsSplitAtTheBoundary) {
  PerfBeginPart(PERF_PART_WAIT_FOR_PEER);
  AdvanceMs(3);
  PerfFrameBoundary();
  EXPECT_FLOAT_EQ(Newest().ms[PERF_PART_WAIT_FOR_PEER], 3.0f);
  AdvanceMs(2);
  PerfEndPart(PERF_PART_WAIT_FOR_PEER);
  PerfFrameBoundary();
  EXPECT_FLOAT_EQ(Newest().ms[PERF_PART_WAIT_FOR_PEER], 2.0f);
}

TEST_F(PerfMonitor, OtherThreadsAreIgnored) {
  g_thread = 8;
  PerfBeginPart(PERF_PART_COMPOSE);
  AdvanceMs(4);
  PerfEndPart(PERF_PART_COMPOSE);
  PerfFrameBoundary();  // ignored as well
  g_thread = 7;
  // Had the boundary on thread 8 counted, the 4 ms would sit in an earlier frame and the newest
  // one would show 0.
  PerfFrameBoundary();
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_COMPOSE], 0.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_GAME_LOGIC], 4.0f);
}

TEST_F(PerfMonitor, FiberRegionStaysOpenAcrossWorkerSwitches) {
  PerfFiberRegion(1);
  AdvanceMs(2);
  // A second open does not nest, so one close is enough: 2 + 2 ms go to streaming/decode and the
  // last 1 ms to game logic.
  PerfFiberRegion(1);  // worker to worker
  AdvanceMs(2);
  PerfFiberRegion(0);
  PerfFiberRegion(0);  // closed already
  AdvanceMs(1);
  PerfFrameBoundary();
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_STREAMING_DECODE], 4.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_GAME_LOGIC], 1.0f);
}

TEST_F(PerfMonitor, PartsOverTheFrameLeaveGameLogicZero) {
  // A counter that stepped back makes the parts sum above the frame time.
  PerfBeginPart(PERF_PART_COMPOSE);
  AdvanceMs(5);
  PerfEndPart(PERF_PART_COMPOSE);
  // The frame now measures 5 - 3 = 2 ms against 5 ms of parts. Game logic would be -3 and is held
  // at 0.
  AdvanceMs(-3);
  PerfFrameBoundary();
  const PerfFrameTimes t = Newest();
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_COMPOSE], 5.0f);
  EXPECT_FLOAT_EQ(t.ms[PERF_PART_GAME_LOGIC], 0.0f);
}

TEST_F(PerfMonitor, AveragesEvery600Frames) {
  testing::internal::CaptureStderr();
  // The fixture's own boundary only starts a frame, so these are frames 1 to 599 and the next one
  // completes the 600.
  for (int i = 0; i < 599; ++i) Frame(10, {{PERF_PART_COMPOSE, 2}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  Frame(10, {{PERF_PART_COMPOSE, 2}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[perf] 600 frames: frame 12.00 ms avg = game logic 10.00, GPU command translation 0.00, draw submission "
            "0.00, texture conversion 0.00, streaming/decode 0.00, audio interrupt 0.00, compose 2.00, present wait "
            "0.00, pacing sleep 0.00, waiting for the other player 0.00 (ms a frame)\n");
  testing::internal::CaptureStderr();
  // Another 599 frames stay silent, which shows that the count restarted after the report.
  for (int i = 0; i < 599; ++i) Frame(10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PerfMonitor, HistoryKeepsTheNewest300OldestFirst) {
  PerfFrameTimes out[PERF_HISTORY_CAPACITY];
  EXPECT_EQ(PerfCopyHistory(out, 0), 0);
  // Frame i lasts i microseconds. Of 1000 frames the newest 300 are 701 to 1000, so the copy runs
  // from 0.701 to 1.000 ms.
  for (int i = 1; i <= 1000; ++i) Frame(i * 0.001);
  ASSERT_EQ(PerfCopyHistory(out, PERF_HISTORY_CAPACITY), PERF_HISTORY_CAPACITY);
  EXPECT_NEAR(out[0].ms[0], 0.701, 1e-4);
  EXPECT_NEAR(out[299].ms[0], 1.000, 1e-4);
  // A smaller request drops the older frames and not the newer ones: frames 999 and 1000 come
  // back, in that order.
  ASSERT_EQ(PerfCopyHistory(out, 2), 2);
  EXPECT_NEAR(out[0].ms[0], 0.999, 1e-4);
}

TEST_F(PerfMonitor, SlowFramesAreReportedAfterTheWarmUp) {
  for (int i = 0; i < 30; ++i) Frame(10, {{PERF_PART_COMPOSE, 1}});  // seeds the normals, never reported
  Frame(10, {{PERF_PART_COMPOSE, 1}});
  // 6 + 3 + 5 + 10 = 24 ms. Compared with normals of 1, 0 and 0, the parts are 5, 3 and 5 ms over,
  // and the report lists the largest excess first.
  Frame(10, {{PERF_PART_COMPOSE, 6}, {PERF_PART_TEXTURE_CONVERSION, 3}, {PERF_PART_PACING_SLEEP, 5}});  // 24 ms
  // 21 + 1 = 22 ms. Compose is at its normal of 1 and is left out; game logic is 21 - 10 = 11 ms
  // over.
  Frame(21, {{PERF_PART_COMPOSE, 1}});  // slow, but only game logic over its normal
  Frame(19, {{PERF_PART_COMPOSE, 1}});  // 20 ms is not over the threshold
  PerfEnable(0);  // closes (and flushes) the file
  EXPECT_EQ(LastSession(),
            "01:02:03.045  frame 24.0 ms  compose +5.0 ms, pacing sleep +5.0 ms, texture conversion +3.0 ms\n"
            "01:02:03.045  frame 22.0 ms  game logic +11.0 ms\n");
}

TEST_F(PerfMonitor, WarmUpFramesAreNeverReported) {
  for (int i = 0; i < 30; ++i) Frame(100);
  PerfEnable(0);
  EXPECT_EQ(LastSession(), "");
}

TEST_F(PerfMonitor, ReportFileHeadersAndThresholds) {
  PerfEnable(0);
  PerfSetThreshold(16);  // file closed: no line
  PerfEnable(1);
  PerfSetThreshold(16);  // clamped to 17, unchanged: no line
  // 250 is clamped to 200 and written as one line. The following call asks for 200, which is no
  // change, so no second line appears.
  PerfSetThreshold(250);
  PerfSetThreshold(200);
  PerfEnable(0);
  const std::string report = ReadReport();
  const std::string header =
      "\nPerformance monitor on 2026-12-19 01:02:03. Frames over 17 ms; each part's time over its normal.\n"
      "Threshold changed to 200 ms.\n";
  // Stops the test if the report is too short, since the unsigned subtraction below would wrap.
  ASSERT_GE(report.size(), header.size());
  EXPECT_EQ(report.substr(report.size() - header.size()), header);
  // rfind with position 0 is a starts-with test: the first header in the file has no blank line in
  // front of it, while later ones do.
  EXPECT_EQ(report.rfind("Performance monitor on ", 0), 0u) << report;
}

// Valid parts run from 0 to 9; a number on either side of that gives "?" and not a null pointer.
TEST(PerfMonitorNames, PartNames) {
  EXPECT_STREQ(PerfPartName(0), "game logic");
  EXPECT_STREQ(PerfPartName(4), "streaming/decode");
  EXPECT_STREQ(PerfPartName(9), "waiting for the other player");
  EXPECT_STREQ(PerfPartName(10), "?");
  EXPECT_STREQ(PerfPartName(-1), "?");
}
