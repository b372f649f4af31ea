// The static x87 stack pass over one function's emitted pieces (x87_stack.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace translator {

// Marks the sync points leave in the text for the x87 part of the write-back.
constexpr const char* kX87SyncOutMark = "@X87OUT@";
constexpr const char* kX87SyncInMark = "@X87IN@";

struct X87Piece {
  std::string text;     // one guest instruction's code
  bool falls_through;   // control runs on into the next piece
};

// Rewrites the pieces to the static model when every piece has one depth on all
// paths (setting the locals' prologue), else only drops the marks. True when static.
bool PlaceX87Stack(std::vector<X87Piece>* pieces, const std::map<std::string, size_t>& label_piece,
                   size_t entry_piece, std::string* prologue);

}  // namespace translator
