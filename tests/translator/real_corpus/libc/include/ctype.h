/* The corpus's own freestanding C library: character classes of ASCII. */
#ifndef CORPUS_CTYPE_H
#define CORPUS_CTYPE_H
int isalpha(int c);
int isdigit(int c);
int isalnum(int c);
int isspace(int c);
int isupper(int c);
int islower(int c);
int ispunct(int c);
int isxdigit(int c);
int iscntrl(int c);
int isgraph(int c);
int isprint(int c);
int toupper(int c);
int tolower(int c);
#endif
