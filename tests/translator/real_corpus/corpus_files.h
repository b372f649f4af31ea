// The corpus's files as the test and the benchmark read them: whole files and the
// symbol list nm wrote beside the image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace corpus {

inline std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::map<std::string, uint32_t> Symbols(const char* path) {
  std::map<std::string, uint32_t> out;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    unsigned address;
    char kind, name[128];
    if (sscanf(line.c_str(), "%x %c %127s", &address, &kind, name) == 3) out[name] = address;
  }
  return out;
}

}  // namespace corpus
