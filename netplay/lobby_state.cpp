// The one lobby of the process.
#include <new>

#include "netplay/lobby.h"

NetplayLobby g_lobby;
LobbyTrace g_lobby_trace;

// What the lobby points to is released first, because rebuilding the object in place with default
// values forgets its old pointers.
void NetplayResetLobby(void) {
  TransferStop(&g_lobby.outgoing);
  TransferResetIncoming(&g_lobby.incoming);
  NetplayFreeResyncBuffers();
  NetplayFreePeerQueue();
  NetplayFreeKeptTransitionCopy();
  if (g_lobby.gekko_session) NetplayDestroyGekkoSession();
  g_lobby.~NetplayLobby();
  new (&g_lobby) NetplayLobby();
}
