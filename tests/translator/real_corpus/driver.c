/* The corpus driver: kernels over real code (the Lua interpreter, its libraries and
   the corpus's C library), each a plain call that returns a 64-bit value (a hash of
   what it computed, and a hash of the heap arena and the output buffer) and leaves
   its text in the output buffer. The same image runs translated and natively; every
   call must give the same registers, results and memory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corpus_system.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

static unsigned Fnv(const void* p, unsigned n, unsigned h) {
  const unsigned char* b = p;
  for (unsigned i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

void corpus_throw(void) { abort(); }

static const char* const kScripts[] = {
    /* 0: recursion */
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "return fib(10 + arg)",
    /* 1: tables and sorting */
    "local t, x = {}, arg + 1\n"
    "for i = 1, 200 + arg * 50 do x = (x * 1103515245 + 12345) % 2147483648; t[i] = x % 1000 end\n"
    "table.sort(t)\n"
    "local s = 0 for i, v in ipairs(t) do s = s + i * v end\n"
    "table.sort(t, function(a, b) return a > b end)\n"
    "return s + t[1] * 7 + #t",
    /* 2: strings */
    "local s = string.rep('ab,cd;', 5 + arg)\n"
    "local n = 0 for w in s:gmatch('%a+') do n = n + #w end\n"
    "local r = s:gsub('(%a)(%a)', '%2%1'):upper()\n"
    "local f = string.format('%d|%5.2f|%s|%x|%-6s|%q', arg, arg / 3, r:sub(1, 8), 255 + arg, 'x', 'a\\nb')\n"
    "print(f, s:find('cd', 3, true), ('x'):byte(), string.char(72, 105))\n"
    "return n * 1000 + #r + #f",
    /* 3: floating point */
    "local s = 0.0 for i = 1, 100 + arg do s = s + 1 / i end\n"
    "local m = math.sqrt(2 + arg) * math.floor(7.5) + math.fmod(17.25, 4) + math.abs(-3.5)\n"
    "local t = tostring(s) .. ' ' .. tostring(m) .. ' ' .. tostring(1e300 * 10) .. ' ' .. tostring(-0.0)\n"
    "print(t, tonumber('0x1p4'), tonumber('  12.5e1 '), 3 / 2, 7 // 2.0, 2^10, math.huge // 1)\n"
    "return math.floor(s * 1e6) + math.floor(m * 1000) + #t",
    /* 4: closures, varargs, metatables */
    "local function counter() local c = 0 return function(d) c = c + (d or 1) return c end end\n"
    "local a, b = counter(), counter()\n"
    "for i = 1, 10 + arg do a() b(2) end\n"
    "local V = {} V.__index = V\n"
    "V.__add = function(p, q) return setmetatable({x = p.x + q.x, y = p.y + q.y}, V) end\n"
    "V.__eq = function(p, q) return p.x == q.x and p.y == q.y end\n"
    "V.__lt = function(p, q) return p.x < q.x end\n"
    "V.__tostring = function(p) return '(' .. p.x .. ',' .. p.y .. ')' end\n"
    "local function v(x, y) return setmetatable({x = x, y = y}, V) end\n"
    "local w = v(1, 2) + v(arg, 3)\n"
    "local function sum(...) local s = 0 for i = 1, select('#', ...) do s = s + select(i, ...) end return s end\n"
    "print(tostring(w), w == v(1 + arg, 5), v(1, 1) < v(2, 0))\n"
    "return a() * 100 + b() + sum(1, 2, 3, arg) + w.x",
    /* 5: integers and bit operations */
    "local x = 0x7FFFFFFFFFFFFFFF + arg\n"
    "local y = (arg * 0x9E3779B9) ~ (arg << 13) | (arg >> 3) & 0xFFFF\n"
    "local z = math.tointeger(2.0^20) * 1024 // (arg + 3) % 1000003\n"
    "print(x, y, z, -7 // 2, -7 % 3, 7 % -3, math.mininteger // -1, 1 < 1.5, 2^53 == 2^53 + 1)\n"
    "return (x ~ y ~ z) & 0x7FFFFFFF",
    /* 6: control flow and the table library */
    "local t = {}\n"
    "for i = 10, 1, -1 do table.insert(t, i * (arg + 1)) end\n"
    "table.remove(t, 3) table.insert(t, 1, 99)\n"
    "local i, s = 0, 0\n"
    "while true do i = i + 1 if i > #t then break end s = s + t[i] end\n"
    "repeat s = s - 1 until s % 7 == 0\n"
    "for k = 1, 3 do if k == 2 then goto continue end s = s + k ::continue:: end\n"
    "for x = 0.5, 2.5, 0.25 do s = s + x end\n"
    "local keys = 0 for k, v in pairs({a = 1, b = 2, c = 3, [1] = 4}) do keys = keys + v end\n"
    "print(table.concat(t, ','), table.unpack({1, 2, 3}))\n"
    "return s * 10 + keys",
    /* 7: utf8 and load */
    "local u = utf8.char(72, 228, 8364, 128512 + arg)\n"
    "local n = 0 for p, c in utf8.codes(u) do n = n + c end\n"
    "local f = load('local a, b = ... return a * b + ' .. arg)\n"
    "local g = load(string.dump(function(q) return q * q + 1 end))\n"
    "print(#u, utf8.len(u), utf8.codepoint(u, 1, 1), f(6, 7), g(arg))\n"
    "return n + f(6, 7) + g(arg)",
    /* 8: garbage collection and weak tables */
    "local weak = setmetatable({}, {__mode = 'k'})\n"
    "local keep = {}\n"
    "for i = 1, 300 + arg * 20 do local k = {i} weak[k] = i if i % 3 == 0 then keep[#keep + 1] = k end end\n"
    "collectgarbage('collect')\n"
    "local n = 0 for k, v in pairs(weak) do n = n + v end\n"
    "local parts = {} for i = 1, 50 do parts[i] = tostring(i * arg) .. string.rep('z', i % 5) end\n"
    "print(#keep, collectgarbage('count') > 0)\n"
    "return n + #table.concat(parts)",
};
#define SCRIPT_COUNT (sizeof kScripts / sizeof kScripts[0])

static unsigned long long Finish(unsigned result) {
  const unsigned memory = Fnv(corpus_output, corpus_output_used, Fnv(corpus_arena, corpus_arena_used, 2166136261u));
  return (unsigned long long)memory << 32 | result;
}

static void Reset(void) {
  /* Double precision for x87 arithmetic: the precision the translated model keeps. */
  const unsigned short control = 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  corpus_arena_used = 0;
  corpus_output_used = 0;
  memset(corpus_output, 0, sizeof corpus_output);
}

/* Runs script `index` with the global arg set; the result is the script's integer
   (or the hash of its text) mixed with the number of values left on the stack. */
__attribute__((noinline)) unsigned long long corpus_lua(unsigned index, int arg) {
  Reset();
  if (index >= SCRIPT_COUNT) return 0;
  lua_State* L = luaL_newstate();
  if (!L) return 1;
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
  lua_settop(L, 0);
  lua_pushinteger(L, arg);
  lua_setglobal(L, "arg");
  unsigned result = 0xDEAD0000u;
  if (luaL_loadstring(L, kScripts[index]) == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK) {
    if (lua_isinteger(L, -1)) {
      result = (unsigned)lua_tointeger(L, -1);
    } else {
      size_t n = 0;
      const char* text = lua_tolstring(L, -1, &n);
      result = text ? Fnv(text, (unsigned)n, 0) : 0xDEAD0001u;
    }
  } else {
    result = 0xDEAD0002u;
  }
  lua_close(L);
  return Finish(result);
}

/* The C library alone: formatting, conversions, memory functions. */
__attribute__((noinline)) unsigned long long corpus_libc(unsigned index, int arg) {
  Reset();
  char buf[256];
  unsigned r = 0;
  switch (index) {
    case 0:
      r = (unsigned)snprintf(buf, sizeof buf, "%d %u %x %08X %-5s| %c %lld %.3f %e %g %g", arg, (unsigned)arg * 7u,
                             arg, 0xBEEFu + arg, "ab", 'A' + arg % 26, (long long)arg << 40, arg / 7.0,
                             arg * 12345.678, 1.0 / (arg + 1), 1e20 * arg);
      fputs(buf, stdout);
      break;
    case 1: {
      static const char* const numbers[] = {"3.25", "-0.0001e3", "0x1.8p3", "  42abc", "1e-300", "inf", "12345678901234567"};
      char* end;
      const double v = strtod(numbers[(unsigned)arg % 7], &end);
      r = (unsigned)(long long)(v * 1000) ^ (unsigned)(end - numbers[(unsigned)arg % 7]);
      snprintf(buf, sizeof buf, "%.17g", v);
      fputs(buf, stdout);
      break;
    }
    default: {
      char a[64], b[64];
      for (int i = 0; i < 64; ++i) a[i] = (char)(i * 7 + arg), b[i] = (char)(i * 7 + arg + (i == 40));
      memmove(a + 3, a, 40);
      r = (unsigned)memcmp(a, b, 64) ^ (unsigned)strlen("corpus") ^ (unsigned)(strchr("abcdef", 'd') - "abcdef");
      fwrite(a, 1, 64, stdout);
      break;
    }
  }
  return Finish(r);
}

/* Import slots the image format asks for: the corpus calls no kernel. */
unsigned corpus_imports[2];

/* The entry: every kernel once (a guest run that needs no driver). */
int corpus_main(void) {
  unsigned long long h = 0;
  for (unsigned i = 0; i < SCRIPT_COUNT; ++i) h ^= corpus_lua(i, 1);
  for (unsigned i = 0; i < 3; ++i) h ^= corpus_libc(i, 1);
  return (int)(h ^ (h >> 32));
}
