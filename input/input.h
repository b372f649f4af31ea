// The input room's public interface: what other rooms may call.
#pragma once

bool PadMappingLoad(const char* path);
void PadRequestRescan(void);  // asks the device enumeration for a new scan; returns at once
