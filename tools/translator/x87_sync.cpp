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

}  // namespace

void PlaceX87Syncs(const std::vector<X87Flow>& flow, size_t entry, std::vector<X87Sync>* syncs,
                   uint32_t* entry_loads) {
  const size_t n = flow.size();
  syncs->assign(n, X87Sync{});
  for (size_t k = 0; k < n; ++k) {
    (*syncs)[k].out.assign(CountOf(flow[k], X87Event::kSyncOut, X87Event::kSyncOut), 0);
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
        case X87Event::kSyncOut: (*syncs)[k].out[out++] |= d; break;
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
          case X87Event::kSyncOut: live |= (*syncs)[k].out[--out]; break;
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
}

}  // namespace translator
