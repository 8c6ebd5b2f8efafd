// A schedule of the board lock's simulation: runs of the program, and what
// other processes do to the lock, at what time. A schedule that a seed made
// and that failed is printed in this form, to be kept as a row of the
// table of schedules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/lock_sim/machine.h"

namespace locksim {

// What the lock is made of on this system: record locks on a file's bytes,
// or Windows' named objects.
enum class System { kPosix, kWindows };

// A run of the program: when it starts, whose it is, and each board call's
// time on the board (one past the bound: a call that hangs).
struct RunOf {
  Ms start;
  int user;
  std::vector<Ms> calls;
  long pid = 0;  // 0: as the run's place; -1: in another pid namespace
};

// What is done, and when. Runs are numbered from 0 in the schedule's order;
// meddlers from 0 too, each a process of user 1 that runs nothing.
struct Act {
  enum Kind {
    kStop,      // the run `who` is stopped
    kContinue,  // and continued
    kKill,      // the run `who` is killed
    kLock,      // the meddler `who` takes a write lock on [from, to) (POSIX), or
                // owns the board's mutex (Windows, from 0) or ticket `from`
    kReadLock,  // a read lock on [from, to) (POSIX)
    kUnlock,    // lets go of [from, to), or of the mutex or ticket
    kFree,      // lets go of everything it holds
    kDie,       // ends holding what it holds: the system lets go of it
                // (Windows: its mutexes abandoned)
    kWaitFor,   // holds byte `from` from the start and, from `at` on, waits
                // for every byte from `to` on: a process that is no run,
                // whose wait closes a cycle with a run's (POSIX)
  } kind;
  Ms at;
  int who;
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool openFile = false;  // as an open file description's lock: no pid
};

struct Schedule {
  std::string name;
  System system = System::kPosix;
  std::vector<RunOf> runs;
  std::vector<Act> acts;
  int meddlers = 0;
  std::uint64_t seed = 1;  // the order in which processes get the processor
};

// A schedule made from a seed: runs, stops, kills and meddling of every
// kind the promises are about.
Schedule Random(std::uint64_t seed, System system);

// The schedule as a row of the table.
std::string Row(const Schedule& s);

// Runs it, checks the promises at every step and at the end: empty, or
// what broke.
std::string Check(const Schedule& s);

}  // namespace locksim
