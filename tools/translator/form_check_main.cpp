// form_check <objdump> <object>...: runs objdump over each object and checks every
// guest access in it; prints the violations and exits 1 when there are any.
#include <cstdio>
#include <string>

#include "tools/translator/form_check.h"

// Exit status 2 means a run could not be completed and stops at the first such object, without
// totals; 1 and 0 are verdicts reached after every object was read.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <objdump> <object>...\n", argv[0]);
    return 2;
  }
  size_t functions = 0, accesses = 0, violations = 0;
  for (int i = 2; i < argc; ++i) {
    // An x86 instruction has at most 15 bytes, so a width of 16 keeps each one on a single listing
    // line.
    const std::string command = std::string(argv[1]) + " -d -r --insn-width=16 '" + argv[i] + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      std::fprintf(stderr, "cannot run %s\n", command.c_str());
      return 2;
    }
    std::string listing;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    // The status is tested before the listing is parsed, since output cut short by a failed
    // objdump could show no violations.
    if (pclose(pipe) != 0) {
      std::fprintf(stderr, "%s failed on %s\n", argv[1], argv[i]);
      return 2;
    }
    const formcheck::Result r = formcheck::CheckListing(listing);
    for (const std::string& v : r.violations) std::printf("%s: %s\n", argv[i], v.c_str());
    functions += r.functions;
    accesses += r.guest_accesses;
    violations += r.violations.size();
  }
  std::printf("form check: %zu objects, %zu functions, %zu guest accesses, %zu violations\n",
              static_cast<size_t>(argc - 2), functions, accesses, violations);
  // With zero accesses there are zero violations too, so without this test such a run would exit
  // 0.
  if (accesses == 0) {
    std::fprintf(stderr, "no guest access found: nothing was checked\n");
    return 1;
  }
  return violations ? 1 : 0;
}
