/* Included before every Lua source of the corpus: errors stop the run (translated
   code cannot unwind host frames, and no corpus script raises one), and nothing
   depends on the clock, the locale or where the heap lies. */
#ifndef CORPUS_LUA_H
#define CORPUS_LUA_H
void corpus_throw(void) __attribute__((noreturn));
#define LUAI_THROW(L, c) corpus_throw()
#define LUAI_TRY(L, c, a) \
  { a }
#define luai_jmpbuf int
#define luai_makeseed(L) 0x2545F491u
#define lua_getlocaledecpoint() '.'
#endif
