// The input room's public interface: what other rooms may call.
#pragma once

bool PadMappingLoad(const char* path);
