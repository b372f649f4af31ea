// The setup and overlay room's public interface: what other rooms may call.
#pragma once

bool SetupRequiredFilesPresent(const wchar_t* assets_folder);
bool SetupScreenRun(void* main_window, const wchar_t* assets_folder);
