// The board lock: how runs started together take turns on the board, what a
// run waits for, and for how long. The same rules on every system; the
// system's side is a table of calls (Level), on record locks of a file
// (bytes.cc) or named objects (names.cc).
//
// The promises (the schedule simulation, tests/lock_sim, checks them):
//  - Exclusion. No two runs that keep going are on the board at once,
//    whatever another process holds, writes, stops, continues or kills,
//    until a process holds the lock past the bound; a stopped or forged
//    ticket costs order and time, never exclusion.
//  - Bound. A run waits at most the work queued ahead of it, plus one bound
//    (kBoardLockWaitMs) for each process that holds the turn without
//    letting go, however it holds it (the lock, a ticket, any byte or range,
//    names taken in turn with another process), plus one bound for the
//    queue as a whole. A process the system cannot name counts as one.
//  - Order. Runs that keep going reach the board in the order in which they
//    began to wait, while no run is stopped and no ticket forged.
//  - After a bound. A run that gave up on a holder takes turns with the runs
//    of its own user on that user's own lock, which no other user can open.
//    It goes on without a lock only when that lock too is held past the
//    bound, and says so once.
//
// How. Having the board is holding one lock of the system's own (a record
// lock on byte 0 of a file, or a named mutex), which the system hands to
// one process at a time and takes back when it ends, however it ends. Each
// run first takes a ticket behind every live one and sleeps on the ticket
// just ahead of its own, so that a hand-over wakes one run, not all; with no
// ticket ahead it goes for the lock. Tickets only order: the lock is what a
// run waits for last. A run looks at least every kLookEveryMs, and again
// kHandOverMs after it saw the turn not taken up.
//
// What is charged. The time between two looks is a moment, charged to at
// most one account by what its first look saw, and never more than the
// wait it asked for (a run that was stopped charges nobody its stop):
//  - the lock held: to its holder. Holders' accounts last one wait, so that
//    one that lets go costs a run only what it was seen holding; a holder
//    whose account reaches the bound is given up on for the whole run, at
//    that level, and the run goes to the next level, its user's own lock;
//  - the lock free, a ticket ahead, the lock still free at the next look:
//    to the queue, whichever ticket is at the front, over the whole run;
//  - the lock free, then held: a hand-over, charged to nobody.
// Another process that keeps a run from taking a ticket is charged as a
// holder.
//
// What is passed over. Once the queue's account is spent, the run just
// behind a ticket that does not take up its turn passes over it, with its
// holder's other tickets: at once where the ticket was seen stuck at the
// front before, else after a hand-over's time at the front, else, where it
// waits behind others, after the time it would take to pass over those
// itself (the bound, a look and three hand-overs of stall). Only the run
// just behind passes over a ticket, so that those behind it wait their
// turn as before, and each run counts the stall as the others do.
//
// One timeline. A holds the lock; B, C and D queue behind it, each asleep
// on the ticket just ahead. B is stopped. A lets go: nothing wakes (B sleeps
// on A, but is stopped; C on B; D on C). Within kLookEveryMs C and D look:
// the lock free, B at the front not taking it up: the queue's time, for
// each of them. A bound later C passes over B and takes the lock; D, asleep
// on C, wakes when C's turn ends, finds B just ahead, passes over it at
// once (it saw B stuck) and takes the lock. B, continued, finds no ticket
// ahead and waits for the lock like any run.
//
// Pitfalls of POSIX record locks (after SQLite's os_unix.c):
//  - they belong to the process, not the descriptor: closing any
//    descriptor of the file drops them all (the vendor library and the
//    recorder live in the process and must never open the lock file);
//  - a process's own locks never conflict with each other, and F_GETLK
//    never reports them: a run cannot see its own ticket;
//  - F_GETLK reports one conflicting lock, the first in the kernel's list,
//    which is kept by process in the order processes took their first lock
//    (re-taking after letting go of all moves a process to the end), not by
//    byte: the lowest or highest held byte is found by bisection;
//  - blocked waiters are not served in order, and are not reported;
//  - a holder in another pid namespace shows as pid 0, an open file
//    description's lock as -1: neither names a process.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::boardlock {

// Who holds something, as the system names it: a process, a ticket where
// the system names no process, or kUnnamed for one it cannot name. Holders
// the system cannot tell apart are one holder.
using HolderId = std::uint64_t;
inline constexpr HolderId kUnnamed = ~HolderId{0};

// How soon a run looks again after it saw the turn change: about the time a
// run that keeps going takes to take up its turn once it is woken.
inline constexpr std::uint32_t kHandOverMs = 100;
// A waiting run looks at least this often, so that a turn that is not taken
// up is seen soon.
inline constexpr std::uint32_t kLookEveryMs = 1000;

// What keeps a run from the board, at one look.
struct Look {
  bool held = false;           // the lock is another's
  HolderId holder = kUnnamed;  // whose, where held
  bool ahead = false;          // a live ticket, not passed over, is ahead of ours
  bool nextIsFront = false;    // and the one just ahead has none ahead of it
  HolderId front = kUnnamed;   // the first one ahead's holder, while the lock is free
};

enum class Got {
  kYes,       // the ticket, or the lock, is ours
  kChanged,   // the ticket just ahead has gone, or the lock was taken first: look again
  kTimedOut,  // nothing changed within the time
  kKept,      // another process keeps us from a ticket (take only)
  kFailed,    // the system will not give it at all
};

// The system's side of one level of the lock, for one run.
struct Level {
  void* at;
  // A ticket behind every live one; kKept with who keeps us from one.
  Got (*take)(void* at, HolderId* keeper);
  bool (*look)(void* at, Look* look);
  // Sleeps until the ticket just ahead goes, or ms pass.
  Got (*sleep)(void* at, std::uint32_t ms);
  // The lock, waiting at most ms for it (0: only if it is free).
  Got (*lock)(void* at, std::uint32_t ms);
  // Passes over the ticket just ahead, and its holder's other tickets, for
  // the rest of this wait.
  void (*pass)(void* at);
  void (*unlock)(void* at);
  void (*leaveQueue)(void* at);  // gives our ticket up
};

struct Account {
  HolderId holder;
  std::uint32_t ms;
};
// A holder given up on, at the level of its lock: another level's lock is
// another one, whose holders the system may name alike.
struct GivenUp {
  int level;
  HolderId holder;
  bool operator==(const GivenUp&) const = default;
};

// What a run has waited for, and what it holds between Enter and LetGo.
struct Run {
  std::vector<GivenUp> givenUp;  // over the whole run
  std::uint32_t queueMs = 0;     // over the whole run
  std::vector<Account> holders;  // in this wait
  int level = -1;                // whose lock is held, from Enter to LetGo
};

enum class Entered {
  kLock,     // the lock of run.level is held: LetGo lets go of it
  kWithout,  // every level's holder given up on: go on without the lock
  kFailed,   // a level would not be had at all: nothing is held
};

// Waits for the turn, level by level: the machine's, then the user's own.
// run.level says which level held or failed.
Entered Enter(std::span<const Level> levels, Run& run, std::uint32_t boundMs);
void LetGo(std::span<const Level> levels, Run& run);

}  // namespace platform::boardlock
