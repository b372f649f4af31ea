// The pad script: netplay_pad.on's steps, which replace a running script.
#include <cstdio>

#include "netplay/diag.h"
#include "netplay/lobby.h"

namespace {

constexpr int kScriptLineSize = 160;

PadScriptStep g_loading[kPadScriptSteps];

}  // namespace

void NetplayLoadPadScript(void) {
  char path[kDiagPathSize];
  if (!NetplayExeFolderFile("netplay_pad.on", path, sizeof(path))) return;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  int count = 0;
  char line[kScriptLineSize];
  // A line longer than 159 characters, newline included, arrives in pieces, each parsed as a line
  // of its own.
  while (count < kPadScriptSteps && fgets(line, sizeof(line), f)) {
    // A line the parser rejects leaves count alone, so the next line reuses its slot.
    if (NetplayParsePadScriptLine(line, &g_loading[count])) ++count;
  }
  fclose(f);
  // Removed once read, so one file loads one script.
  remove(path);
  NetplaySetPadScript(g_loading, count);
  if (g_lobby.startup_diag) {
    fprintf(stderr, "[netplay] pad script: %d steps (pad-builder call %u)\n", count, NetplayDiagCallCount());
  }
}
