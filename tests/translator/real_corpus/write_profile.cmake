# The corpus's profile, game-like: the code range, the entry the image names, and
# discovery's heuristics on (code pointers in data and in immediates, padding).
file(STRINGS ${SYMS} lines REGEX " T corpus_main$")
string(REGEX MATCH "^[0-9a-f]+" entry "${lines}")
file(WRITE ${OUT} "# Generated from the corpus image's symbols.\n"
  "code_range 0x11000 0x1FFFFF\nentry_point 0x${entry}\ndata_pointers on\npadding_entries on\nshards 8\n")
