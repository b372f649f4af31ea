// Online play's public interface: what other rooms may call.
#pragma once

int NetplayStartup(void);
void NetplayShutdown(void);
void NetplayReadBootFile(void);
void HandoffResume(void);
