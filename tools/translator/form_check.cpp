// The form checker's analysis of an objdump listing.
#include "tools/translator/form_check.h"

#include "tools/translator/form_check_flow.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>

namespace formcheck {
namespace {

// General registers by canonical 64-bit name.
const std::map<std::string, std::string>& RegisterAliases() {
  // Built once, on first use, and shared by later lookups.
  static const std::map<std::string, std::string> aliases = [] {
    std::map<std::string, std::string> m;
    const char* legacy[][5] = {{"rax", "eax", "ax", "al", "ah"}, {"rbx", "ebx", "bx", "bl", "bh"},
                               {"rcx", "ecx", "cx", "cl", "ch"}, {"rdx", "edx", "dx", "dl", "dh"},
                               {"rsi", "esi", "si", "sil", ""},  {"rdi", "edi", "di", "dil", ""},
                               {"rbp", "ebp", "bp", "bpl", ""},  {"rsp", "esp", "sp", "spl", ""}};
    for (auto& row : legacy)
      for (const char* name : row)
        if (*name) m[name] = row[0];
    for (int i = 8; i <= 15; ++i) {
      const std::string r = "r" + std::to_string(i);
      for (const char* suffix : {"", "d", "w", "b"}) m[r + suffix] = r;
    }
    return m;
  }();
  return aliases;
}

}  // namespace

std::string Canonical(const std::string& reg) {
  // Names outside the table, such as rip or the xmm registers, give an empty string, which
  // RegisterIndex in turn maps to -1.
  auto it = RegisterAliases().find(reg);
  return it == RegisterAliases().end() ? "" : it->second;
}

int RegisterIndex(const std::string& canonical) {
  // The x86 encoding order. The index is also the bit number that CheckFunction tests in the host
  // masks, so it must agree with the order HostRegisters uses.
  static const char* order[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  for (int i = 0; i < 16; ++i)
    if (canonical == order[i]) return i;
  return -1;
}

namespace {


// Splits the AT&T operand text at top-level commas.
std::vector<std::string> SplitOperands(const std::string& text) {
  std::vector<std::string> out;
  // Commas inside parentheses belong to one memory operand: "(%rdx,%rax,1),%eax" splits into
  // "(%rdx,%rax,1)" and "%eax". Spaces are dropped, which the parsing of operands and jump targets
  // relies on.
  int depth = 0;
  std::string cur;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

Operand ParseOperand(std::string text) {
  Operand o;
  const size_t colon = text.find(':');  // a segment prefix such as %fs:
  // Only the prefix goes, so "%es:(%rdi)" is parsed as "(%rdi)".
  if (colon != std::string::npos && text[0] == '%') text = text.substr(colon + 1);
  if (!text.empty() && text[0] == '$') {
    o.immediate = true;
    // Parsed as unsigned and then reinterpreted, so $0xffffffffffffffff becomes -1.
    o.value = static_cast<int64_t>(std::strtoull(text.c_str() + 1, nullptr, 16));
    return o;
  }
  const size_t open = text.find('(');
  // Without parentheses the text is a register or a bare address. For the latter the operand keeps
  // its defaults, and it does not count as memory.
  if (open == std::string::npos || text.rfind("%st", 0) == 0) {  // %st(1) is a register
    if (!text.empty() && text[0] == '%') o.reg = text.substr(1);
    return o;
  }
  o.memory = true;
  // Set by the presence of text and not by its value: "0x0(%rax,%rcx,1)" has a displacement
  // although it is zero, and FormProblem counts it as one.
  o.has_disp = open > 0;
  if (o.has_disp) {
    // The sign is taken off before the hex digits are read: "-0x8(%rbp)" gives magnitude 8 and
    // disp -8.
    const bool negative = text[0] == '-';
    const int64_t magnitude = static_cast<int64_t>(std::strtoull(text.c_str() + (negative ? 1 : 0), nullptr, 16));
    o.disp = negative ? -magnitude : magnitude;
  }
  const std::string inner = text.substr(open + 1, text.find(')') - open - 1);
  std::vector<std::string> parts;
  std::stringstream ss(inner);
  for (std::string p; std::getline(ss, p, ',');) parts.push_back(p);
  // Gives an empty name for a missing part, so "(,%rax,8)" ends up with an index and no base.
  auto reg = [](const std::string& p) { return p.size() > 1 && p[0] == '%' ? p.substr(1) : std::string(); };
  if (!parts.empty()) {
    const std::string b = reg(parts[0]);
    // rip is not among the aliases, so this flag is the only trace of it; the base stays empty.
    if (b == "rip") o.rip = true;
    o.base = Canonical(b);
  }
  if (parts.size() > 1) o.index = Canonical(reg(parts[1]));
  if (parts.size() > 2) o.scale = std::atoi(parts[2].c_str());
  return o;
}

std::vector<uint8_t> ParseBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::stringstream ss(text);
  for (std::string b; ss >> b;) out.push_back(static_cast<uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
  return out;
}

// Why the encoding is not a form every decoder takes ("" when it is).
std::string FormProblem(const std::vector<uint8_t>& bytes, const Operand& m) {
  // Walks the encoding in its order: legacy prefixes, an optional REX byte, then the opcode. 66,
  // F2 and F3 are only noted here, because whether they are acceptable depends on the opcode.
  size_t i = 0;
  bool p66 = false, pf2 = false, pf3 = false, rexw = false;
  for (; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0x66) p66 = true;
    else if (b == 0xF2) pf2 = true;
    else if (b == 0xF3) pf3 = true;
    else if (b == 0x67) return "address-size prefix";
    else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65) return "segment override";
    else if (b == 0xF0) return "lock prefix";
    else break;
  }
  // REX is 0x40 to 0x4F with W in bit 3. For "48 8b 02" rexw becomes true and the opcode read next
  // is 8B.
  if (i < bytes.size() && (bytes[i] & 0xF0) == 0x40) rexw = (bytes[i++] & 0x08) != 0;
  if (i >= bytes.size()) return "no opcode";
  const uint8_t op = bytes[i];
  // This byte is the second opcode byte after 0F, and ModRM after a one-byte opcode. The reg field
  // taken from it below has a meaning only in the second case.
  const uint8_t op2 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
  const uint8_t modrm_reg = i + 1 < bytes.size() ? (bytes[i + 1] >> 3) & 7 : 0;
  std::string problem;
  // Moves between memory and a register. A 16-bit store (66 89) passes while the 16-bit load does
  // not. When two checks apply, the later one names the problem.
  if (op == 0x8B || op == 0x89) {
    if (rexw) problem = "64-bit integer access";
    if (op == 0x8B && p66) problem = "16-bit register load";
  } else if (op == 0x88) {
  } else if (op == 0xC7 || op == 0xC6) {
    if (p66) problem = "16-bit immediate store";
    if (rexw) problem = "64-bit immediate store";
    // For C6 and C7 the ModRM reg field extends the opcode, and only 0 is mov.
    if (modrm_reg != 0) problem = "not mov";
  } else if (op == 0x0F && (op2 == 0xB6 || op2 == 0xB7)) {
  } else if (op == 0x0F && (op2 == 0x10 || op2 == 0x11)) {
    // F2 and F3 select the scalar moves and pass, as does the form without a prefix.
    if (p66) problem = "66-prefixed move";
    if (rexw) problem = "REX.W move";
  } else if ((op == 0xA4 || op == 0xA5 || op == 0xAA) && pf3) {
    // Returns before the index test below, as these instructions address memory through fixed
    // registers. Without F3 they fall to the refusal.
    return "";  // the block operations' implicit operands
  } else {
    problem = "instruction form no fault decoder takes";
  }
  (void)pf2;
  if (!problem.empty()) return problem;
  // Tested only once the opcode is accepted. Base with index, or base with displacement, is fine;
  // all three together is not.
  if (!m.index.empty() && m.has_disp) return "base, index and displacement";
  return "";
}

// A support helper of the translated code's headers (xbox_..., C++ names included)
// emitted out of line: its pointer arguments (Windows x64: RCX, RDX, R8, R9; a
// returned aggregate's slot is RCX too) point at host memory, the caller's locals.
bool IsSupportHelper(const std::string& function) {
  const size_t at = function.find("xbox_");
  if (at == std::string::npos) return false;
  if (at == 0) return true;
  // _Z / _ZL then the name's length, then the name.
  if (function.rfind("_Z", 0) != 0) return false;
  // Only digits may stand between the prefix and the name. "_ZL9xbox_load" is accepted, while a
  // nested name such as "_ZN3foo9xbox_loadEv" fails at the N.
  for (size_t i = function[2] == 'L' ? 3 : 2; i < at; ++i) {
    if (function[i] < '0' || function[i] > '9') return false;
  }
  return true;
}

void CheckFunction(const std::string& function, const std::vector<Instruction>& code, Result* result) {
  // The first header in a listing arrives before any instruction was gathered, so this call has
  // nothing to check.
  if (code.empty()) return;
  // One mask per instruction, in which a set bit means that the register holds a host address at
  // that point. The helper flag tells the flow analysis to treat pointer arguments as host memory.
  const std::vector<uint16_t> host = HostRegisters(code, IsSupportHelper(function));
  auto is_host = [&](size_t i, const std::string& reg) {
    // An absent base or index has index -1 and so is never host.
    const int r = RegisterIndex(reg);
    return r >= 0 && (host[i] >> r & 1) != 0;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const Instruction& c = code[i];
    // lea, nop and prefetch access nothing.
    if (c.mnemonic.rfind("lea", 0) == 0 || c.mnemonic.rfind("nop", 0) == 0 || c.mnemonic.rfind("prefetch", 0) == 0)
      continue;
    for (const Operand& o : c.ops) {
      if (!o.memory || o.rip) continue;
      // A guest address is a 32-bit value zero-extended and added to the base, which no
      // scaled index can form: scaled operands are host arrays (the x87 stack).
      if (o.scale != 1) continue;
      // One host register is enough to make the whole address a host address. What is left counts
      // as a guest access and must have an accepted form.
      if (is_host(i, o.base) || is_host(i, o.index)) continue;  // host array or stack
      ++result->guest_accesses;
      // The form is judged from the raw bytes, since the printed text can hide prefixes and REX
      // bits.
      const std::string problem = FormProblem(c.bytes, o);
      if (!problem.empty()) result->violations.push_back(c.where + " (" + problem + ")");
    }
  }
}

}  // namespace

Result CheckListing(const std::string& listing) {
  Result result;
  std::string function;
  std::vector<Instruction> code;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // "0000000000000000 <name>:" starts a function.
    const size_t lt = line.find(" <");
    if (!line.empty() && line.back() == ':' && lt != std::string::npos && line[0] != ' ' && line[0] != '\t') {
      // The finished function is checked before its name is replaced, because the name decides
      // whether it is a support helper.
      CheckFunction(function, code, &result);
      code.clear();
      // The 4 is the two characters of " <" and the two of ">:" around the name.
      function = line.substr(lt + 2, line.size() - lt - 4);
      ++result.functions;
      continue;
    }
    // "   4:\t8b 04 02   \tmov    (%rdx,%rax,1),%eax"
    const size_t tab1 = line.find('\t');
    // "\t\t\t1a: IMAGE_REL_AMD64_REL32\tname": the symbol a call or operand names.
    const size_t rel = line.find("IMAGE_REL_");
    // A relocation line follows the instruction it patches, so its symbol goes to the last one
    // gathered, replacing a name taken from a call's text.
    if (rel != std::string::npos && !code.empty()) {
      const size_t tab = line.find('\t', rel);
      if (tab != std::string::npos) code.back().symbol = line.substr(tab + 1);
      continue;
    }
    // An instruction line has its offset and colon before the first tab. With no colon at all find
    // returns npos, which is greater than tab1, so that line is skipped too.
    if (tab1 == std::string::npos || line.find(':') > tab1) continue;
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;  // relocation lines and byte-only continuations
    Instruction in;
    // Leaves out the colon but keeps the leading spaces, which strtoull ignores and the where text
    // strips.
    const std::string offset = line.substr(0, tab1 - 1);
    in.offset = std::strtoull(offset.c_str(), nullptr, 16);
    in.bytes = ParseBytes(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::string text = line.substr(tab2 + 1);
    const size_t comment = text.find('#');
    // objdump's trailing note, such as the resolved address of a rip operand, would otherwise be
    // parsed as part of the last operand.
    if (comment != std::string::npos) text = text.substr(0, comment);
    std::stringstream ts(text);
    std::string mnemonic, rest;
    ts >> mnemonic;
    // These prefixes stay in the name, giving for example "rep stos", so the instruction is
    // recorded as one.
    if (mnemonic == "rep" || mnemonic == "repz" || mnemonic == "repnz" || mnemonic == "lock") {
      std::string next;
      ts >> next;
      mnemonic += " " + next;
    }
    // Prefixes objdump prints as words; the bytes carry them for the form check.
    while (mnemonic == "data16" || mnemonic == "addr32" || mnemonic == "cs" || mnemonic == "ds" || mnemonic == "es" ||
           mnemonic == "ss" || mnemonic == "fs" || mnemonic == "gs" || mnemonic == "notrack" || mnemonic == "bnd" ||
           mnemonic.rfind("rex", 0) == 0) {
      if (!(ts >> mnemonic)) break;
    }
    std::getline(ts, rest);
    // A call resolved inside the object has no relocation: objdump names its target.
    const size_t open = rest.find('<'), close = rest.rfind('>');
    if (mnemonic.rfind("call", 0) == 0 && open != std::string::npos && close != std::string::npos && open < close) {
      const std::string target = rest.substr(open + 1, close - open - 1);
      // A name with an offset, as in "<f+0x12>", points inside a function and is not taken as the
      // callee.
      if (target.find('+') == std::string::npos) in.symbol = target;
    }
    for (const std::string& t : SplitOperands(rest)) in.ops.push_back(ParseOperand(t));
    in.mnemonic = mnemonic;
    in.text = text;
    in.where = function + "+0x" + offset.substr(offset.find_first_not_of(' ')) + ": " + text;
    // Control does not fall through to the next instruction after these; a conditional jump is not
    // among them.
    in.ends_path = mnemonic.rfind("jmp", 0) == 0 || mnemonic.rfind("ret", 0) == 0 || mnemonic == "ud2";
    if (mnemonic[0] == 'j' && !rest.empty()) {
      const std::string t = SplitOperands(rest).empty() ? "" : SplitOperands(rest)[0];
      // Jump targets are printed as bare hex. "4a <f+0x4a>" becomes "4a<f+0x4a>" once the spaces
      // are gone, and strtoull stops at the "<" with 0x4a. An indirect jump, marked by "*", gets
      // no target.
      if (!t.empty() && t[0] != '*' && t[0] != '%') in.target = static_cast<int64_t>(std::strtoull(t.c_str(), nullptr, 16));
    }
    code.push_back(std::move(in));
  }
  // No header follows the last function, so it is checked here.
  CheckFunction(function, code, &result);
  return result;
}

}  // namespace formcheck
