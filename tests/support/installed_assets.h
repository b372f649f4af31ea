// Stages a folder that start-up takes for an installed game: every required file at
// its exact size (sparse under Wine), the executable's bytes zero-padded to its own.
#pragma once

#include <string>

namespace installed {

// `executable`: the bytes of QRVN.xbe, at most its installed size.
bool Stage(const std::wstring& assets_folder, const std::string& executable);

}  // namespace installed
