// Online play's Windows side: what its tests reach beyond the public header.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads and writes the Online settings in `path` instead of the program's settings
// file (null: back to it); the next getter loads again.
void NetplayUseSettingsFile(const char* path);
// The game-files hash of `folder` (wide), with the listing written to `listing`.
uint64_t NetplayHashGameFiles(const wchar_t* folder, FILE* listing);
// Forgets the cached identities, so the next call computes them again.
void NetplayForgetIdentities(void);

// How the UPnP worker finds its gateway: miniupnpc's discovery and choice by default.
// Answers kUpnpNoDevice, or what the library's gateway choice answers.
struct UPNPUrls;
struct IGDdatas;
constexpr int kUpnpNoDevice = -100;
using NetplayUpnpGatewayFinder = int (*)(UPNPUrls* urls, IGDdatas* data, char* lan, int lan_size);
void NetplayUpnpSetGatewayFinder(NetplayUpnpGatewayFinder finder);  // null: the default
