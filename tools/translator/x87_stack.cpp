// The x87 stack with its top tracked statically: when every instruction of a function
// sees one stack depth on all paths, ST(i) is a fixed local (slot (i - depth) & 7 of
// the eight registers as they stood at entry) and the stack lives in host registers.
// The globals are written back at the sync points (with TOP as entry TOP - depth) and
// re-read after them; a call that leaves a result on the stack moves the entry TOP,
// never the depth. Functions whose depth is not fixed keep the global model.
#include <cctype>
#include <cstring>

#include "tools/translator/x87_stack.h"

namespace translator {
namespace {

constexpr uint32_t kSlots = 8;

// The locals the function's code reads or writes, and those it writes: only these
// are handed over at sync points (the globals already hold every other slot).
struct SlotUse {
  uint32_t touched = 0;
  uint32_t written = 0;
};

// The helpers that work on the global stack, each with its statement on the locals:
// @0@ and @1@ are ST(0) and ST(1) before it, @P@ the register a push writes.
struct Helper {
  const char* call;    // a whole statement on the global stack
  int net;             // pushes minus pops
  const char* locals;  // the same on the locals
};
constexpr Helper kHelpers[] = {
    {"xbox_X87Fsin();", 0, "@0@ = qrvne_musl_sin(@0@);"},
    {"xbox_X87Fcos();", 0, "@0@ = qrvne_musl_cos(@0@);"},
    {"xbox_X87Fsincos();", 1, "{ const double x87x = @0@; @0@ = qrvne_musl_sin(x87x); @P@ = qrvne_musl_cos(x87x); }"},
    {"xbox_X87Fptan();", 1, "@0@ = qrvne_musl_tan(@0@); @P@ = xbox_X87Const(X87_ONE_BITS);"},
    {"xbox_X87Fpatan();", -1, "@1@ = qrvne_musl_atan2(@1@, @0@);"},
    {"xbox_X87Fyl2x();", -1, "@1@ = xbox_X87Fyl2xOf(@0@, @1@);"},
    {"xbox_X87F2xm1();", 0, "@0@ = xbox_X87F2xm1Of(@0@);"},
    {"xbox_X87Fscale();", 0, "@0@ = xbox_X87FscaleOf(@0@, @1@);"},
    {"xbox_X87Fprem();", 0, "@0@ = std::fmod(@0@, @1@);"},
};

uint32_t SlotIndex(int depth, uint32_t i) { return static_cast<uint32_t>(static_cast<int>(i) - depth) & 7u; }
std::string Slot(int depth, uint32_t i) { return "x87s" + std::to_string(SlotIndex(depth, i)); }

enum class Access { kRead, kWrite, kReadWrite };

// How the expression ending before t[i] is used: read, assigned, or updated in place.
Access AccessAt(const char* t, size_t i) {
  while (t[i] == ' ') ++i;
  if (t[i] == '=') return t[i + 1] == '=' ? Access::kRead : Access::kWrite;
  if (t[i] != '\0' && strchr("+-*/%&|^", t[i]) && t[i + 1] == '=') return Access::kReadWrite;
  return Access::kRead;
}

// What the scan of one piece learns: the slots it names, its events in text order
// and where its gotos leave, and whether its braces nest (conditional code is told
// by them).
struct Trace {
  SlotUse use;
  std::vector<X87Event> events;
  std::vector<std::pair<size_t, std::string>> exits;  // (position in events, label)
  int braces = 0;
  bool balanced = true;
};

void Note(Trace* trace, uint32_t slot, Access access, bool kill = false) {
  if (!trace) return;
  const uint32_t bit = 1u << slot;
  trace->use.touched |= bit;
  if (access != Access::kWrite) trace->events.push_back({X87Event::kRead, bit});
  if (access != Access::kRead) {
    trace->use.written |= bit;
    // Only a push at the instruction's own level writes on every path through it.
    trace->events.push_back({kill && trace->braces <= 1 ? X87Event::kKill : X87Event::kWrite, bit});
  }
}

std::string HelperOnLocals(const Helper& h, int depth, Trace* trace) {
  std::string o;
  for (const char* c = h.locals; *c; ++c) {
    if (c[0] == '@' && (c[1] == '0' || c[1] == '1' || c[1] == 'P') && c[2] == '@') {
      const uint32_t slot = c[1] == 'P' ? SlotIndex(depth + 1, 0) : SlotIndex(depth, static_cast<uint32_t>(c[1] - '0'));
      Note(trace, slot, AccessAt(c, 3));
      o += "x87s" + std::to_string(slot);
      c += 2;
    } else {
      o += *c;
    }
  }
  return o;
}

std::string SyncOutText(int depth, uint32_t slots, bool top_current) {
  std::string o;
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (slots & (1u << s))
      o += "g_fpu_stack[(x87top + " + std::to_string(s) + "u) & 7u] = x87s" + std::to_string(s) + "; ";
  }
  if (!top_current) o += "g_fpu_top = x87top - " + std::to_string(depth) + "u;";
  return o;
}

std::string SyncInText(int depth, uint32_t slots) {
  std::string o = "x87top = g_fpu_top + " + std::to_string(depth) + "u; ";
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (slots & (1u << s))
      o += "x87s" + std::to_string(s) + " = g_fpu_stack[(x87top + " + std::to_string(s) + "u) & 7u]; ";
  }
  return o;
}

// The sets the rewrite gives the sync points of one piece, in order: from the flow
// analysis, or the function's whole sets when a piece's braces did not nest.
struct SyncCursor {
  const X87Sync* sync = nullptr;
  uint32_t all_written = 0, all_touched = 0;
  size_t out = 0, in = 0;
  // The slots of the next sync-out, and whether g_fpu_top is current there.
  uint32_t NextOut(bool* top_current) {
    *top_current = sync && sync->top_current[out];
    return sync ? sync->out[out++] : all_written;
  }
  uint32_t NextIn() { return sync ? sync->in[in++] : all_touched; }
};

bool StartsWith(const std::string& t, size_t i, const char* p) { return t.compare(i, strlen(p), p) == 0; }

bool ReadNumber(const std::string& t, size_t* i, uint32_t* value) {
  size_t j = *i;
  uint32_t v = 0;
  while (j < t.size() && isdigit(static_cast<unsigned char>(t[j]))) v = v * 10 + (t[j++] - '0');
  if (j == *i) return false;
  *value = v;
  *i = j;
  return true;
}

// The argument of xbox_X87Push( up to its closing parenthesis, from i (after the '(').
bool PushArgument(const std::string& t, size_t* i, std::string* arg) {
  int level = 1;
  size_t j = *i;
  while (j < t.size()) {
    if (t[j] == '(') ++level;
    if (t[j] == ')' && --level == 0) break;
    ++j;
  }
  if (j >= t.size()) return false;
  *arg = t.substr(*i, j - *i);
  *i = j + 1;
  return true;
}

// One scan of a piece from its start depth: rewrites (when out is given, the sync
// points from cursor) and reports the depth at each goto and at the end, and what
// the piece does with the slots into trace (when given). False when the piece uses
// the stack in a way the static model does not cover.
bool Scan(const std::string& t, int depth, std::string* out, std::vector<std::pair<std::string, int>>* gotos,
          int* end_depth, Trace* trace, SyncCursor* cursor) {
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '/') {  // a comment, to the end of its line
      const size_t e = t.find('\n', i);
      const size_t j = e == std::string::npos ? t.size() : e;
      if (out) out->append(t, i, j - i);
      i = j;
      continue;
    }
    if (trace && (t[i] == '{' || t[i] == '}')) {
      trace->braces += t[i] == '{' ? 1 : -1;
      if (trace->braces < 0) trace->balanced = false;
    }
    if (t[i] == 'g' && (StartsWith(t, i, "g_fpu_top") || StartsWith(t, i, "g_fpu_stack"))) return false;
    if (t[i] == 'g' && StartsWith(t, i, "goto ")) {
      size_t j = i + 5;
      while (j < t.size() && t[j] != ';') ++j;
      if (gotos) gotos->push_back({t.substr(i + 5, j - i - 5), depth});
      if (trace) trace->exits.push_back({trace->events.size(), t.substr(i + 5, j - i - 5)});
    }
    if (t[i] == '@') {
      const bool poll_out = StartsWith(t, i, kX87PollOutMark);
      if (poll_out || StartsWith(t, i, kX87SyncOutMark)) {
        if (trace) {
          const bool every_path = !poll_out && trace->braces <= 1;
          trace->events.push_back({every_path ? X87Event::kSyncOut : X87Event::kSyncOutMaybe, 0, depth});
        }
        if (out) {
          bool top_current = false;
          const uint32_t slots = cursor->NextOut(&top_current);
          *out += SyncOutText(depth, slots, top_current);
        }
        i += strlen(poll_out ? kX87PollOutMark : kX87SyncOutMark);
        continue;
      }
      const bool poll = StartsWith(t, i, kX87PollInMark);
      if (poll || StartsWith(t, i, kX87SyncInMark)) {
        if (trace) {
          const bool every_path = !poll && trace->braces <= 1;
          trace->events.push_back({every_path ? X87Event::kSyncIn : X87Event::kSyncInMaybe, 0, depth});
        }
        if (out) *out += SyncInText(depth, cursor->NextIn());
        i += strlen(poll ? kX87PollInMark : kX87SyncInMark);
        continue;
      }
    }
    if (t[i] == 'x' && StartsWith(t, i, "xbox_X87")) {
      if (StartsWith(t, i, "xbox_X87St(")) {
        size_t j = i + strlen("xbox_X87St(");
        uint32_t n = 0;
        if (!ReadNumber(t, &j, &n) || !StartsWith(t, j, "u)") || n >= kSlots) return false;
        Note(trace, SlotIndex(depth, n), AccessAt(t.c_str(), j + 2));
        if (out) *out += Slot(depth, n);
        i = j + 2;
        continue;
      }
      if (StartsWith(t, i, "xbox_X87Push(")) {
        size_t j = i + strlen("xbox_X87Push(");
        std::string arg, rewritten;
        if (!PushArgument(t, &j, &arg)) return false;
        int inner = depth;
        std::vector<std::pair<std::string, int>> none;
        if (!Scan(arg, depth, out ? &rewritten : nullptr, &none, &inner, trace, cursor) || inner != depth ||
            !none.empty())
          return false;
        Note(trace, SlotIndex(depth + 1, 0), Access::kWrite, true);
        if (out) *out += Slot(depth + 1, 0) + " = (" + rewritten + ")";
        ++depth;
        i = j;
        continue;
      }
      if (StartsWith(t, i, "xbox_X87Pop(")) {
        size_t j = i + strlen("xbox_X87Pop(");
        uint32_t n = 1;
        if (t[j] != ')') {
          if (!ReadNumber(t, &j, &n) || t[j] != 'u') return false;
          ++j;
        }
        if (t[j] != ')') return false;
        if (out) *out += "(void)0";
        depth -= static_cast<int>(n);
        i = j + 1;
        continue;
      }
      bool helper = false;
      for (const Helper& h : kHelpers) {
        if (!StartsWith(t, i, h.call)) continue;
        const std::string on_locals = HelperOnLocals(h, depth, trace);
        if (out) *out += on_locals;
        depth += h.net;
        i += strlen(h.call);
        helper = true;
        break;
      }
      if (helper) continue;
      // Any other x87 helper is pure (conversions, compares, rounding) or a runtime
      // call wrapped in sync marks.
    }
    if (out) *out += t[i];
    ++i;
  }
  *end_depth = depth;
  return true;
}

bool UsesStack(const std::string& t) {
  return t.find("xbox_X87") != std::string::npos || t.find("g_fpu_top") != std::string::npos ||
         t.find("g_fpu_stack") != std::string::npos;
}

std::string RemoveMarks(const std::string& t) {
  std::string o;
  o.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    const char* mark = nullptr;
    if (t[i] == '@') {
      for (const char* m : {kX87SyncOutMark, kX87SyncInMark, kX87PollOutMark, kX87PollInMark}) {
        if (StartsWith(t, i, m)) mark = m;
      }
    }
    if (mark) {
      i += strlen(mark);
    } else {
      o += t[i++];
    }
  }
  return o;
}

}  // namespace

bool PlaceX87Stack(std::vector<X87Piece>* pieces, const std::map<std::string, size_t>& label_piece,
                   size_t entry_piece, std::string* prologue) {
  bool any = false;
  for (const X87Piece& p : *pieces) any = any || UsesStack(p.text);
  bool fixed = any && entry_piece < pieces->size();
  std::vector<int> depth(pieces->size(), 0);
  std::vector<bool> seen(pieces->size(), false);
  std::vector<X87Flow> flow(pieces->size());
  SlotUse use;
  bool balanced = true;
  if (fixed) {
    std::vector<size_t> work{entry_piece};
    seen[entry_piece] = true;
    while (fixed && !work.empty()) {
      const size_t k = work.back();
      work.pop_back();
      std::vector<std::pair<std::string, int>> gotos;
      int end = 0;
      Trace trace;
      if (!Scan((*pieces)[k].text, depth[k], nullptr, &gotos, &end, &trace, nullptr)) {
        fixed = false;
        break;
      }
      use.touched |= trace.use.touched;
      use.written |= trace.use.written;
      balanced = balanced && trace.balanced && trace.braces == 0;
      flow[k].events = std::move(trace.events);
      flow[k].falls_through = (*pieces)[k].falls_through;
      for (const auto& [at, label] : trace.exits) {
        auto it = label_piece.find(label);
        if (it != label_piece.end()) flow[k].exits.push_back({at, it->second});
      }
      std::vector<std::pair<size_t, int>> next;
      for (auto& [label, d] : gotos) {
        auto it = label_piece.find(label);
        if (it == label_piece.end()) {
          fixed = false;
          break;
        }
        next.push_back({it->second, d});
      }
      if ((*pieces)[k].falls_through) {
        if (k + 1 >= pieces->size()) fixed = false;
        else next.push_back({k + 1, end});
      }
      for (auto& [n, d] : next) {
        if (!seen[n]) {
          seen[n] = true;
          depth[n] = d;
          work.push_back(n);
        } else if (depth[n] != d) {
          fixed = false;
        }
      }
    }
    for (size_t k = 0; fixed && k < pieces->size(); ++k) fixed = seen[k];
  }
  std::vector<X87Sync> syncs;
  uint32_t entry_loads = use.touched;
  if (fixed && balanced) PlaceX87Syncs(flow, entry_piece, &syncs, &entry_loads);
  for (size_t k = 0; k < pieces->size(); ++k) {
    X87Piece& p = (*pieces)[k];
    if (!fixed) {
      p.text = RemoveMarks(p.text);
      continue;
    }
    std::string out;
    int end = 0;
    SyncCursor cursor;
    cursor.sync = syncs.empty() ? nullptr : &syncs[k];
    cursor.all_written = use.written;
    cursor.all_touched = use.touched;
    Scan(p.text, depth[k], &out, nullptr, &end, nullptr, &cursor);
    p.text = out;
  }
  if (fixed) {
    std::string locals;
    for (uint32_t s = 0; s < kSlots; ++s) {
      if (use.touched & (1u << s)) locals += "  double x87s" + std::to_string(s) + ";\n";
    }
    *prologue = "  uint32_t x87top = g_fpu_top;\n" + locals + "  " + SyncInText(0, entry_loads) + "\n";
  }
  return fixed;
}

}  // namespace translator
