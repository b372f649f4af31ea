/* The corpus's arena and output buffer, which the driver resets and hashes. */
#ifndef CORPUS_SYSTEM_H
#define CORPUS_SYSTEM_H
#define CORPUS_ARENA_SIZE (6u << 20)
#define CORPUS_OUTPUT_SIZE 4096u
extern unsigned char corpus_arena[CORPUS_ARENA_SIZE];
extern unsigned corpus_arena_used;
extern char corpus_output[CORPUS_OUTPUT_SIZE];
extern unsigned corpus_output_used;
#endif
