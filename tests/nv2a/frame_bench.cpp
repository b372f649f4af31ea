// QRVNE.exe on the synthetic guest with the performance monitor on and the first-pixels
// push buffer kicked and presented 600 times (the guest's first_pixels_bench run):
// prints the monitor's "[perf] 600 frames:" line and the three parts of the frame the
// graphics processor's emulation spends, and writes them to nv2a_frame_bench.txt.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

constexpr const char* kSettings =
    "[Video]\r\nWindowMode=0\r\nWidescreen=0\r\nInternalResolution=1\r\n[General]\r\nPerfMonitor=1\r\n";
constexpr const wchar_t* kBenchMarker = L"assets\\qrvne_frame_bench.txt";  // bench_marker in scene_main.c
constexpr const char* kPerfLine = "[perf] 600 frames:";
constexpr const char* kParts[] = {"GPU command translation", "draw submission", "texture conversion"};

// The line of `text` that holds `what`, without its line end; empty when none does.
std::string LineWith(const std::string& text, const char* what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return {};
  const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  const size_t end = text.find_first_of("\r\n", at);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The milliseconds the monitor's line gives a part ("..., name 0.12, ...").
double PartMs(const std::string& line, const char* part) {
  const std::string key = std::string(" ") + part + " ";
  const size_t at = line.find(key);
  return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + key.size(), nullptr);
}

}  // namespace

int main() {
  const synthetic::GuestRun run = synthetic::Run(L"framebench", kSettings, {{kBenchMarker, "600 frames\r\n"}});
  if (!run.ran) {
    std::printf("nv2a_frame_bench: skipped: %s\n", run.skip_reason.c_str());
    return 0;
  }
  const std::string& out = run.result.output;
  if (out.find("WARNING: CreateDevice failed") != std::string::npos) {
    std::printf("nv2a_frame_bench: skipped: no host device\n");
    return 0;
  }
  const std::string perf = LineWith(out, kPerfLine);
  if (run.result.timed_out || run.scenes.find("first_pixels_bench PASS") == std::string::npos || perf.empty()) {
    std::printf("nv2a_frame_bench: the run gave no figures (%s)\nscenes:\n%s\noutput:\n%s\n",
                run.result.timed_out ? "timed out" : "ended", run.scenes.c_str(), out.c_str());
    return 1;
  }
  std::string report = "nv2a_frame_bench: first-pixels push buffer kicked and presented, 640 x 480 at 1x\n";
  report += perf + "\n";
  for (const char* part : kParts) {
    char line[128];
    std::snprintf(line, sizeof line, "  %s: %.3f ms a frame\n", part, PartMs(perf, part));
    report += line;
  }
  std::fputs(report.c_str(), stdout);
  if (FILE* f = std::fopen("nv2a_frame_bench.txt", "w")) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
  }
  return 0;
}
