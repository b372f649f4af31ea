// The diagnostics' turn at the start of every pad-builder call: the control files are
// looked for every 32 calls.
#include "netplay/lobby.h"

namespace {

constexpr uint32_t kControlCheckCalls = 32;

uint32_t g_diag_calls;

}  // namespace

uint32_t NetplayDiagCallCount(void) { return g_diag_calls; }
void NetplayResetDiagCalls(void) { g_diag_calls = 0; }

void NetplayDiagTick(void) {
  ++g_diag_calls;
  if (g_diag_calls % kControlCheckCalls == 0) NetplayRunControlFile();
}
