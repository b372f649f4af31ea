// The UPnP worker against the fake gateway of fake_gateway.py on 127.0.0.1, reached by
// its root description's address in place of discovery and the gateway choice.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <miniupnpc.h>
#include <miniwget.h>

#include "netplay/lobby.h"
#include "netplay/netplay_win.h"

namespace {

// Drives the UPnP worker through a mapping request, its answer and the removal, and checks both
// the reported status and the requests the gateway logged. Use picks the gateway's behaviour by
// writing g_root, which FromUrl reads when the worker looks for a gateway, so it has to come
// before the request. The answer arrives in the background: tests poll the status with
// WaitWhileAsking, or stop and wait before they read the log.
constexpr DWORD kWaitMs = 15000;
std::string g_root;

int FromUrl(UPNPUrls* urls, IGDdatas* data, char* lan, int lan_size) {
  return UPNP_GetIGDFromUrl(g_root.c_str(), urls, data, lan, lan_size) ? 1 : 0;
}
int NoDevice(UPNPUrls*, IGDdatas*, char*, int) { return kUpnpNoDevice; }

std::string Gateway() {
  const char* at = getenv("QRVNE_FAKE_GATEWAY");
  return at ? at : "";
}

std::string GatewayLog() {
  int size = 0;
  int status = 0;
  const std::string url = "http://" + Gateway() + "/log";
  char* body = static_cast<char*>(miniwget(url.c_str(), &size, 0, &status));
  // The body is taken by its length and not as a terminated string. miniwget allocated it, so it
  // is freed here.
  std::string text = body ? std::string(body, static_cast<size_t>(size)) : "";
  free(body);
  return text;
}

// State 1 means the request is still running. After 15 s the last status is returned as it is, so
// a stuck worker fails the caller's checks instead of hanging the test.
UpnpStatus WaitWhileAsking() {
  UpnpStatus s = {};
  const DWORD start = GetTickCount();
  do {
    NetplayUpnpGetStatus(&s);
    if (s.state != 1) break;
    Sleep(10);
  } while (GetTickCount() - start < kWaitMs);
  return s;
}

class Upnp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Gateway().empty()) GTEST_SKIP() << "no fake gateway (run through fake_gateway.py)";
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    NetplaySetTestMode(false);
    NetplayUpnpSetGatewayFinder(FromUrl);
  }
  void TearDown() override {
    // The worker has to be finished before its finder is replaced and Winsock is shut down.
    NetplayUpnpStopAndWait();
    NetplayUpnpSetGatewayFinder(nullptr);
    WSACleanup();
  }
  void Use(const char* mode) { g_root = "http://" + Gateway() + "/" + mode + "/rootDesc.xml"; }
};

TEST_F(Upnp, WhatTheStatusSays) {
  // A mapping without a public address still counts as opened, state 2, and only the message
  // warns. A refusal is state 3 but keeps the external address that was read.
  struct Case {
    const char* mode;
    int state;
    const char* external;
    const char* message;
  } cases[] = {
      {"ok", 2, "203.0.113.7", "UDP 7003 opened on the router via UPnP."},
      {"noext", 2, "",
       "UDP 7003 opened on the router, but it sits behind another router (no public address). Use the LAN code, "
       "or Tailscale/ZeroTier."},
      {"refuse", 3, "203.0.113.7",
       "The router refused the port mapping (718: ConflictInMappingEntry). Forward UDP 7003 by hand, or play over "
       "Tailscale/ZeroTier."},
  };
  for (const Case& c : cases) {
    Use(c.mode);
    NetplayUpnpRequestMapping(7003);
    const UpnpStatus s = WaitWhileAsking();
    EXPECT_EQ(s.state, c.state) << c.mode;
    EXPECT_STREQ(s.external_address, c.external) << c.mode;
    EXPECT_STREQ(s.lan_address, "127.0.0.1") << c.mode;
    EXPECT_STREQ(s.message, c.message) << c.mode;
    // Brings the state back to 0 before the next mode and ends the worker's requests before the
    // log is read.
    NetplayUpnpStopAndWait();
    UpnpStatus after;
    NetplayUpnpGetStatus(&after);
    EXPECT_EQ(after.state, 0);
  }
  const std::string log = GatewayLog();
  // The two requests must stand next to each other in this order, the one with 0 before the one
  // with 86400.
  EXPECT_NE(log.find("ok AddPortMapping 7003 0\nok AddPortMapping 7003 86400\n"), std::string::npos) << log;
  EXPECT_NE(log.find("refuse AddPortMapping 7003 0\nrefuse AddPortMapping 7003 86400\n"), std::string::npos) << log;
}

TEST_F(Upnp, ARemovalRightAfterAMappingReachesTheGatewayAfterIt) {
  Use("ok");
  NetplayUpnpRequestMapping(7009);
  // Called without waiting for the answer, so the mapping may still be under way; the removal must
  // line up behind it and not overtake it.
  NetplayUpnpStop();
  NetplayUpnpStopAndWait();
  const std::string log = GatewayLog();
  // Searches from the end, so that older entries in the gateway's log don't count.
  const size_t mapped = log.rfind("ok AddPortMapping 7009 86400");
  const size_t removed = log.rfind("ok DeletePortMapping 7009");
  ASSERT_NE(mapped, std::string::npos) << log;
  ASSERT_NE(removed, std::string::npos) << log;
  EXPECT_LT(mapped, removed);
  UpnpStatus s;
  NetplayUpnpGetStatus(&s);
  EXPECT_EQ(s.state, 0);
}

TEST_F(Upnp, NoRouterAndTestMode) {
  NetplayUpnpSetGatewayFinder(NoDevice);
  NetplayUpnpRequestMapping(7003);
  UpnpStatus s = WaitWhileAsking();
  EXPECT_EQ(s.state, 3);
  EXPECT_STREQ(s.message,
               "No UPnP router found. Forward the UDP port on your router by hand, or play over Tailscale/ZeroTier.");
  NetplayUpnpStopAndWait();
  // In test mode with the real discovery nothing is asked at all.
  NetplayUpnpSetGatewayFinder(nullptr);
  NetplaySetTestMode(true);
  NetplayUpnpRequestMapping(7003);
  NetplayUpnpGetStatus(&s);
  // Read straight after the request without polling: a started worker would show another state
  // than 0.
  EXPECT_EQ(s.state, 0);
  NetplaySetTestMode(false);
}

}  // namespace
