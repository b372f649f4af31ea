// Stand-in for online play until it is built: nothing to start, nothing to resume.
#include "netplay/netplay.h"

int NetplayStartup(void) { return 1; }
void NetplayShutdown(void) {}
void NetplayReadBootFile(void) {}
void HandoffResume(void) {}
