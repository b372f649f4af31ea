/* Debian's Lua configuration asks for its multiarch name; the corpus loads no modules. */
#ifndef CORPUS_LUA_MULTIARCH_H
#define CORPUS_LUA_MULTIARCH_H
#define DEB_HOST_MULTIARCH "i386-linux-gnu"
#endif
