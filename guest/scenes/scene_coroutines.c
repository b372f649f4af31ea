// The game's own fibers: created, switched to and away from, finished and deleted.
#include "scene.h"

#define COROUTINE_PARAMETER 0x4321u
#define COROUTINE_HANDLE_TAG 0xF1BEu

uint32_t STDCALL sub_002BB76A(uint32_t stack_size, uint32_t routine, uint32_t parameter);  // create
void STDCALL sub_002BB7F6(uint32_t fiber);                                                // delete
void STDCALL sub_002BB809(uint32_t fiber);                                                // switch

static volatile uint32_t coroutine_word;

// Runs on its own fiber: records its parameter, goes back to whoever switched to it,
// and on the next switch finishes, which also goes back.
static void coroutine_body(uint32_t parameter) {
  coroutine_word = parameter;
  sub_002BB809(0);
  coroutine_word += 1;
}

uint32_t scene_coroutines(void) {
  const uint32_t fiber = sub_002BB76A(0, (uint32_t)coroutine_body, COROUTINE_PARAMETER);
  if (fiber >> 16 != COROUTINE_HANDLE_TAG) return SCENE_FAIL(1, fiber);
  if (coroutine_word != 0) return SCENE_FAIL(2, coroutine_word);  // created, not started
  sub_002BB809(fiber);
  if (coroutine_word != COROUTINE_PARAMETER) return SCENE_FAIL(3, coroutine_word);
  sub_002BB809(fiber);
  if (coroutine_word != COROUTINE_PARAMETER + 1) return SCENE_FAIL(4, coroutine_word);
  sub_002BB7F6(fiber);
  return 0;
}
