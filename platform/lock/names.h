// The board lock on named objects (rules.h), as Windows has them:
//   the mutex PREFIX: the lock;
//   the semaphore PREFIX.Tickets, whose count numbers the tickets, and the
//   mutex PREFIX.Numbering, held while a ticket is numbered and made live,
//   so that no run looks between the two;
//   the mutex PREFIX.Ticket.N, owned by its run while ticket N is live;
//   the event PREFIX.Ticket.N.Turn, set while that run holds the lock: a
//   mutex names no owner, so a run's turn is known by its ticket.
// The system hands a mutex to one owner at a time and gives it up when the
// owner ends (abandoned). Made of calls on named objects alone (Objects),
// so that the schedule simulation runs the same code against simulated ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lock/rules.h"

namespace platform::locknames {

using Object = std::uintptr_t;  // 0: none
enum class Waited { kGot, kAbandoned, kTimedOut, kFailed };

struct Objects {
  // A mutex, event or semaphore of this name, made where missing (a mutex
  // owned at once where `own`, an event unset); *made says whether this
  // call made it. 0 where the name cannot be had (*why says why).
  Object (*mutex)(const std::string& name, bool own, bool* made, std::string* why);
  Object (*event)(const std::string& name, bool* made, std::string* why);
  Object (*semaphore)(const std::string& name, std::string* why);
  Object (*openMutex)(const std::string& name);  // 0 where there is none
  Object (*openEvent)(const std::string& name);
  bool (*next)(Object semaphore, std::uint64_t* count);  // its count, before one more
  bool (*isSet)(Object event);
  void (*set)(Object event, bool on);
  bool (*ownedByAnother)(Object mutex);
  Waited (*acquire)(Object mutex, std::uint32_t ms);
  void (*release)(Object mutex);
  void (*close)(Object object);
};

// A ticket of another run's that is looked at again and again, its objects
// kept open.
struct Watched {
  std::uint64_t number = 0;
  Object mutex = 0;
  Object turn = 0;
};

// One run's tickets and lock under one prefix of names.
struct Names {
  const Objects* os = nullptr;
  std::string prefix;
  boardlock::HolderId idBase = 0;  // ticket N's run is holder idBase + N
  Object lock = 0, tickets = 0, numbering = 0;
  std::string fault;  // why the names cannot be had
  bool ticketed = false;
  std::uint64_t number = 0;  // ours
  Object own = 0, ownTurn = 0;
  Watched next, front;      // the ticket just ahead, and the first one
  std::uint64_t floor = 0;  // no live ticket below it, as far as seen
  // Tickets passed over: numbers are never handed out twice while the count
  // is open, so one passed over stays so for the whole run.
  std::vector<std::uint64_t> passed;
};

boardlock::Got Take(void* at, boardlock::HolderId* keeper);
// A level on `names`; `take` stands in for Take where the level names its
// objects first, and calls Take then.
boardlock::Level LevelOf(Names* names, boardlock::Got (*take)(void*, boardlock::HolderId*) = Take);
// Whether the names can be had (opened where they are not yet): else
// names.fault says why.
bool Usable(Names& names);
// Lets go of every object: the names are not used again.
void Close(Names& names);

}  // namespace platform::locknames
