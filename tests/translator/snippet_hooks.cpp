// The hook the snippets name: of the "body first" kind, it runs the replaced body,
// then counts.
#include "tests/translator/mock_runtime.h"

void sub_00014000(void);

void xbox_HookTriple(void) {
  sub_00014000();
  ++mock::hook_calls;
}
