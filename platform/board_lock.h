// The board lock, the same on every system: how runs started together take
// turns on the board, what a run waits for, and for how long.
//
// What excludes: having the board is holding one lock of the system's own
// (board_lock-posix.cc: a record lock on one byte of a file; board_lock-
// win32.cc: a named mutex). The system hands it to one run at a time and
// takes it back when that run ends, however it ends. Nothing another process
// writes, counts or names ever hands it out.
//
// What orders: each run takes a ticket, a lock or a name of its own behind
// every live one, keeps it until its turn is over, and goes for the lock
// only once no live ticket is ahead of it. A waiting run sleeps in the
// system until the ticket at the front goes (so every waiting run looks
// again at each hand-over, and charges the right one) or its wait is up.
// Tickets only order: a forged or broken queue costs order, never
// exclusion, as the lock itself is what a run waits for last.
//
// What is charged to whom: a run's wait is charged only to whoever holds the
// turn, and only while the same one holds it from one look to the next:
//   - while the lock is held, to its holder as the system shows it (a
//     process; under Windows, which names no owner of a lock, the ticket
//     whose run says it has the turn);
//   - while it is free and a ticket ahead is not taken up, to the queue as a
//     whole, one account however many tickets or processes are behind it.
// A run waits for each holder, and for the queue, at most the bound over the
// whole run. A holder it has waited the bound for is given up on: the run
// goes on to the next level, the same lock again (another byte, another
// name) that only runs that gave up on a holder of the level before take,
// so that they still take turns with each other. A run that gave up on the
// queue goes for the lock in no order. Past the last level the run goes on
// without the lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::boardlock {

// Who holds something, as the system names it: a process, a ticket (where
// the system names no process), or kUnnamed for one it cannot name. Holders
// the system cannot tell apart are one holder.
using HolderId = std::uint64_t;
inline constexpr HolderId kUnnamed = ~HolderId{0};

inline constexpr int kLevels = 4;

// One look at a level.
struct Look {
  bool held;        // its lock is held by another process
  HolderId holder;  // by whom, where held
  bool front;       // a live ticket is ahead of ours, its holder not given up on
  std::uint64_t frontTicket;
  HolderId frontHolder;
};

enum class Waited {
  kEntered,   // the lock is ours
  kChanged,   // the ticket waited for has gone: look again
  kTimedOut,  // nothing changed within the time
  kFailed,    // the system would not give the lock at all
};

// The system's side, for the lock in use.
struct Primitives {
  // Takes a ticket at `level` behind every live one, waiting at most ms
  // for its turn to take one; false where none can be had (the level is
  // then entered in no order).
  bool (*take)(int level, std::uint32_t ms, std::uint64_t* ticket);
  // Looks at `level`: its lock, and the oldest live ticket ahead of `ticket`
  // (none where ticketless) whose holder is not in `givenUp`. False when the
  // system would not answer.
  bool (*look)(int level, const std::uint64_t* ticket, std::span<const HolderId> givenUp,
               Look* look);
  // With `forTicket`, sleeps until that ticket is gone or `ms` pass; without,
  // until the lock of `level` is ours or `ms` pass.
  Waited (*wait)(int level, const std::uint64_t* forTicket, std::uint32_t ms);
  void (*leave)(int level, std::uint64_t ticket);  // gives a ticket up
  void (*release)(int level);                      // lets go of the lock
};

// What a run has waited for, kept over the whole run, and what it holds.
struct Account {
  HolderId holder;
  std::uint32_t waitedMs;
};
struct Run {
  std::vector<Account> holders;
  std::vector<HolderId> givenUp;
  std::uint32_t queueWaitedMs = 0;  // tickets ahead not taken up, all together
  bool queueGivenUp = false;
  // Between Enter and Exit: the level whose lock is held, and the ticket
  // kept there until the turn is over, so that those behind wait for it.
  int level = 0;
  bool ticketed = false;
  std::uint64_t ticket = 0;
};

enum class Entered {
  kLock,     // the lock of run.level is held: Exit lets go of it
  kWithout,  // every level's holder given up on: go on without the lock
  kFailed,   // the system would not give the lock: nothing is held
};

// Waits for the turn: at most waitMs for each holder, and for the queue,
// over the whole run.
Entered Enter(const Primitives& primitives, Run& run, std::uint32_t waitMs);
void Exit(const Primitives& primitives, Run& run);

}  // namespace platform::boardlock
