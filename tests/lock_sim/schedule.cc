#include "tests/lock_sim/schedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

#include "board/link.h"
#include "platform/lock/bytes.h"
#include "platform/lock/names.h"
#include "platform/lock/rules.h"
#include "platform/platform.h"

// The clock and the sleep of the runs, the machine's.
namespace platform {
std::uint32_t TickMs() { return static_cast<std::uint32_t>(locksim::TheMachine().now); }
void SleepMs(std::uint32_t milliseconds) {
  if (locksim::Current().killed) return;
  locksim::Block(nullptr, locksim::TheMachine().now + milliseconds);
}
}  // namespace platform

namespace locksim {
namespace {

namespace lock = platform::boardlock;
namespace bytes = platform::lockbytes;
namespace names = platform::locknames;

constexpr Ms kBound = kBoardLockWaitMs;
constexpr int kSharedFile = 1;
int OwnFile(int user) { return 100 + user; }

// --- What the runs did -------------------------------------------------

struct Wait {
  Ms from = 0, to = 0;
  int level = -1;            // whose lock it ended with: 0, 1; 2 without one; -1 failed
  std::int64_t ticket = -1;  // at the machine's lock
  Ms ticketAt = 0;           // when it was taken
  bool passed = false;       // it passed over a ticket
};
struct Turn {
  Ms from = 0, to = 0;
  int level = 0;
  int run = 0;
};
struct Record {
  // Who held the lock as the run gave up on its holder and went on, as the
  // system knows it: -1 nobody, else a process's id.
  std::vector<int> gaveUpOn;
  std::vector<lock::HolderId> gaveUpNamed;  // as the run named it
  std::vector<Wait> waits;
  std::vector<std::pair<int, std::uint64_t>> tickets;  // (level, number), Windows
  std::vector<Turn> turns;
  std::size_t calls = 0;
  bool stopped = false, killed = false;
  std::string keptAfterCall;  // what it still held once a call was done
};

std::vector<Record> gRecords;
std::vector<Process*> gRuns;
std::vector<Process*> gMeddlers;

// --- The record-lock calls, the machine's -------------------------------

int SimTest(int fd, struct flock* probe) {
  Yield();
  return Current().killed ? EBADF : TestLock(fd, Current().id, probe);
}
int SimSet(int fd, const struct flock& range) {
  Yield();
  return Current().killed ? EBADF : SetLock(fd, Current().id, range);
}
int SimWait(int fd, const struct flock& range, std::uint32_t ms) {
  Yield();
  return Current().killed ? EBADF : WaitLock(fd, Current().id, range, ms);
}
constexpr bytes::RecordLocks kSimCalls = {SimTest, SimSet, SimWait};

// --- Windows' named objects, the machine's ---------------------------

names::Object SimMutex(const std::string& name, bool own, bool* made, std::string* why) {
  Yield();
  const auto h = CreateObject(Current().id, NamedObject::kMutex, name, own, made);
  if (h == 0) *why = name + " is taken by an object of another kind";
  return h;
}
names::Object SimEvent(const std::string& name, bool* made, std::string* why) {
  Yield();
  const auto h = CreateObject(Current().id, NamedObject::kEvent, name, false, made);
  if (h == 0) *why = name + " is taken by an object of another kind";
  return h;
}
names::Object SimSemaphore(const std::string& name, std::string* why) {
  Yield();
  bool made = false;
  const auto h = CreateObject(Current().id, NamedObject::kSemaphore, name, false, &made);
  if (h == 0) *why = name + " is taken by an object of another kind";
  return h;
}
names::Object SimOpenMutex(const std::string& name) {
  Yield();
  return OpenObject(Current().id, NamedObject::kMutex, name);
}
names::Object SimOpenEvent(const std::string& name) {
  Yield();
  return OpenObject(Current().id, NamedObject::kEvent, name);
}
bool SimNext(names::Object sem, std::uint64_t* count) {
  Yield();
  NamedObject* o = ObjectOf(sem);
  if (o == nullptr) return false;
  *count = o->count++;
  return true;
}
bool SimIsSet(names::Object event) {
  Yield();
  const NamedObject* o = ObjectOf(event);
  return o != nullptr && o->set;
}
void SimSet(names::Object event, bool on) {
  Yield();
  if (NamedObject* o = ObjectOf(event)) o->set = on;
}
bool SimOwnedByAnother(names::Object mutex) {
  Yield();
  const NamedObject* o = ObjectOf(mutex);
  return o != nullptr && o->owner != 0 && o->owner != Current().id;
}
names::Waited SimAcquire(names::Object mutex, std::uint32_t ms) {
  Yield();
  if (Current().killed) return names::Waited::kFailed;
  switch (AcquireMutex(Current().id, mutex, ms)) {
    case 0: return names::Waited::kGot;
    case 1: return names::Waited::kAbandoned;
    default: return Current().killed ? names::Waited::kFailed : names::Waited::kTimedOut;
  }
}
void SimRelease(names::Object mutex) {
  Yield();
  NamedObject* o = ObjectOf(mutex);
  if (o != nullptr && o->owner == Current().id) o->owner = 0;
}
void SimClose(names::Object object) {
  Yield();
  CloseObject(Current().id, object);
}
constexpr names::Objects kSimObjects = {SimMutex,          SimEvent,   SimSemaphore, SimOpenMutex,
                                        SimOpenEvent,      SimNext,    SimIsSet,     SimSet,
                                        SimOwnedByAnother, SimAcquire, SimRelease,   SimClose};

constexpr const char* kSharedNames = "Global\\Tessaroute.Board.0";
std::string OwnNames(int user) { return "Local\\Tessaroute.Board.User." + std::to_string(user); }
constexpr lock::HolderId kOwnIds = lock::HolderId{1} << 48;

// A level's calls, with what the checks need to know of them.
struct Tracked {
  lock::Level inner;
  Record* record;
  bytes::Bytes* bytes;
  names::Names* names;
  int level;
  bool unlocked = false;
  int lastHolder = -1;  // who held the lock at the last look, as the system knows it
  lock::HolderId lastNamed = lock::kUnnamed;  // and as the run named it
};
// What each run asks and sees, where TESSAROUTE_LOCK_TRACE is set.
bool Tracing() {
  static const bool kTracing = std::getenv("TESSAROUTE_LOCK_TRACE") != nullptr;
  return kTracing;
}
void Trace(const Tracked& t, const std::string& what) {
  if (!Tracing()) return;
  std::fprintf(stderr, "%6llu run %lld L%d %s\n", static_cast<unsigned long long>(TheMachine().now),
               static_cast<long long>(t.record - gRecords.data()), t.level, what.c_str());
}

lock::Got TrackedTake(void* at, lock::HolderId* keeper) {
  Tracked& t = *static_cast<Tracked*>(at);
  const lock::Got got = t.inner.take(t.inner.at, keeper);
  if (got == lock::Got::kKept) {
    // What keeps it from a ticket is no holder of the lock.
    t.lastHolder = -1;
    t.lastNamed = *keeper;
  }
  Trace(t, "take " + std::to_string(static_cast<int>(got)) + " keeper " + std::to_string(*keeper) +
               " ticket " +
               std::to_string(t.bytes ? t.bytes->ticket - bytes::kTicketBase
                                      : static_cast<std::int64_t>(t.names->number)));
  if (got != lock::Got::kYes) return got;
  const std::int64_t ticket =
      t.bytes != nullptr ? t.bytes->ticket : static_cast<std::int64_t>(t.names->number);
  if (t.level == 0 && !t.record->waits.empty()) {
    t.record->waits.back().ticket = ticket;
    t.record->waits.back().ticketAt = TheMachine().now;
  }
  if (t.names != nullptr) t.record->tickets.push_back({t.level, t.names->number});
  return got;
}
int HolderNow(const Tracked& t);
bool TrackedLook(void* at, lock::Look* look) {
  Tracked& t = *static_cast<Tracked*>(at);
  const bool ok = t.inner.look(t.inner.at, look);
  t.lastHolder = HolderNow(t);
  t.lastNamed = look->holder;
  Trace(t, "look held " + std::to_string(look->held) + " by " + std::to_string(look->holder) +
               " ahead " + std::to_string(look->ahead) + " front " +
               std::to_string(look->nextIsFront) + " next " +
               std::to_string(
                   t.names ? t.names->next.number
                           : static_cast<std::uint64_t>(t.bytes->next.start - bytes::kTicketBase)) +
               " floor " + std::to_string(t.names ? t.names->floor : 0) + " mine " +
               std::to_string(
                   t.names ? t.names->number
                           : static_cast<std::uint64_t>(t.bytes->ticket - bytes::kTicketBase)));
  return ok;
}
lock::Got TrackedSleep(void* at, std::uint32_t ms) {
  Tracked& t = *static_cast<Tracked*>(at);
  const lock::Got got = t.inner.sleep(t.inner.at, ms);
  Trace(t, "slept " + std::to_string(ms) + ": " + std::to_string(static_cast<int>(got)));
  return got;
}
lock::Got TrackedLock(void* at, std::uint32_t ms) {
  Tracked& t = *static_cast<Tracked*>(at);
  const lock::Got got = t.inner.lock(t.inner.at, ms);
  Trace(t, "lock " + std::to_string(ms) + ": " + std::to_string(static_cast<int>(got)));
  return got;
}
void TrackedPass(void* at) {
  Tracked& t = *static_cast<Tracked*>(at);
  Trace(t, "pass");
  if (!t.record->waits.empty()) t.record->waits.back().passed = true;
  t.inner.pass(t.inner.at);
}
void TrackedUnlock(void* at) {
  Tracked& t = *static_cast<Tracked*>(at);
  t.inner.unlock(t.inner.at);
  t.unlocked = true;
}
// The process that holds a level's lock, as the system knows it.
int HolderNow(const Tracked& t) {
  if (t.names != nullptr) {
    const auto named = TheMachine().names.find(t.names->prefix);
    if (named == TheMachine().names.end()) return -1;
    const int owner = TheMachine().objects[named->second].owner;
    return owner == 0 ? -1 : owner;
  }
  for (const RecordLock& l : TheMachine().files[t.bytes->fd]) {
    if (l.start <= bytes::kLockByte && bytes::kLockByte < l.end)
      return l.owner < 0 ? -l.owner : l.owner;
  }
  return -1;
}
void TrackedLeaveQueue(void* at) {
  Tracked& t = *static_cast<Tracked*>(at);
  // Left without a turn: the run gave up on the holder, or the level failed.
  if (!t.unlocked && !Current().killed) {
    t.record->gaveUpOn.push_back(t.lastHolder);
    t.record->gaveUpNamed.push_back(t.lastNamed);
  }
  t.unlocked = false;
  t.inner.leaveQueue(t.inner.at);
}
lock::Level Track(Tracked* t) {
  return {t,           TrackedTake, TrackedLook,   TrackedSleep,
          TrackedLock, TrackedPass, TrackedUnlock, TrackedLeaveQueue};
}

// One run of the program: each board call in turn, as the board link makes
// them, with the handlers' pause between them.
void RunOn(const RunOf& planned, int index, const lock::Level (&levels)[2]);

void RunPosix(const RunOf& planned, int index) {
  Record& record = gRecords[static_cast<std::size_t>(index)];
  bytes::Bytes shared{&kSimCalls, kSharedFile};
  bytes::Bytes own{&kSimCalls, OwnFile(planned.user)};
  Tracked tracked[2] = {{bytes::LevelOf(&shared), &record, &shared, nullptr, 0},
                        {bytes::LevelOf(&own), &record, &own, nullptr, 1}};
  RunOn(planned, index, {Track(&tracked[0]), Track(&tracked[1])});
}

void RunWindows(const RunOf& planned, int index) {
  Record& record = gRecords[static_cast<std::size_t>(index)];
  names::Names shared{&kSimObjects, kSharedNames};
  names::Names own{&kSimObjects, OwnNames(planned.user), kOwnIds};
  Tracked tracked[2] = {{names::LevelOf(&shared), &record, nullptr, &shared, 0},
                        {names::LevelOf(&own), &record, nullptr, &own, 1}};
  RunOn(planned, index, {Track(&tracked[0]), Track(&tracked[1])});
  names::Close(shared);
  names::Close(own);
}

// What the current run still holds or says once it has let go: a record
// lock, a mutex, or a turn of one of its tickets still said, which would
// name it the holder to the runs that look.
std::string Kept(const RunOf& planned, const Record& record) {
  const int me = Current().id;
  for (const auto& [file, locks] : TheMachine().files) {
    for (const RecordLock& l : locks) {
      if (l.owner == me) {
        return "a lock on bytes " + std::to_string(l.start) + " to " + std::to_string(l.end) +
               " of file " + std::to_string(file);
      }
    }
  }
  for (const auto& [handle, o] : TheMachine().objects) {
    if (o.kind == NamedObject::kMutex && o.owner == me) return "the mutex " + o.name;
  }
  for (const auto& [level, number] : record.tickets) {
    const std::string name = (level == 0 ? std::string(kSharedNames) : OwnNames(planned.user)) +
                             ".Ticket." + std::to_string(number) + ".Turn";
    const auto named = TheMachine().names.find(name);
    if (named != TheMachine().names.end() && TheMachine().objects[named->second].set) {
      return "the turn " + name + " said";
    }
  }
  return {};
}

void RunOn(const RunOf& planned, int index, const lock::Level (&levels)[2]) {
  Record& record = gRecords[static_cast<std::size_t>(index)];
  lock::Run run;
  for (const Ms call : planned.calls) {
    if (Current().killed) break;
    record.waits.push_back({});
    Wait& wait = record.waits.back();
    wait.from = TheMachine().now;
    const lock::Entered entered = lock::Enter(levels, run, static_cast<std::uint32_t>(kBound));
    wait.to = TheMachine().now;
    wait.level = entered == lock::Entered::kLock      ? run.level
                 : entered == lock::Entered::kWithout ? 2
                                                      : -1;
    if (Current().killed) break;
    record.turns.push_back({TheMachine().now, 0, wait.level, index});
    platform::SleepMs(static_cast<std::uint32_t>(call));
    record.turns.back().to = TheMachine().now;
    if (entered == lock::Entered::kLock) lock::LetGo(levels, run);
    if (!Current().killed && record.keptAfterCall.empty()) {
      record.keptAfterCall = Kept(planned, record);
      if (!record.keptAfterCall.empty()) {
        record.keptAfterCall += " after call " + std::to_string(record.calls + 1);
      }
    }
    ++record.calls;
    platform::SleepMs(10);
  }
}

// --- What the meddlers do ---------------------------------------------

int OwnerOf(const Act& a) {
  const int id = gMeddlers[static_cast<std::size_t>(a.who)]->id;
  return a.openFile ? -id : id;
}

struct flock RangeOf(short type, const Act& a) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = a.from;
  range.l_len = a.to == 0 ? 0 : a.to - a.from;
  return range;
}

// Ticket numbers the meddlers took under Windows.
std::vector<std::uint64_t> gMeddlersTickets;

// Under Windows, what a meddler holds: the board's mutex (from -1), the next
// ticket as a run takes one (-2), or ticket `from`.
bool TakeNamed(const Act& a) {
  const int who = gMeddlers[static_cast<std::size_t>(a.who)]->id;
  bool made = false;
  if (a.from == -1) {
    const auto lock = CreateObject(who, NamedObject::kMutex, kSharedNames, false, &made);
    NamedObject* o = ObjectOf(lock);
    if (o == nullptr || (o->owner != 0 && o->owner != who)) return false;
    o->owner = who;
    o->abandoned = false;
    return true;
  }
  if (a.from == -3) {
    const auto numbering = CreateObject(who, NamedObject::kMutex,
                                        std::string(kSharedNames) + ".Numbering", false, &made);
    NamedObject* o = ObjectOf(numbering);
    if (o == nullptr || (o->owner != 0 && o->owner != who)) return false;
    o->owner = who;
    o->abandoned = false;
    return true;
  }
  std::uint64_t number = static_cast<std::uint64_t>(a.from);
  if (a.from == -2) {
    const auto count = CreateObject(who, NamedObject::kSemaphore,
                                    std::string(kSharedNames) + ".Tickets", false, &made);
    number = ObjectOf(count)->count++;
  }
  const std::string name = std::string(kSharedNames) + ".Ticket." + std::to_string(number);
  CreateObject(who, NamedObject::kMutex, name, true, &made);
  if (made) gMeddlersTickets.push_back(number);
  return true;
}

// A lock is tried again every few milliseconds until it is had, or let go
// of: as a process that takes it back whenever it can.
void Take(const Act& a, short type, const std::shared_ptr<bool>& wanted, System system) {
  if (!*wanted) return;
  if (system == System::kWindows ? TakeNamed(a)
                                 : SetLock(kSharedFile, OwnerOf(a), RangeOf(type, a)) == 0) {
    return;
  }
  At(TheMachine().now + 5, [a, type, wanted, system] { Take(a, type, wanted, system); });
}

// A meddler that waits on the runs' bytes as they wait on its own, until
// the system gives it what it waits for.
void WaitFor(const Act& a) {
  const int id = Current().id;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_start = a.from;
  held.l_len = 1;
  SetLock(kSharedFile, id, held);
  Block(nullptr, a.at);
  struct flock behind = held;
  behind.l_start = a.to;
  behind.l_len = 0;
  // It waits as soon as a run has a byte there, before the run waits in
  // turn: the run's wait is the one that closes the cycle. Should the run
  // be first, the system refuses this wait instead, and it tries again.
  for (int looks = 0;; ++looks) {
    struct flock probe = behind;
    if (TestLock(kSharedFile, id, &probe) == 0 && probe.l_type != F_UNLCK &&
        WaitLock(kSharedFile, id, behind, 60000) != EDEADLK) {
      return;
    }
    if (looks % 100 == 99) {
      Block(nullptr, TheMachine().now + 1);
    } else {
      Yield();
    }
  }
}

std::function<void()> BodyOf(const struct Schedule& s, int meddler) {
  for (const Act& a : s.acts) {
    if (a.kind == Act::kWaitFor && a.who == meddler) return [a] { WaitFor(a); };
  }
  return nullptr;
}

void Plan(const struct Schedule& s) {
  // Each lock taken, and whether it is still wanted: a meddler's later
  // letting go ends the tries of what it took before.
  std::vector<std::pair<const Act*, std::shared_ptr<bool>>> taken;
  for (const Act& a : s.acts) {
    if (a.kind == Act::kLock || a.kind == Act::kReadLock) {
      taken.push_back({&a, std::make_shared<bool>(true)});
    }
  }
  const auto before = [&](const Act& a, bool sameRange) {
    std::vector<std::shared_ptr<bool>> wants;
    for (const auto& [t, want] : taken) {
      if (t->who == a.who && t->at <= a.at &&
          (!sameRange || (t->from == a.from && t->to == a.to))) {
        wants.push_back(want);
      }
    }
    return wants;
  };
  std::size_t next = 0;
  for (const Act& a : s.acts) {
    switch (a.kind) {
      case Act::kStop:
      case Act::kContinue:
      case Act::kKill: {
        Process* p = gRuns[static_cast<std::size_t>(a.who)];
        Record& r = gRecords[static_cast<std::size_t>(a.who)];
        if (a.kind == Act::kStop) r.stopped = true;
        if (a.kind == Act::kKill) r.killed = true;
        At(a.at, [p, a] {
          if (a.kind == Act::kStop) Stop(*p);
          if (a.kind == Act::kContinue) Continue(*p);
          if (a.kind == Act::kKill) Kill(*p);
        });
        break;
      }
      case Act::kLock:
      case Act::kReadLock: {
        std::shared_ptr<bool> want = taken[next++].second;
        const short type = a.kind == Act::kLock ? F_WRLCK : F_RDLCK;
        At(a.at, [a, type, want, system = s.system] { Take(a, type, want, system); });
        break;
      }
      case Act::kUnlock: {
        const auto wants = before(a, true);
        At(a.at, [a, wants, system = s.system] {
          for (const auto& w : wants) *w = false;
          if (system == System::kPosix) {
            SetLock(kSharedFile, OwnerOf(a), RangeOf(F_UNLCK, a));
            return;
          }
          // The mutex it owns by that name let go of, as its process would.
          const int who = gMeddlers[static_cast<std::size_t>(a.who)]->id;
          const std::string name =
              a.from == -1   ? std::string(kSharedNames)
              : a.from == -3 ? std::string(kSharedNames) + ".Numbering"
                             : std::string(kSharedNames) + ".Ticket." + std::to_string(a.from);
          for (auto& [handle, o] : TheMachine().objects) {
            const bool ticket = o.name.find(".Ticket.") != std::string::npos;
            if (o.kind == NamedObject::kMutex && o.owner == who &&
                (a.from == -2 ? ticket : o.name == name)) {
              o.owner = 0;
              if (a.from == -2) break;
            }
          }
        });
        break;
      }
      case Act::kWaitFor: break;  // the meddler's own body
      case Act::kDie:
      case Act::kFree: {
        const auto wants = before(a, false);
        const int id = gMeddlers[static_cast<std::size_t>(a.who)]->id;
        At(a.at, [id, wants, dies = a.kind == Act::kDie] {
          for (const auto& w : wants) *w = false;
          DropLocks(id);
          DropLocks(-id);
          // The system abandons a dead process's mutexes; a live one lets go.
          if (dies) {
            DropObjects(id);
            return;
          }
          for (auto& [handle, o] : TheMachine().objects) {
            if (o.kind == NamedObject::kMutex && o.owner == id) o.owner = 0;
          }
        });
        break;
      }
    }
  }
}

// --- The checks ---------------------------------------------------------

std::string Name(int run) { return "run " + std::to_string(run); }

// Whether a run may be waited for past the bound, or given up on: one that
// was stopped or killed, or whose call hangs.
bool Faulty(const struct Schedule& s, int run) {
  const Record& r = gRecords[static_cast<std::size_t>(run)];
  const RunOf& planned = s.runs[static_cast<std::size_t>(run)];
  return r.stopped || r.killed ||
         std::any_of(planned.calls.begin(), planned.calls.end(), [](Ms c) { return c >= kBound; });
}

Ms Overlap(Ms a, Ms b, Ms c, Ms d) {
  return std::min(b, d) > std::max(a, c) ? std::min(b, d) - std::max(a, c) : 0;
}

std::string CheckExclusion(const struct Schedule& s) {
  std::vector<Turn> turns;
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    for (Turn t : gRecords[i].turns) {
      // A killed run's turn ends as it dies, whenever its thread sees it.
      t.to = std::min(t.to, gRuns[i]->killedAt);
      turns.push_back(t);
    }
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    for (std::size_t j = i + 1; j < turns.size(); ++j) {
      const Turn& a = turns[i];
      const Turn& b = turns[j];
      if (a.run == b.run || Overlap(a.from, a.to, b.from, b.to) == 0) continue;
      const bool sameUser = s.runs[static_cast<std::size_t>(a.run)].user ==
                            s.runs[static_cast<std::size_t>(b.run)].user;
      if ((a.level == 0 && b.level == 0) || (a.level == 1 && b.level == 1 && sameUser)) {
        return Name(a.run) + " and " + Name(b.run) + " on the board at once, at " +
               std::to_string(std::max(a.from, b.from)) + " ms, under level " +
               std::to_string(a.level);
      }
    }
  }
  return {};
}

// A run goes on to its user's lock, or without one, only past a holder
// that did not keep going: a meddler, or a run that was stopped, killed or
// stuck in a call.
std::string CheckGivenUp(const struct Schedule& s) {
  // A run that was itself stopped, killed or stuck is not one that keeps
  // going: what it does is not a promise's.
  // Processes the system cannot name are one holder: a run that gave up on
  // one that did not keep going has given up on all of them.
  bool unnamedFaulty = false;
  for (std::size_t r = 0; r < gRuns.size(); ++r) {
    unnamedFaulty = unnamedFaulty || (gRuns[r]->pid <= 0 && Faulty(s, static_cast<int>(r)));
  }
  for (const Act& a : s.acts)
    unnamedFaulty = unnamedFaulty || a.openFile || a.from == -1 || a.from == -3;
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    // One of the runs the system cannot name that did not keep going is
    // all of them.
    if (Faulty(s, static_cast<int>(i)) || (gRuns[i]->pid <= 0 && unnamedFaulty)) continue;
    for (std::size_t g = 0; g < gRecords[i].gaveUpOn.size(); ++g) {
      const int holder = gRecords[i].gaveUpOn[g];
      if (gRecords[i].gaveUpNamed[g] == lock::kUnnamed && unnamedFaulty) continue;
      for (std::size_t r = 0; r < gRuns.size(); ++r) {
        if (gRuns[r]->id == holder && !Faulty(s, static_cast<int>(r))) {
          return Name(static_cast<int>(i)) + " gave up on " + Name(static_cast<int>(r)) +
                 ", which kept going";
        }
      }
    }
  }
  return {};
}

// A wait is at most the work on the board while it lasted, plus, for each
// process that kept the turn without letting go, and for the queue, the
// bound and the time to see it through.
std::string CheckBound(const struct Schedule& s) {
  const Ms look = platform::boardlock::kLookEveryMs + 3 * platform::boardlock::kHandOverMs;
  int faulty = s.meddlers;
  for (std::size_t i = 0; i < gRecords.size(); ++i) faulty += Faulty(s, static_cast<int>(i));
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    if (Faulty(s, static_cast<int>(i))) continue;
    for (const Wait& w : gRecords[i].waits) {
      Ms work = 0;
      // The board's time in the wait, each moment counted once.
      std::vector<std::pair<Ms, Ms>> busy;
      for (std::size_t j = 0; j < gRecords.size(); ++j) {
        if (j == i) continue;
        for (const Turn& t : gRecords[j].turns) {
          if (Overlap(t.from, t.to, w.from, w.to) > 0) {
            busy.push_back({std::max(t.from, w.from), std::min(t.to, w.to)});
          }
        }
      }
      std::sort(busy.begin(), busy.end());
      Ms covered = 0;
      for (const auto& [from, to] : busy) {
        if (to <= covered) continue;
        work += to - std::max(from, covered);
        covered = to;
      }
      const Ms allowed = work + static_cast<Ms>(faulty + 1) * (kBound + look) + look;
      if (w.to - w.from > allowed) {
        return Name(static_cast<int>(i)) + " waited " + std::to_string(w.to - w.from) +
               " ms from " + std::to_string(w.from) + ", past " + std::to_string(allowed) + " (" +
               std::to_string(work) + " ms of work)";
      }
    }
  }
  return {};
}

// Runs that keep going, queued together at the machine's lock, neither of
// which passed over a ticket: the one queued first has the board first,
// until a run is stopped, killed or stuck, or another process meddles (a
// stopped or forged ticket costs order).
std::string CheckOrder(const struct Schedule& s) {
  Ms disturbed = kForever;
  for (const Act& a : s.acts) disturbed = std::min(disturbed, a.at);
  for (const RunOf& r : s.runs) {
    for (const Ms call : r.calls) {
      if (call >= kBound) disturbed = std::min(disturbed, r.start);
    }
  }
  struct Queued {
    const Wait* wait;
    int run;
  };
  std::vector<Queued> queued;
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    if (Faulty(s, static_cast<int>(i))) continue;
    for (const Wait& w : gRecords[i].waits) {
      if (w.level == 0 && w.ticket >= 0 && !w.passed) queued.push_back({&w, static_cast<int>(i)});
    }
  }
  for (const Queued& a : queued) {
    for (const Queued& b : queued) {
      const bool together = a.wait->ticketAt <= b.wait->ticketAt && b.wait->ticketAt < a.wait->to;
      if (a.wait->ticket < b.wait->ticket && together && b.wait->to < a.wait->to &&
          a.wait->to < disturbed) {
        return Name(b.run) + " had the board at " + std::to_string(b.wait->to) + " ms, before " +
               Name(a.run) + ", queued ahead of it";
      }
    }
  }
  return {};
}

// The machine never refuses a lock: a wait that ends without one is a run
// that gave up on both its levels' holders, which did not keep going.
std::string CheckLocked(const struct Schedule& s) {
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    for (const Wait& w : gRecords[i].waits) {
      if (w.level == -1 && !gRecords[i].killed) {
        return Name(static_cast<int>(i)) + " was refused the lock at " + std::to_string(w.to) +
               " ms";
      }
      if (w.level == 2 && gRecords[i].gaveUpOn.size() < 2 && !Faulty(s, static_cast<int>(i))) {
        return Name(static_cast<int>(i)) + " went on without a lock at " + std::to_string(w.to) +
               " ms, having given up on one level's holder";
      }
    }
  }
  return {};
}

// A run between its calls holds nothing of the lock's, and says no turn.
std::string CheckLeftNothing(const struct Schedule&) {
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    if (!gRecords[i].keptAfterCall.empty()) {
      return Name(static_cast<int>(i)) + " kept " + gRecords[i].keptAfterCall;
    }
  }
  return {};
}

std::string CheckEnded(const struct Schedule& s) {
  for (std::size_t i = 0; i < gRecords.size(); ++i) {
    const Record& r = gRecords[i];
    if (!r.killed && r.calls != s.runs[i].calls.size()) {
      return Name(static_cast<int>(i)) + " made " + std::to_string(r.calls) + " of its " +
             std::to_string(s.runs[i].calls.size()) + " calls";
    }
  }
  return {};
}

}  // namespace

std::string Check(const struct Schedule& s) {
  Reset(s.seed);
  // How long a woken run may wait for the processor: less than the time a
  // hand-over is given, as for a run that keeps going.
  TheMachine().maxLatencyMs = s.seed % 4 * 25;
  gRecords.assign(s.runs.size(), Record{});
  gRuns.clear();
  gMeddlers.clear();
  gMeddlersTickets.clear();
  for (std::size_t i = 0; i < s.runs.size(); ++i) {
    const RunOf& planned = s.runs[i];
    const long pid = planned.pid == -1  ? 0
                     : planned.pid == 0 ? 1000 + static_cast<long>(i)
                                        : planned.pid;
    const int index = static_cast<int>(i);
    const bool windows = s.system == System::kWindows;
    gRuns.push_back(&Spawn(
        planned.start,
        [planned, index, windows] {
          windows ? RunWindows(planned, index) : RunPosix(planned, index);
        },
        pid, planned.user, true));
  }
  for (int m = 0; m < s.meddlers; ++m) {
    gMeddlers.push_back(&Spawn(0, BodyOf(s, m), 5000 + m, 1, false));
  }
  Plan(s);
  if (!RunAll()) return TheMachine().failure;
  for (auto check : {CheckExclusion, CheckGivenUp, CheckLocked, CheckLeftNothing, CheckEnded,
                     CheckBound, CheckOrder}) {
    std::string broken = check(s);
    if (!broken.empty()) return broken;
  }
  return {};
}

}  // namespace locksim
