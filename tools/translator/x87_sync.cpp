// Which x87 slots each sync point of a static-stack function hands over: a forward
// pass finds the slots that may differ from their globals at each sync-out (written
// since the last re-read on some path), a backward pass the slots each re-read must
// load (read later, or stored by a sync-out on a path that did not write them).
#include "tools/translator/x87_stack.h"

namespace translator {
namespace {

size_t CountOf(const X87Flow& f, X87Event::Kind a, X87Event::Kind b) {
  size_t n = 0;
  for (const X87Event& e : f.events) n += e.kind == a || e.kind == b;
  return n;
}

// The exits at position i of the piece, visited in order.
template <typename Visit>
void ExitsAt(const X87Flow& f, size_t i, Visit visit) {
  for (const auto& [at, target] : f.exits) {
    if (at == i) visit(target);
  }
}

// What g_fpu_top holds against x87top: x87top - depth for one depth on every path
// (kKnown), or not known. Unreached pieces start as kUnset.
struct TopState {
  enum Kind { kUnset, kKnown, kUnknown } kind = kUnset;
  int depth = 0;
  bool operator==(const TopState& o) const { return kind == o.kind && (kind != kKnown || depth == o.depth); }
};

TopState Meet(const TopState& a, const TopState& b) {
  if (a.kind == TopState::kUnset) return b;
  if (b.kind == TopState::kUnset) return a;
  if (a == b) return a;
  return TopState{TopState::kUnknown, 0};
}

// A forward pass: a sync-out whose g_fpu_top store would write what the global
// already holds on every path leaves it out. Only the sync points set it: a re-read
// sets x87top from it, a write-back sets it from x87top.
void PlaceTopStores(const std::vector<X87Flow>& flow, size_t entry, std::vector<X87Sync>* syncs) {
  const size_t n = flow.size();
  std::vector<TopState> top_in(n);
  std::vector<size_t> work;
  auto join = [&](size_t target, const TopState& t) {
    if (target >= n) return;
    const TopState met = Meet(top_in[target], t);
    if (met == top_in[target] && top_in[target].kind != TopState::kUnset) return;
    top_in[target] = met;
    work.push_back(target);
  };
  // Runs one piece from its state; records at each sync-out whether the global is current.
  auto run = [&](size_t k, bool record) {
    const X87Flow& f = flow[k];
    TopState t = top_in[k];
    size_t out = 0;
    for (size_t i = 0; i <= f.events.size(); ++i) {
      if (!record) ExitsAt(f, i, [&](size_t target) { join(target, t); });
      if (i == f.events.size()) break;
      const X87Event& e = f.events[i];
      const TopState here{TopState::kKnown, e.depth};
      switch (e.kind) {
        case X87Event::kSyncOut:
          if (record) (*syncs)[k].top_current[out] = t == here;
          ++out;
          t = here;
          break;
        case X87Event::kSyncOutMaybe:
          if (record) (*syncs)[k].top_current[out] = t == here;
          ++out;
          t = Meet(t, here);
          break;
        case X87Event::kSyncIn: t = here; break;
        case X87Event::kSyncInMaybe: t = Meet(t, here); break;
        default: break;
      }
    }
    if (!record && f.falls_through) join(k + 1, t);
  };
  join(entry, TopState{TopState::kKnown, 0});
  while (!work.empty()) {
    const size_t k = work.back();
    work.pop_back();
    run(k, false);
  }
  for (size_t k = 0; k < n; ++k) {
    if (top_in[k].kind != TopState::kUnset) run(k, true);
  }
}

}  // namespace

void PlaceX87Syncs(const std::vector<X87Flow>& flow, size_t entry, std::vector<X87Sync>* syncs,
                   uint32_t* entry_loads) {
  const size_t n = flow.size();
  syncs->assign(n, X87Sync{});
  for (size_t k = 0; k < n; ++k) {
    (*syncs)[k].out.assign(CountOf(flow[k], X87Event::kSyncOut, X87Event::kSyncOutMaybe), 0);
    (*syncs)[k].top_current.assign((*syncs)[k].out.size(), false);
    (*syncs)[k].in.assign(CountOf(flow[k], X87Event::kSyncIn, X87Event::kSyncInMaybe), 0);
  }
  // Forward: written since the last unconditional re-read.
  std::vector<uint32_t> dirty_in(n, 0);
  std::vector<bool> reached(n, false);
  std::vector<size_t> work;
  auto join = [&](size_t target, uint32_t d) {
    if (target >= n) return;
    if (reached[target] && (dirty_in[target] | d) == dirty_in[target]) return;
    reached[target] = true;
    dirty_in[target] |= d;
    work.push_back(target);
  };
  join(entry, 0);
  while (!work.empty()) {
    const size_t k = work.back();
    work.pop_back();
    const X87Flow& f = flow[k];
    uint32_t d = dirty_in[k];
    size_t out = 0;
    for (size_t i = 0; i <= f.events.size(); ++i) {
      ExitsAt(f, i, [&](size_t target) { join(target, d); });
      if (i == f.events.size()) break;
      const X87Event& e = f.events[i];
      switch (e.kind) {
        case X87Event::kWrite:
        case X87Event::kKill: d |= e.slots; break;
        case X87Event::kSyncOut:
        case X87Event::kSyncOutMaybe: (*syncs)[k].out[out++] |= d; break;
        case X87Event::kSyncIn: d = 0; break;
        case X87Event::kRead:
        case X87Event::kSyncInMaybe: break;
      }
    }
    if (f.falls_through) join(k + 1, d);
  }
  // Backward: needed in the local from here on.
  std::vector<uint32_t> live_in(n, 0);
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t k = n; k-- > 0;) {
      const X87Flow& f = flow[k];
      uint32_t live = f.falls_through && k + 1 < n ? live_in[k + 1] : 0;
      size_t out = (*syncs)[k].out.size(), in = (*syncs)[k].in.size();
      for (size_t i = f.events.size() + 1; i-- > 0;) {
        ExitsAt(f, i, [&](size_t target) { live |= target < n ? live_in[target] : 0; });
        if (i == 0) break;
        const X87Event& e = f.events[i - 1];
        switch (e.kind) {
          case X87Event::kRead: live |= e.slots; break;
          case X87Event::kKill: live &= ~e.slots; break;
          case X87Event::kSyncOut:
          case X87Event::kSyncOutMaybe: live |= (*syncs)[k].out[--out]; break;
          case X87Event::kSyncIn: (*syncs)[k].in[--in] = live; live = 0; break;
          case X87Event::kSyncInMaybe: (*syncs)[k].in[--in] = live; break;
          case X87Event::kWrite: break;
        }
      }
      if (live != live_in[k]) {
        live_in[k] = live;
        changed = true;
      }
    }
  }
  *entry_loads = entry < n ? live_in[entry] : 0;
  PlaceTopStores(flow, entry, syncs);
}

}  // namespace translator
