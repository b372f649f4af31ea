// The mapping file "qrvne_input.ini" beside the executable: one "Control=kind:code"
// line per control, written by the Controls tab and read once at start-up.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "input/pad_host.h"
#include "input/pad_internal.h"

namespace {

constexpr char kMappingFileName[] = "qrvne_input.ini";
constexpr char kHeaderLine[] = "# QRVNE pad mapping. Control = kind:code\n";
constexpr char kKindsLine[] = "# kind 0=unbound 1=pad button 2=pad trigger 3=pad axis 4=key(VK)\n";
constexpr int kLinePiece = 255;  // a longer line is read, and parsed, piece by piece
constexpr int32_t kLastKind = PAD_BINDING_KEY;

char g_mapping_path[PAD_MAPPING_PATH_CAPACITY];
bool g_mapping_path_built = false;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal value as the C library reads one (leading blanks, a sign, digits up to the
// first other character; none gives 0); false when it does not fit in 32 bits.
bool ParseDecimal(const char* text, int32_t* value) {
  while (IsBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > limit) return false;
  }
  *value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

void ParseLine(char* line) {
  if (line[0] == '#' || line[0] == ';') return;
  char* equals = std::strchr(line, '=');
  if (!equals) return;
  char* colon = std::strchr(equals + 1, ':');
  if (!colon) return;
  *equals = 0;
  *colon = 0;
  int32_t kind = 0;
  int32_t code = 0;
  if (!ParseDecimal(equals + 1, &kind) || !ParseDecimal(colon + 1, &code)) return;
  if (kind < PAD_BINDING_UNBOUND || kind > kLastKind) return;
  PadBinding* bindings = PadMappingBindings();
  for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) {
    if (std::strcmp(line, PadControlName(i)) == 0) {
      bindings[i] = {kind, code};
      return;
    }
  }
}

}  // namespace

void PadMappingPathFor(const char* module_path, uint32_t module_length, uint32_t capacity,
                       char out[PAD_MAPPING_PATH_CAPACITY]) {
  std::snprintf(out, PAD_MAPPING_PATH_CAPACITY, "%s", kMappingFileName);
  // A cut module path names another folder: the bare name stays, relative to the
  // executable's folder, which start-up made current.
  if (module_length == 0 || module_length >= capacity) return;
  const char* slash = std::strrchr(module_path, '\\');
  if (!slash) return;
  const size_t folder = static_cast<size_t>(slash - module_path) + 1;
  if (folder + sizeof(kMappingFileName) > PAD_MAPPING_PATH_CAPACITY) return;
  std::memcpy(out, module_path, folder);
  std::memcpy(out + folder, kMappingFileName, sizeof(kMappingFileName));
}

const char* PadMappingPath(void) {
  if (g_mapping_path_built) return g_mapping_path;
  char module_path[PAD_MAPPING_PATH_CAPACITY] = {};
  const uint32_t length = PadHostModulePath(module_path, PAD_MAPPING_PATH_CAPACITY);
  PadMappingPathFor(module_path, length, PAD_MAPPING_PATH_CAPACITY, g_mapping_path);
  g_mapping_path_built = true;
  return g_mapping_path;
}

bool PadMappingSave(const char* path) {
  FILE* file = std::fopen(path ? path : PadMappingPath(), "wb");
  if (!file) return false;
  std::fputs(kHeaderLine, file);
  std::fputs(kKindsLine, file);
  const PadBinding* bindings = PadMappingBindings();
  for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) {
    std::fprintf(file, "%s=%d:%d\n", PadControlName(i), bindings[i].kind, bindings[i].code);
  }
  // A full disc must not read as saved.
  const bool written = !std::ferror(file);
  return std::fclose(file) == 0 && written;
}

bool PadMappingLoad(const char* path) {
  FILE* file = std::fopen(path ? path : PadMappingPath(), "rb");
  if (!file) return false;
  PadMappingReset();
  char line[kLinePiece + 1];
  while (std::fgets(line, sizeof(line), file)) ParseLine(line);
  std::fclose(file);
  return true;
}
