// The data lines of a session's digest file: frame number to digest.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace digest_file {

inline std::map<unsigned, std::string> Digests(const std::string& text) {
  std::map<unsigned, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    unsigned frame = 0;
    std::string digest;
    if (words >> frame >> digest) out[frame] = digest;
  }
  return out;
}

}  // namespace digest_file
