// The static x87 stack pass over one function's emitted pieces (x87_stack.cpp), and
// the sets of slots each sync point hands over (x87_sync.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace translator {

// Marks the sync points leave in the text for the x87 part of the write-back; a poll's
// write-back and re-read, which run only when the poll is taken, have their own.
constexpr const char* kX87SyncOutMark = "@X87OUT@";
constexpr const char* kX87SyncInMark = "@X87IN@";
constexpr const char* kX87PollOutMark = "@X87POLLOUT@";
constexpr const char* kX87PollInMark = "@X87POLLIN@";

struct X87Piece {
  std::string text;     // one guest instruction's code
  bool falls_through;   // control runs on into the next piece
};

// Rewrites the pieces to the static model when every piece has one depth on all
// paths (setting the locals' prologue), else only drops the marks. True when static.
bool PlaceX87Stack(std::vector<X87Piece>* pieces, const std::map<std::string, size_t>& label_piece,
                   size_t entry_piece, std::string* prologue);

// What a piece does with the stack's locals, in the order of its text.
struct X87Event {
  enum Kind {
    kRead,        // reads the slots
    kWrite,       // may write them (a conditional or partial write)
    kKill,        // writes them on every path through it (a push)
    kSyncOut,     // hands the written slots to the globals, on every path through it
    kSyncOutMaybe,  // the same on some paths only (a taken poll, a conditional transfer)
    kSyncIn,      // re-reads from the globals, on every path through it
    kSyncInMaybe  // re-reads on some paths only (a taken poll)
  } kind;
  uint32_t slots = 0;  // kRead, kWrite, kKill: one bit per local
  int depth = 0;       // the sync points: the stack depth there
};

// One piece of the function for the hand-over sets: its events, with the pieces its
// gotos reach recorded at their place among them (an exit at events[at]).
struct X87Flow {
  std::vector<X87Event> events;
  std::vector<std::pair<size_t, size_t>> exits;  // (position in events, target piece)
  bool falls_through = false;
};

// The slots each sync point hands over, in text order of the piece's marks.
struct X87Sync {
  std::vector<uint32_t> out;      // stored at each sync-out
  std::vector<bool> top_current;  // g_fpu_top already holds what that sync-out would store
  std::vector<uint32_t> in;       // loaded at each re-read
};

// Stores at a sync-out only the slots that may have been written since the last
// re-read; loads at a re-read (and at entry, into *entry_loads) only the slots that
// may be read, or stored unwritten, before the next unconditional re-read; leaves
// g_fpu_top unwritten where it holds the value on every path already.
void PlaceX87Syncs(const std::vector<X87Flow>& flow, size_t entry, std::vector<X87Sync>* syncs,
                   uint32_t* entry_loads);

}  // namespace translator
