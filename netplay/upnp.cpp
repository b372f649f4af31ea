// Asks the user's router to forward the lobby port (UPnP, through miniupnpc). Every
// request runs on a worker thread that first waits for the previous one, so a removal
// never overtakes a mapping.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include <miniupnpc.h>
#include <upnpcommands.h>
#include <upnperrors.h>

#include "netplay/lobby.h"
#include "netplay/netplay_win.h"

namespace {

constexpr int kDiscoveryDelayMs = 2000;
constexpr unsigned char kDiscoveryTtl = 2;
constexpr DWORD kStopWaitMs = 10000;
constexpr char kDescription[] = "QRVNE PC online play";
constexpr char kProtocol[] = "UDP";
constexpr char kLeaseForever[] = "0";
constexpr char kLeaseDay[] = "86400";

struct UpnpWorkerBlock {
  HANDLE previous;
  int remove;
  uint16_t port;
};

// Carries the status from the workers to the main thread under the lock. No destructor deletes the
// lock, so a worker still running after the bounded stop wait can use it.
struct UpnpShared {
  CRITICAL_SECTION lock;
  UpnpStatus status = {};
  UpnpShared() { InitializeCriticalSection(&lock); }
};

UpnpShared& Shared() {
  static UpnpShared shared;
  return shared;
}

// Worker-only: the workers run one at a time.
UPNPUrls g_urls = {};
IGDdatas g_data = {};
bool g_urls_valid = false;
bool g_mapping_active = false;
uint16_t g_mapped_port = 0;
// Main thread only.
HANDLE g_last_worker = nullptr;
// Stays true once a worker has started, so a later stop queues a removal even when the status
// reads 0.
bool g_worker_started = false;

// The device list serves only to pick a gateway and is freed here. The strings that the library
// allocates in urls pass to the caller, who releases them with FreeUPNPUrls.
int DiscoverGateway(UPNPUrls* urls, IGDdatas* data, char* lan, int lan_size) {
  int error = 0;
  UPNPDev* devices = upnpDiscover(kDiscoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, kDiscoveryTtl, &error);
  if (!devices) return kUpnpNoDevice;
  const int result = UPNP_GetValidIGD(devices, urls, data, lan, lan_size);
  freeUPNPDevlist(devices);
  return result;
}

NetplayUpnpGatewayFinder g_finder = DiscoverGateway;

// A null address keeps the stored one, while an empty string clears it; message must not be null.
// Text that is too long is cut and still ends with a zero.
void SetStatus(int state, const char* external, const char* lan, const char* message) {
  UpnpShared& s = Shared();
  EnterCriticalSection(&s.lock);
  s.status.state = state;
  if (external) snprintf(s.status.external_address, sizeof(s.status.external_address), "%s", external);
  if (lan) snprintf(s.status.lan_address, sizeof(s.status.lan_address), "%s", lan);
  snprintf(s.status.message, sizeof(s.status.message), "%s", message);
  LeaveCriticalSection(&s.lock);
}

// The order matters: the deletion needs the control URL that FreeUPNPUrls releases. Both flags end
// false, so a second call does nothing.
void RemoveMapping() {
  if (g_mapping_active && g_urls_valid) {
    char port[8];
    snprintf(port, sizeof(port), "%u", g_mapped_port);
    UPNP_DeletePortMapping(g_urls.controlURL, g_data.first.servicetype, port, kProtocol, nullptr);
  }
  g_mapping_active = false;
  if (g_urls_valid) FreeUPNPUrls(&g_urls);
  g_urls_valid = false;
}

// Runs on a worker. The old mapping goes first, while g_urls still describes the gateway that
// holds it; then the gateway is searched for afresh. Only result 1, a connected gateway, sets
// g_urls_valid and leads to a mapping attempt. Each outcome writes a status: 2 for opened, 3 for
// failed.
void MapPort(uint16_t port) {
  RemoveMapping();
  char lan[kUpnpAddressSize] = {};
  memset(&g_urls, 0, sizeof(g_urls));
  memset(&g_data, 0, sizeof(g_data));
  const int found = g_finder(&g_urls, &g_data, lan, sizeof(lan));
  if (found == kUpnpNoDevice) {
    SetStatus(3, "", "",
              "No UPnP router found. Forward the UDP port on your router by hand, or play over Tailscale/ZeroTier.");
    return;
  }
  if (found == 0) {
    SetStatus(3, "", lan,
              "A UPnP device answered but it is not an internet gateway. Forward the UDP port by hand, or play "
              "over Tailscale/ZeroTier.");
    return;
  }
  if (found != 1) {
    FreeUPNPUrls(&g_urls);
    SetStatus(3, "", lan, "The router's internet connection is down (UPnP).");
    return;
  }
  g_urls_valid = true;
  char external[kUpnpAddressSize] = {};
  if (UPNP_GetExternalIPAddress(g_urls.controlURL, g_data.first.servicetype, external) != UPNPCOMMAND_SUCCESS) {
    external[0] = 0;
  }
  char port_text[8];
  snprintf(port_text, sizeof(port_text), "%u", port);
  // Asks first for a lease of 0, which does not expire, and after a refusal for 86,400 seconds,
  // since some routers reject permanent leases. If both fail, the message carries the second
  // error.
  int error = UPNP_AddPortMapping(g_urls.controlURL, g_data.first.servicetype, port_text, port_text, lan,
                                  kDescription, kProtocol, nullptr, kLeaseForever);
  if (error != UPNPCOMMAND_SUCCESS) {
    error = UPNP_AddPortMapping(g_urls.controlURL, g_data.first.servicetype, port_text, port_text, lan,
                                kDescription, kProtocol, nullptr, kLeaseDay);
  }
  char message[kUpnpMessageSize];
  if (error != UPNPCOMMAND_SUCCESS) {
    snprintf(message, sizeof(message),
             "The router refused the port mapping (%d: %s). Forward UDP %s by hand, or play over Tailscale/ZeroTier.",
             error, strupnperror(error) ? strupnperror(error) : "", port_text);
    SetStatus(3, external, lan, message);
    return;
  }
  g_mapping_active = true;
  g_mapped_port = port;
  if (external[0]) {
    snprintf(message, sizeof(message), "UDP %s opened on the router via UPnP.", port_text);
  } else {
    snprintf(message, sizeof(message),
             "UDP %s opened on the router, but it sits behind another router (no public address). Use the LAN "
             "code, or Tailscale/ZeroTier.",
             port_text);
  }
  SetStatus(2, external, lan, message);
}

// Owns its block and the previous worker's handle. Waiting on that handle, when there is one,
// chains the workers in request order, which is what lets the worker-only globals go without a
// lock. A map, a stop and another map thus run as three separate steps.
DWORD WINAPI UpnpThread(void* parameter) {
  UpnpWorkerBlock* block = static_cast<UpnpWorkerBlock*>(parameter);
  if (block->previous) {
    WaitForSingleObject(block->previous, INFINITE);
    CloseHandle(block->previous);
  }
  if (block->remove) {
    RemoveMapping();
    SetStatus(0, "", "", "");
  } else {
    MapPort(block->port);
  }
  HeapFree(GetProcessHeap(), 0, block);
  return 0;
}

// On success the block and the old g_last_worker handle pass to the new thread, and g_last_worker
// names the new one, so the main thread must not close the old handle too.
void StartThread(int remove, uint16_t port) {
  UpnpWorkerBlock* block =
      static_cast<UpnpWorkerBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(UpnpWorkerBlock)));
  if (!block) {
    if (!remove) SetStatus(3, nullptr, nullptr, "Could not start the UPnP thread.");
    return;
  }
  block->previous = g_last_worker;
  block->remove = remove;
  block->port = port;
  HANDLE thread = CreateThread(nullptr, 0, UpnpThread, block, 0, nullptr);
  if (!thread) {
    // The previous worker's handle stays ours: the next one waits for it.
    HeapFree(GetProcessHeap(), 0, block);
    if (!remove) SetStatus(3, nullptr, nullptr, "Could not start the UPnP thread.");
    return;
  }
  g_last_worker = thread;
  g_worker_started = true;
}

// Test mode blocks the real search, but a finder set by a test lets requests through.
bool UpnpOff() { return NetplayTestMode() && g_finder == DiscoverGateway; }

}  // namespace

void NetplayUpnpSetGatewayFinder(NetplayUpnpGatewayFinder finder) { g_finder = finder ? finder : DiscoverGateway; }

void NetplayUpnpGetStatus(UpnpStatus* out) {
  UpnpShared& s = Shared();
  EnterCriticalSection(&s.lock);
  *out = s.status;
  LeaveCriticalSection(&s.lock);
}

void NetplayUpnpRequestMapping(uint16_t port) {
  // Discovery multicasts off the machine.
  if (UpnpOff()) return;
  SetStatus(1, "", "", "Asking the router to open the port (UPnP)...");
  StartThread(0, port);
}

void NetplayUpnpStop(void) {
  UpnpStatus status;
  NetplayUpnpGetStatus(&status);
  if (status.state != 0 || g_worker_started) StartThread(1, 0);
}

void NetplayUpnpStopAndWait(void) {
  NetplayUpnpStop();
  if (!g_last_worker) return;
  // The wait is bounded, so a slow router holds up the caller here for ten seconds at most.
  // Closing the handle does not end the thread.
  WaitForSingleObject(g_last_worker, kStopWaitMs);
  CloseHandle(g_last_worker);
  g_last_worker = nullptr;
}
