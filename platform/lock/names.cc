#include "platform/lock/names.h"

#include <algorithm>

namespace platform::locknames {
namespace {

using boardlock::Got;
using boardlock::HolderId;

// Numbers tried when another has taken their names, and numbers of gone
// tickets looked past for an older live one: runs that died, or gave up on
// a holder and went on, leave gaps.
constexpr int kTicketTries = 16;
constexpr int kGap = 16;
// Tickets between the first and ours asked whether their run holds the
// lock, one that passed over a ticket we have not: so many just behind the
// first (the runs that pass over stuck ones first), and so many just ahead
// of ours.
constexpr std::uint64_t kAskedAhead = 8;
constexpr std::uint64_t kAskedBehind = 256;
// Whoever keeps the numbering, or the names of the next tickets, from us:
// the system names nobody, and it is not the lock's holder.
constexpr HolderId kNumberingKeeper = boardlock::kUnnamed - 1;

Names& Of(void* at) { return *static_cast<Names*>(at); }

std::string TicketName(const Names& n, std::uint64_t number) {
  return n.prefix + ".Ticket." + std::to_string(number);
}
std::string TurnName(const Names& n, std::uint64_t number) {
  return TicketName(n, number) + ".Turn";
}

bool Open(Names& n) {
  if (n.numbering != 0) return true;
  if (!n.fault.empty()) return false;
  bool made = false;
  if (n.lock == 0) n.lock = n.os->mutex(n.prefix, false, &made, &n.fault);
  if (n.lock != 0 && n.tickets == 0) n.tickets = n.os->semaphore(n.prefix + ".Tickets", &n.fault);
  if (n.tickets != 0) n.numbering = n.os->mutex(n.prefix + ".Numbering", false, &made, &n.fault);
  return n.numbering != 0;
}

void Unwatch(const Names& n, Watched& w) {
  if (w.mutex != 0) n.os->close(w.mutex);
  if (w.turn != 0) n.os->close(w.turn);
  w = Watched{};
}

// Whether ticket `number` is live: its run owns its mutex. Its objects are
// kept open in `w` until another is watched there.
bool Live(const Names& n, Watched& w, std::uint64_t number) {
  if (w.mutex == 0 || w.number != number) {
    Unwatch(n, w);
    w.number = number;
    w.mutex = n.os->openMutex(TicketName(n, number));
  }
  return w.mutex != 0 && n.os->ownedByAnother(w.mutex);
}

// Whether the run of a watched ticket says that it holds the lock.
bool HasTurn(const Names& n, Watched& w) {
  if (w.turn == 0) w.turn = n.os->openEvent(TurnName(n, w.number));
  return w.turn != 0 && n.os->isSet(w.turn);
}

bool Passed(const Names& n, std::uint64_t number) {
  return std::find(n.passed.begin(), n.passed.end(), number) != n.passed.end();
}

// The youngest live ticket in [down to, below), passed over or not (where
// `passed`), looking past a few gone ones at most.
bool Youngest(const Names& n, Watched& w, std::uint64_t below, std::uint64_t downTo, bool passed,
              std::uint64_t* found) {
  int gone = 0;
  for (std::uint64_t t = below; t > downTo && gone < kGap;) {
    --t;
    if (!passed && Passed(n, t)) continue;
    if (Live(n, w, t)) {
      *found = t;
      return true;
    }
    ++gone;
  }
  return false;
}

}  // namespace

Got Take(void* at, HolderId* keeper) {
  Names& n = Of(at);
  if (!Open(n)) return Got::kFailed;
  // A numbering held past the moment it takes: whoever holds it keeps us.
  const Waited numbering = n.os->acquire(n.numbering, boardlock::kHandOverMs);
  if (numbering == Waited::kFailed) return Got::kFailed;
  if (numbering == Waited::kTimedOut) {
    *keeper = kNumberingKeeper;
    return Got::kKept;
  }
  for (int tries = 0; tries < kTicketTries && !n.ticketed; ++tries) {
    std::uint64_t number = 0;
    if (!n.os->next(n.tickets, &number)) break;
    // A name that is there already is another's: a squatter's, or a
    // ticket's that was numbered before the count was pushed back.
    bool made = false;
    std::string why;
    const Object own = n.os->mutex(TicketName(n, number), true, &made, &why);
    if (own != 0 && made) {
      n.own = own;
      n.number = number;
      n.ticketed = true;
    } else if (own != 0) {
      n.os->close(own);
    }
  }
  n.os->release(n.numbering);
  if (!n.ticketed) {
    *keeper = kNumberingKeeper;
    return Got::kKept;
  }
  bool made = false;
  std::string why;
  n.ownTurn = n.os->event(TurnName(n, n.number), &made, &why);
  if (n.ownTurn != 0) n.os->set(n.ownTurn, false);
  n.floor = n.number;
  return Got::kYes;
}

namespace {

bool LookAt(void* at, boardlock::Look* look) {
  Names& n = Of(at);
  *look = {};
  look->held = n.os->ownedByAnother(n.lock);
  std::uint64_t next = 0;
  look->ahead = Youngest(n, n.next, n.number, 0, false, &next);
  if (!look->ahead) return true;
  // The first live ticket: older ones looked for once, then only the floor
  // moved up as tickets go.
  if (n.floor >= next) {
    std::uint64_t older = next;
    n.floor = next;
    while (Youngest(n, n.front, n.floor, 0, true, &older)) n.floor = older;
  }
  // Tickets passed over count here: the one just ahead may not have passed
  // over them, and waits for them as its own turn.
  while (n.floor < next && !Live(n, n.front, n.floor)) ++n.floor;
  look->nextIsFront = n.floor == next;
  look->front = n.idBase + n.floor;
  Watched& front = look->nextIsFront ? n.next : n.front;
  if (!look->held) return true;
  // Whose turn it is: the first ticket's, where its run says it holds the
  // lock; else the one just ahead's, or another's ahead that passed over a
  // ticket we have not, or one we passed over; else a holder the system
  // does not name.
  if (HasTurn(n, front) || HasTurn(n, n.next)) {
    look->holder = n.idBase + (HasTurn(n, front) ? front : n.next).number;
    return true;
  }
  std::vector<std::uint64_t> asked(n.passed.begin(), n.passed.end());
  const std::uint64_t behindFirst = std::min(next, n.floor + 1 + kAskedAhead);
  for (std::uint64_t t = n.floor + 1; t < behindFirst; ++t) asked.push_back(t);
  for (std::uint64_t t = next; t > behindFirst && next - t < kAskedAhead;) asked.push_back(--t);
  const auto turn = [&n](std::uint64_t t, bool* live) {
    Watched w;
    w.number = t;
    w.mutex = n.os->openMutex(TicketName(n, t));
    *live = w.mutex != 0;
    const bool has = *live && HasTurn(n, w);
    Unwatch(n, w);
    return has;
  };
  bool live = false;
  for (const std::uint64_t t : asked) {
    if (turn(t, &live)) {
      look->holder = n.idBase + t;
      return true;
    }
  }
  // A run behind ours, which passed over ours, and which then has a new
  // ticket for each of its calls: named by it, its turns are its own.
  int gone = 0;
  for (std::uint64_t t = n.number + 1; gone < kGap && t <= n.number + kAskedBehind; ++t) {
    if (turn(t, &live)) {
      look->holder = n.idBase + t;
      return true;
    }
    gone = live ? 0 : gone + 1;
  }
  return true;
}

Got Sleep(void* at, std::uint32_t ms) {
  Names& n = Of(at);
  if (n.next.mutex == 0) return Got::kChanged;
  // Its mutex is ours once the ticket has gone, or its run has died: let go
  // of at once, it was only to learn that.
  const Waited got = n.os->acquire(n.next.mutex, ms);
  if (got == Waited::kTimedOut) return Got::kTimedOut;
  if (got == Waited::kFailed) return Got::kFailed;
  n.os->release(n.next.mutex);
  return Got::kChanged;
}

Got Lock(void* at, std::uint32_t ms) {
  Names& n = Of(at);
  const Waited got = n.os->acquire(n.lock, ms);
  if (got == Waited::kFailed) return Got::kFailed;
  if (got == Waited::kTimedOut) return ms == 0 ? Got::kChanged : Got::kTimedOut;
  // Abandoned: its holder died, and the lock is ours all the same. The turn
  // is said only once the lock is held.
  if (n.ownTurn != 0) n.os->set(n.ownTurn, true);
  return Got::kYes;
}

void Pass(void* at) {
  Names& n = Of(at);
  n.passed.push_back(n.next.number);
}

void Unlock(void* at) {
  Names& n = Of(at);
  if (n.ownTurn != 0) n.os->set(n.ownTurn, false);
  n.os->release(n.lock);
}

void LeaveQueue(void* at) {
  Names& n = Of(at);
  if (!n.ticketed) return;
  n.os->release(n.own);
  n.os->close(n.own);
  if (n.ownTurn != 0) n.os->close(n.ownTurn);
  n.own = n.ownTurn = 0;
  n.ticketed = false;
  Unwatch(n, n.next);
  Unwatch(n, n.front);
}

}  // namespace

boardlock::Level LevelOf(Names* names, Got (*take)(void*, HolderId*)) {
  return {names, take, LookAt, Sleep, Lock, Pass, Unlock, LeaveQueue};
}

bool Usable(Names& n) { return Open(n); }

void Close(Names& n) {
  LeaveQueue(&n);
  for (Object o : {n.lock, n.tickets, n.numbering}) {
    if (o != 0) n.os->close(o);
  }
  n.lock = n.tickets = n.numbering = 0;
}

}  // namespace platform::locknames
