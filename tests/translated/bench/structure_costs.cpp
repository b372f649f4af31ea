#include "tests/translated/bench/structure_costs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace bench_structure {

const char* const kPartLabels[kPartCount] = {"register hand-over", "guest calls as host calls", "guest stack",
                                             "rest"};

namespace {

bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }
bool StartsWith(const std::string& s, const char* what) { return s.compare(0, strlen(what), what) == 0; }

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// What a guest instruction's block is, from its "// ADDRESS mnemonic ..." comment.
enum class Block { kNone, kCall, kReturn, kStack, kOther };

Block BlockOf(const std::string& trimmed) {
  // "// 0001118B call 0x0001E1D0": eight hex digits, a space, the mnemonic.
  if (!StartsWith(trimmed, "// ") || trimmed.size() < 12 || trimmed[11] != ' ') return Block::kNone;
  for (size_t i = 3; i < 11; ++i)
    if (!isxdigit(static_cast<unsigned char>(trimmed[i]))) return Block::kNone;
  const std::string mnemonic = trimmed.substr(12, trimmed.find(' ', 12) - 12);
  if (mnemonic == "call") return Block::kCall;
  if (mnemonic == "ret" || mnemonic == "retn") return Block::kReturn;
  if (StartsWith(mnemonic, "push") || StartsWith(mnemonic, "pop") || mnemonic == "leave" || mnemonic == "enter")
    return Block::kStack;
  return Block::kOther;
}

// A call of a translated function as a statement: "sub_0001E1D0();".
bool IsTranslatedCall(const std::string& trimmed) {
  if (trimmed.size() < 4 || trimmed.compare(trimmed.size() - 3, 3, "();") != 0) return false;
  if (StartsWith(trimmed, "xbox_")) return false;  // runtime services: the poll's preemption point
  for (size_t i = 0; i + 3 < trimmed.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(trimmed[i])) && trimmed[i] != '_') return false;
  return true;
}

// The guest register file, the x87 and XMM state and the flags between locals and globals.
bool IsHandOverText(const std::string& s) {
  return Has(s, "::g_") || Has(s, "g_fpu_stack[") || Has(s, "g_fpu_top") || Has(s, "g_xmm") ||
         Has(s, "FromGlobal(") || Has(s, "ToGlobal(") || Has(s, "g_sehebp") || Has(s, "g_flags_");
}

bool IsStackText(const std::string& s) {
  return Has(s, "xbox_StackAddress(") || Has(s, "xbox_Push") || Has(s, "xbox_Pop");
}

// A helper call alone on a line of a call or return block that is none of the guest
// accesses: a hand-over helper (the x87 and XMM copies go through such helpers).
bool IsHelperStatement(const std::string& t) {
  return StartsWith(t, "xbox_") && t.back() == ';' && !Has(t, "xbox_Load") && !Has(t, "xbox_Store") &&
         !Has(t, "xbox_Guest") && !Has(t, "xbox_PreemptionPoint") && !Has(t, "xbox_Report");
}

}  // namespace

std::vector<Part> ClassifyGeneratedLines(const std::vector<std::string>& lines) {
  std::vector<Part> parts(lines.size(), kRest);
  bool in_function = false, in_entry = false;
  Block block = Block::kNone;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string t = Trimmed(line);
    Part& part = parts[i];
    // A function's first and last lines carry the host prologue and epilogue.
    if (!line.empty() && line[0] != ' ' && t.back() == '{' && Has(line, "(void)") && !in_function) {
      part = kHostCalls, in_function = true, in_entry = true, block = Block::kNone;
      continue;
    }
    if (line == "}" && in_function) {
      part = kHostCalls, in_function = false;
      continue;
    }
    if (!in_function) continue;
    const Block b = BlockOf(t);
    if (b != Block::kNone) {
      block = b, in_entry = false;
      continue;
    }
    if (in_entry && (IsHandOverText(t) || Has(t, "g_guest_base") || Has(t, "CurrentBase("))) {
      part = kHandOver;  // the entry's loads of the register file, flags and base
      continue;
    }
    if (t == "return;" || IsTranslatedCall(t) || Has(t, "xbox_GuestIndirectCall(") || Has(t, "xbox_GuestIndirectJump(")) {
      part = kHostCalls;
    } else if (block == Block::kCall && StartsWith(t, "xbox_Push32(base, 0x")) {
      part = kHostCalls;  // the return address
    } else if (block == Block::kReturn && StartsWith(t, "g_esp +=")) {
      part = kHostCalls;  // the return address popped
    } else if (IsHandOverText(t)) {
      part = kHandOver;
    } else if (IsStackText(t) || block == Block::kStack) {
      part = kStack;
    } else if ((block == Block::kCall || block == Block::kReturn) && IsHelperStatement(t)) {
      part = kHandOver;
    }
  }
  return parts;
}

std::vector<InstructionCost> ReadCallgrind(std::istream& in) {
  std::vector<InstructionCost> out;
  std::string object, function;
  bool call_cost_next = false;
  for (std::string line; std::getline(in, line);) {
    if (StartsWith(line, "ob=")) {
      object = line.substr(3);
    } else if (StartsWith(line, "fn=")) {
      function = line.substr(3);
    } else if (StartsWith(line, "calls=")) {
      call_cost_next = true;  // the next cost line is the call's inclusive cost
    } else if (StartsWith(line, "0x")) {
      unsigned long long address = 0, source_line = 0, cost = 0;
      const bool read = sscanf(line.c_str(), "%llx %llu %llu", &address, &source_line, &cost) == 3;
      if (read && !call_cost_next) out.push_back({object, function, address, cost});
      call_cost_next = false;
    }
  }
  return out;
}

Parts Attribute(const std::vector<InstructionCost>& costs, const Resolver& resolve, const SourceReader& read) {
  Parts parts;
  std::map<std::string, std::vector<size_t>> by_object;
  for (size_t i = 0; i < costs.size(); ++i) by_object[costs[i].object].push_back(i);
  std::map<std::string, std::vector<Part>> classified;  // by file; empty when not generated
  // Runtime lookups behind an indirect call are part of the call.
  const auto runtime_part = [](const std::string& function) {
    return Has(function, "xbox_Lookup") ? kHostCalls : kRest;
  };
  for (const auto& [object, indices] : by_object) {
    std::vector<uint64_t> addresses;
    for (size_t i : indices) addresses.push_back(costs[i].address);
    const std::vector<Frame> frames = resolve(object, addresses);
    if (frames.size() != addresses.size()) return Parts{};
    for (size_t k = 0; k < indices.size(); ++k) {
      const InstructionCost& c = costs[indices[k]];
      const Frame& f = frames[k];
      auto found = classified.find(f.file);
      if (found == classified.end()) found = classified.emplace(f.file, ClassifyGeneratedLines(read(f.file))).first;
      const std::vector<Part>& lines = found->second;
      Part part = runtime_part(c.function);
      if (!lines.empty()) part = f.line >= 1 && f.line <= lines.size() ? lines[f.line - 1] : kRest;
      parts.host[part] += c.cost;
    }
  }
  parts.ok = true;
  return parts;
}

std::vector<Frame> ResolveWithAddr2line(const std::string& object, const std::vector<uint64_t>& addresses) {
  std::vector<Frame> frames;
  char list[] = "/tmp/qrvne-addresses-XXXXXX";
  const int fd = mkstemp(list);
  if (fd < 0) return frames;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "w"), fclose);
    if (!file) return close(fd), unlink(list), frames;
    for (uint64_t a : addresses) fprintf(file.get(), "0x%llx\n", static_cast<unsigned long long>(a));
  }
  // -a prints each address before its frames, innermost first: the last is the outermost.
  const std::string command = "addr2line -i -a -e '" + object + "' < " + list + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char text[4096];
    while (fgets(text, sizeof text, pipe)) {
      std::string line = Trimmed(std::string(text, strcspn(text, "\n")));
      if (StartsWith(line, "0x")) {
        frames.push_back({});
        continue;
      }
      if (frames.empty()) continue;
      line = line.substr(0, line.find(" ("));  // " (discriminator N)"
      const size_t colon = line.rfind(':');
      Frame f;
      f.file = line.substr(0, colon);
      if (colon != std::string::npos) f.line = static_cast<uint32_t>(strtoul(line.c_str() + colon + 1, nullptr, 10));
      frames.back() = f;
    }
    pclose(pipe);
  }
  unlink(list);
  return frames;
}

SourceReader GeneratedSourcesIn(const std::string& directory) {
  return [directory](const std::string& file) {
    std::vector<std::string> lines;
    const std::string name = file.substr(file.rfind('/') + 1);
    if (name.empty() || name == "??") return lines;
    std::ifstream in(directory + "/" + name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
}

}  // namespace bench_structure
