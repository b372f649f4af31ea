// The profile: one fact of the guest executable per line, "key value...", with #
// comments. The synthetic guest and the game each have one. Keys:
//   code_range START END          guest code; END may itself be the last entry
//   entry_point ADDRESS           becomes xbe_entry_point
//   thunk_table ADDRESS SLOTS     the kernel import array
//   hook ADDRESS NAME [replaced]  a hook's row; "replaced" keeps the body as sub_XXXXXXXX
//   frame_routine ADDRESS sets|restores   hands EBP back through g_sehebp
//   float_to_int ADDRESS          the float-to-int routine (replaced inline)
//   float_to_int_shape on|off     without float_to_int: find it by its code (default on)
//   garbage_call SITE TARGET      the one call to no code
//   initializer_table START END   a table of initialiser pointers [START, END)
//   entry ADDRESS / exclude ADDRESS / allow_privileged ADDRESS
//   data_pointers on|off, padding_entries on|off, shards N
#include <cstdlib>
#include <sstream>

#include "tools/translator/translator.h"

namespace translator {
namespace {

bool ParseNumber(const std::string& word, uint32_t* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = strtoull(word.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseSwitch(const std::string& word, bool* out) {
  if (word == "on") return *out = true, true;
  if (word == "off") return *out = false, true;
  return false;
}

}  // namespace

bool ParseProfile(const std::string& text, Profile* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool have_range = false;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string& key = w[0];
    uint32_t a = 0, b = 0;
    bool ok = true;
    auto need = [&](size_t n) { return w.size() == n + 1; };
    if (key == "code_range" && need(2)) {
      ok = ParseNumber(w[1], &out->code_start) && ParseNumber(w[2], &out->code_end) &&
           out->code_start <= out->code_end;
      have_range = ok;
    } else if (key == "entry_point" && need(1)) {
      ok = ParseNumber(w[1], &out->entry_point);
    } else if (key == "thunk_table" && need(2)) {
      ok = ParseNumber(w[1], &out->thunk_table) && ParseNumber(w[2], &out->thunk_slots);
    } else if (key == "hook" && (need(2) || need(3))) {
      HookSpec h;
      ok = ParseNumber(w[1], &h.address) && w[2].rfind("xbox_", 0) == 0;
      h.name = w[2];
      if (w.size() == 4) {
        ok = ok && w[3] == "replaced";
        h.body = HookBody::kReplaced;
      }
      out->hooks.push_back(h);
    } else if (key == "frame_routine" && need(2)) {
      ok = ParseNumber(w[1], &a) && (w[2] == "sets" || w[2] == "restores");
      out->frame_routines[a] = w[2] == "sets" ? FrameRoutine::kSets : FrameRoutine::kRestores;
    } else if (key == "float_to_int" && need(1)) {
      ok = ParseNumber(w[1], &out->float_to_int);
    } else if (key == "float_to_int_shape" && need(1)) {
      ok = ParseSwitch(w[1], &out->float_to_int_shape);
    } else if (key == "garbage_call" && need(2)) {
      ok = ParseNumber(w[1], &a) && ParseNumber(w[2], &b);
      out->garbage_calls[a] = b;
    } else if (key == "initializer_table" && need(2)) {
      ok = ParseNumber(w[1], &a) && ParseNumber(w[2], &b) && a <= b;
      out->initializer_tables.push_back({a, b});
    } else if (key == "entry" && need(1)) {
      ok = ParseNumber(w[1], &a);
      out->extra_entries.insert(a);
    } else if (key == "exclude" && need(1)) {
      ok = ParseNumber(w[1], &a);
      out->excluded_entries.insert(a);
    } else if (key == "allow_privileged" && need(1)) {
      ok = ParseNumber(w[1], &a);
      out->allowed_privileged.insert(a);
    } else if (key == "data_pointers" && need(1)) {
      ok = ParseSwitch(w[1], &out->scan_data_pointers);
    } else if (key == "padding_entries" && need(1)) {
      ok = ParseSwitch(w[1], &out->padding_entries);
    } else if (key == "shards" && need(1)) {
      ok = ParseNumber(w[1], &out->shards) && out->shards >= 1 && out->shards <= 4096;
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "profile line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  if (!have_range || out->entry_point == 0) {
    *error = "profile: code_range and entry_point are required";
    return false;
  }
  return true;
}

}  // namespace translator
