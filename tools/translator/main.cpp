// The translator: guest XBE and profile in, generated C++ out.
//   translator --xbe QRVN.xbe --profile guest.profile --out DIR
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/translator/translator.h"

namespace {

bool ReadFile(const char* path, std::string* out) {
  // Binary mode keeps the XBE's bytes exact on platforms that would otherwise translate line
  // endings.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* xbe_path = nullptr;
  const char* profile_path = nullptr;
  const char* out_dir = nullptr;
  // Options come in pairs, and i + 1 < argc keeps argv[i + 1] a real argument. A lone last word is
  // ignored, an unknown option is skipped with its value, and a repeated one takes its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--xbe")) xbe_path = argv[i + 1];
    else if (!strcmp(argv[i], "--profile")) profile_path = argv[i + 1];
    else if (!strcmp(argv[i], "--out")) out_dir = argv[i + 1];
  }
  if (!xbe_path || !profile_path || !out_dir) {
    fprintf(stderr, "usage: translator --xbe QRVN.xbe --profile FILE --out DIR\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string xbe_bytes, profile_text, error;
  // The comma operator drops fprintf's result, so main returns 1 here and in the failures below;
  // status 2 is kept for bad usage.
  if (!ReadFile(xbe_path, &xbe_bytes)) return fprintf(stderr, "translator: cannot read %s\n", xbe_path), 1;
  if (!ReadFile(profile_path, &profile_text)) return fprintf(stderr, "translator: cannot read %s\n", profile_path), 1;
  translator::Program program;
  if (!translator::ParseProfile(profile_text, &program.profile, &error)) {
    return fprintf(stderr, "translator: %s\n", error.c_str()), 1;
  }
  xbe::Image image;
  if (!xbe::Read(reinterpret_cast<const uint8_t*>(xbe_bytes.data()), xbe_bytes.size(), &image, &error)) {
    return fprintf(stderr, "translator: %s: %s\n", xbe_path, error.c_str()), 1;
  }
  program.image.Load(image);
  translator::Decoder decoder;
  // Discovery gets its profile and image through program, so both must be filled in before this
  // call.
  translator::DiscoverProgram(&program, decoder);
  translator::OutputStats stats;
  if (!translator::WriteOutput(&program, out_dir, &stats)) {
    return fprintf(stderr, "translator: cannot write into %s\n", out_dir), 1;
  }
  // The time covers reading the inputs through writing the output; a steady clock is unaffected by
  // changes to the system time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("translator: %zu entries, %zu host functions, %zu folded rows, %zu trap bodies, %zu tail stubs, %zu lines, %.3f s\n",
         stats.entries, stats.bodies, stats.folded_rows, stats.trap_bodies, stats.tail_stubs, stats.lines, seconds);
  // Problems are tested only after WriteOutput, so a run that fails here has already written its
  // output. Status 1 still tells the calling build not to accept it.
  if (!program.problems.empty()) {
    for (const std::string& p : program.problems) fprintf(stderr, "translator: %s\n", p.c_str());
    fprintf(stderr, "translator: %zu problems (see %s/translation_report.txt)\n", program.problems.size(), out_dir);
    return 1;
  }
  return 0;
}
