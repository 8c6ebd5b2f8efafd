// The board lock's queue, the same on every system: runs take tickets and
// are served in the order of their tickets; a run waits for each holder
// ahead of it at most the bound, over the whole run, and then goes on as if
// that holder were not there (it is stuck, stopped or hostile). What a ticket
// is, and who holds one, the system tells: board_lock-posix.cc and
// board_lock-win32.cc give the primitives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::queue {

// A live ticket ahead of ours, and who holds it as the system reports it (a
// process id, or the ticket itself where the system does not say).
struct Waiter {
  std::uint64_t ticket;
  std::uint64_t holder;
};

// At most this many live tickets ahead are looked at: far more runs than a
// machine starts at once; any beyond are older still, and wait no one.
inline constexpr std::size_t kMaxAhead = 256;

// The system's side of the queue, for one lock.
struct Primitives {
  // Takes the next ticket and makes it live; false when none can be had
  // within waitMs, or at all.
  bool (*take)(std::uint32_t waitMs, std::uint64_t* ticket);
  // Writes the live tickets ahead of `ticket` into `ahead`, oldest first;
  // returns how many.
  std::size_t (*ahead)(std::uint64_t ticket, std::span<Waiter, kMaxAhead> ahead);
  // Returns once `nearest`, the youngest ticket ahead that is waited for,
  // may have left, or after at most ms. `front` holds the turn; when it is
  // `nearest` too, the turn is ours next and worth watching closely.
  void (*wait)(const Waiter& front, const Waiter& nearest, std::uint32_t ms);
  // Gives the ticket up.
  void (*leave)(std::uint64_t ticket);
};

// Holders this run has waited for: how long in all, and whether it has
// given up on them. Kept for the whole run, so that a run waits for one
// holder only once.
struct Holder {
  std::uint64_t id;
  std::uint32_t waitedMs;
  bool givenUp;
};
inline constexpr std::size_t kMaxHolders = 1024;
struct Holders {
  std::array<Holder, kMaxHolders> seen;
  std::size_t count;
};

// Takes a ticket and waits for its turn. True with the ticket in *ticket
// when the turn is ours (hand it back with primitives.leave); false when no
// ticket could be had.
bool Enter(const Primitives& primitives, Holders& holders, std::uint32_t waitMs,
           std::uint64_t* ticket);

}  // namespace platform::queue
