#include "platform/board_queue.h"

#include <algorithm>

#include "platform/platform.h"

namespace platform::queue {
namespace {

// The holder's record; a new one where there is none yet. Past kMaxHolders
// the one waited for least (and not given up on) makes room.
Holder& RecordOf(Holders& holders, std::uint64_t id) {
  const auto seen = std::span(holders.seen).first(holders.count);
  const auto it =
      std::find_if(seen.begin(), seen.end(), [&](const Holder& h) { return h.id == id; });
  if (it != seen.end()) return *it;
  if (holders.count < kMaxHolders) {
    Holder& fresh = holders.seen[holders.count++];
    fresh = Holder{id, 0, false};
    return fresh;
  }
  Holder& least = *std::min_element(seen.begin(), seen.end(), [](const Holder& a, const Holder& b) {
    return (a.givenUp ? UINT32_MAX : a.waitedMs) < (b.givenUp ? UINT32_MAX : b.waitedMs);
  });
  least = Holder{id, 0, false};
  return least;
}

bool GivenUp(const Holders& holders, std::uint64_t id) {
  const auto seen = std::span(holders.seen).first(holders.count);
  return std::any_of(seen.begin(), seen.end(),
                     [&](const Holder& h) { return h.id == id && h.givenUp; });
}

}  // namespace

bool Enter(const Primitives& primitives, Holders& holders, std::uint32_t waitMs,
           std::uint64_t* ticket) {
  if (!primitives.take(waitMs, ticket)) return false;
  std::array<Waiter, kMaxAhead> ahead{};
  // The time between two looks is charged to the holder at the front at
  // both: a wait is for the one ahead that holds the turn, not for the rest
  // of the queue, which waits for it too.
  bool charging = false;
  std::uint64_t charged = 0;
  std::uint32_t last = TickMs();
  for (;;) {
    const std::size_t n = std::min(primitives.ahead(*ticket, ahead), kMaxAhead);
    const Waiter* front = nullptr;
    const Waiter* nearest = nullptr;
    for (const Waiter& w : std::span(ahead).first(n)) {
      if (GivenUp(holders, w.holder)) continue;
      if (front == nullptr) front = &w;
      nearest = &w;
    }
    if (front == nullptr) return true;
    Holder& holder = RecordOf(holders, front->holder);
    const std::uint32_t now = TickMs();
    if (charging && charged == front->holder) {
      const std::uint32_t elapsed = now - last;
      holder.waitedMs = elapsed >= waitMs - std::min(holder.waitedMs, waitMs)
                            ? waitMs
                            : holder.waitedMs + elapsed;
    }
    charging = true;
    charged = front->holder;
    last = now;
    if (holder.waitedMs >= waitMs) {
      holder.givenUp = true;
      continue;
    }
    // Waking when the one just ahead leaves, not the front, wakes one run
    // at each hand-over rather than the whole queue.
    primitives.wait(*front, *nearest, waitMs - holder.waitedMs);
  }
}

}  // namespace platform::queue
