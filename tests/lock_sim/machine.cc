/*
 * Simulates processes that share file locks and named objects under a virtual clock. Each body has
 * its own thread, but only one runs at a time: RunAll names it in gMachine.running and sleeps
 * until it hands the turn back in Block, in Yield or at its end. The clock moves only when nobody
 * can run, and the choice of process and its wake-up delay come from the seeded generator. The
 * order of use is Reset, Spawn and At, then RunAll.
 */
#include "tests/lock_sim/machine.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace locksim {
namespace {

Machine gMachine;
// Set by Start on a process's own thread and null on the one in RunAll, so Block, Yield, WaitLock
// and Current work only inside a body.
thread_local Process* tCurrent = nullptr;

constexpr off_t kEnd = std::numeric_limits<off_t>::max();

// Ranges are half-open: l_start 10 with l_len 5 is [10, 15). l_whence is not read, so offsets must
// count from the file's start.
RecordLock FromFlock(int owner, const struct flock& f) {
  const off_t end = f.l_len == 0 ? kEnd : f.l_start + f.l_len;
  return {owner, f.l_type, f.l_start, end};
}

bool Overlap(const RecordLock& a, const RecordLock& b) {
  return a.start < b.end && b.start < a.end;
}

// An owner never conflicts with itself, an unlock conflicts with nobody, and ranges that only
// touch, as [0, 10) and [10, 20), do not overlap.
bool Conflict(const RecordLock& held, const RecordLock& asked) {
  return held.owner != asked.owner && asked.type != F_UNLCK && Overlap(held, asked) &&
         (held.type == F_WRLCK || asked.type == F_WRLCK);
}

const RecordLock* FirstConflict(int file, const RecordLock& asked) {
  for (const RecordLock& held : gMachine.files[file]) {
    if (Conflict(held, asked)) return &held;
  }
  return nullptr;
}

long PidOf(int owner) {
  if (owner < 0) return -1;
  for (const auto& p : gMachine.processes) {
    if (p->id == owner) return p->pid;
  }
  return -1;
}

// The owner's locks set as the request says, as posix_lock_inode does: the
// range replaced, neighbours of one type merged, the owner's locks kept
// where they stood in the list, or put at its end where it held none.
void Apply(int file, const RecordLock& asked) {
  std::vector<RecordLock>& list = gMachine.files[file];
  const auto first = std::find_if(list.begin(), list.end(),
                                  [&](const RecordLock& l) { return l.owner == asked.owner; });
  const std::size_t at = static_cast<std::size_t>(first - list.begin());
  std::vector<RecordLock> own;
  std::vector<RecordLock> others;
  for (const RecordLock& l : list) {
    if (l.owner == asked.owner) {
      own.push_back(l);
    } else {
      others.push_back(l);
    }
  }
  std::vector<RecordLock> kept;
  for (const RecordLock& l : own) {
    if (!Overlap(l, asked)) {
      kept.push_back(l);
      continue;
    }
    // What sticks out on either side keeps its old type: a lock on [0, 100) with [40, 60) unlocked
    // leaves [0, 40) and [60, 100).
    if (l.start < asked.start) kept.push_back({l.owner, l.type, l.start, asked.start});
    if (asked.end < l.end) kept.push_back({l.owner, l.type, asked.end, l.end});
  }
  if (asked.type != F_UNLCK) kept.push_back(asked);
  std::sort(kept.begin(), kept.end(),
            [](const RecordLock& a, const RecordLock& b) { return a.start < b.start; });
  std::vector<RecordLock> merged;
  for (const RecordLock& l : kept) {
    if (!merged.empty() && merged.back().type == l.type && merged.back().end >= l.start) {
      merged.back().end = std::max(merged.back().end, l.end);
    } else {
      merged.push_back(l);
    }
  }
  // Where the owner's locks stood: as many of the others before them as
  // there were before its first.
  const std::size_t before = own.empty() ? others.size() : at;
  list.assign(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(before));
  list.insert(list.end(), merged.begin(), merged.end());
  list.insert(list.end(), others.begin() + static_cast<std::ptrdiff_t>(before), others.end());
}

// Also draws the wake-up delay, the first time a wait is seen to be over. If the condition lapses
// before the delay is up, p is held back again, but woken stays set and no second delay is drawn.
bool Runnable(Process& p) {
  if (!p.started || p.done || p.stopped) return false;
  if (!p.ready) return p.runnableAt <= gMachine.now;
  const bool ready = p.ready() || gMachine.now >= p.until;
  if (!ready) return false;
  if (!p.woken) {
    // Woken: it gets the processor a little later, as on a busy machine.
    p.woken = true;
    p.runnableAt = gMachine.now + gMachine.random() % (gMachine.maxLatencyMs + 1);
  }
  return p.runnableAt <= gMachine.now;
}

// Runs as an event while RunAll holds the mutex, so the new thread gets no further than its lock
// until RunAll waits. Without a body there is no thread, and the process is done at once.
void Start(Process& p) {
  p.started = true;
  if (!p.body) {
    p.done = true;
    return;
  }
  p.runnableAt = gMachine.now;
  p.thread = std::thread([&p] {
    std::unique_lock lock(gMachine.mutex);
    p.turn.wait(lock, [&] { return gMachine.running == &p; });
    tCurrent = &p;
    // The body runs without the mutex because Block and Yield take it themselves; what keeps the
    // others out is that running still names p.
    lock.unlock();
    p.body();
    lock.lock();
    p.done = true;
    DropLocks(p.id);
    DropObjects(p.id);
    gMachine.running = nullptr;
    gMachine.back.notify_one();
  });
}

}  // namespace

Machine& TheMachine() { return gMachine; }
Process& Current() { return *tCurrent; }

// Each started body must have ended, or the join never returns. Joining comes first because
// destroying a joinable std::thread terminates the program.
void Reset(std::uint64_t seed) {
  for (const auto& p : gMachine.processes) {
    if (p->thread.joinable()) p->thread.join();
  }
  gMachine.processes.clear();
  gMachine.events.clear();
  gMachine.files.clear();
  gMachine.blockedOn.clear();
  gMachine.objects.clear();
  gMachine.names.clear();
  gMachine.handles.clear();
  gMachine.nextObject = 1;
  gMachine.now = 0;
  gMachine.running = nullptr;
  gMachine.failure.clear();
  gMachine.callsThisMoment = 0;
  gMachine.maxLatencyMs = 20;
  gMachine.random.seed(seed);
}

// Ids count from 1, which leaves 0 to mean that a mutex has no owner. The reference stays good
// until Reset.
Process& Spawn(Ms at, std::function<void()> body, long pid, int user, bool program) {
  auto p = std::make_unique<Process>();
  p->id = static_cast<int>(gMachine.processes.size()) + 1;
  p->pid = pid;
  p->user = user;
  p->program = program;
  p->body = std::move(body);
  Process& made = *p;
  gMachine.processes.push_back(std::move(p));
  At(at, [&made] { Start(made); });
  return made;
}

// Events run on RunAll's thread with the mutex held, so they may call Stop, Continue or Kill, but
// not Block or Yield, which need a current process.
void At(Ms when, std::function<void()> what) { gMachine.events.emplace(when, std::move(what)); }

// Returns false when the run was cut short, with the reason in failure. Processes without a body
// are not waited for, and events left over when the last body ends do not run.
bool RunAll() {
  std::unique_lock lock(gMachine.mutex);
  for (;;) {
    std::vector<Process*> runnable;
    for (const auto& p : gMachine.processes) {
      if (Runnable(*p)) runnable.push_back(p.get());
    }
    const bool programsDone = std::all_of(gMachine.processes.begin(), gMachine.processes.end(),
                                          [](const auto& p) { return !p->body || p->done; });
    if (programsDone) break;
    if (runnable.empty()) {
      Ms next = gMachine.events.empty() ? kForever : gMachine.events.begin()->first;
      bool waiting = false;
      for (const auto& p : gMachine.processes) {
        if (!p->started || p->done) continue;
        waiting = true;
        if (p->stopped) continue;
        if (!p->ready || p->woken) {
          // A woken process whose condition lapsed may have a runnableAt already past. The minimum
          // step keeps the clock moving: at 50 with runnableAt 45, this gives 51.
          next = std::min(next, std::max(p->runnableAt, gMachine.now + 1));
        } else {
          next = std::min(next, p->until);
        }
      }
      if (next == kForever) {
        if (waiting) gMachine.failure = "every process waits for another";
        break;
      }
      if (next > gMachine.limit) {
        gMachine.failure = "still running at the time limit";
        break;
      }
      gMachine.now = std::max(gMachine.now, next);
      gMachine.callsThisMoment = 0;
      while (!gMachine.events.empty() && gMachine.events.begin()->first <= gMachine.now) {
        auto what = std::move(gMachine.events.begin()->second);
        gMachine.events.erase(gMachine.events.begin());
        what();
      }
      continue;
    }
    // The clock stands still while anyone can run, so a process looping on Yield would hold it
    // there forever; this counts the turns given within one moment.
    if (++gMachine.callsThisMoment > 1000000) {
      gMachine.failure =
          "a process spins: a million calls at " + std::to_string(gMachine.now) + " ms";
      break;
    }
    Process* p = runnable[gMachine.random() % runnable.size()];
    // A condition that holds at the deadline still counts as met. It has to be asked before ready
    // is cleared below.
    p->timedOut = p->ready && !p->ready() && gMachine.now >= p->until;
    p->ready = nullptr;
    p->until = kForever;
    p->woken = false;
    gMachine.running = p;
    p->turn.notify_one();
    gMachine.back.wait(lock, [] { return gMachine.running == nullptr; });
  }
  // Whatever did not end is let go of: its calls fail from now on.
  for (const auto& p : gMachine.processes) {
    if (p->started && !p->done) {
      p->killed = true;
      p->stopped = false;
    }
  }
  // Block now answers false and Yield returns at once, so a body must leave its loops when a call
  // fails, or this never ends.
  for (const auto& p : gMachine.processes) {
    while (p->started && !p->done) {
      p->ready = nullptr;
      gMachine.running = p.get();
      p->turn.notify_one();
      gMachine.back.wait(lock, [] { return gMachine.running == nullptr; });
    }
  }
  lock.unlock();
  for (const auto& p : gMachine.processes) {
    if (p->thread.joinable()) p->thread.join();
  }
  return gMachine.failure.empty();
}

// Gives up the turn and returns true once ready holds, false on timeout or kill. Without a
// condition it is a sleep, which ends in false. RunAll's thread calls ready with the mutex held,
// perhaps many times, so it must not block or use Current.
bool Block(std::function<bool()> ready, Ms until) {
  Process& p = *tCurrent;
  std::unique_lock lock(gMachine.mutex);
  if (p.killed) return false;
  p.ready = ready ? std::move(ready) : [] { return false; };
  p.until = until;
  gMachine.running = nullptr;
  gMachine.back.notify_one();
  p.turn.wait(lock, [&] { return gMachine.running == &p; });
  return !p.timedOut && !p.killed;
}

void Yield() {
  Process& p = *tCurrent;
  std::unique_lock lock(gMachine.mutex);
  if (p.killed) return;
  p.ready = nullptr;
  p.runnableAt = gMachine.now;
  gMachine.running = nullptr;
  gMachine.back.notify_one();
  p.turn.wait(lock, [&] { return gMachine.running == &p; });
}

// Only withholds further turns; deadlines run on meanwhile. Stopped at 100 and continued at 250, p
// gets 150 added to stoppedFor.
void Stop(Process& p) {
  if (p.done || p.stopped || !p.started) return;
  p.stopped = true;
  p.stoppedSince = gMachine.now;
}

void Continue(Process& p) {
  if (!p.stopped) return;
  p.stopped = false;
  p.stoppedFor += gMachine.now - p.stoppedSince;
}

// Locks and objects go at once, though the thread has yet to unwind. Its wait is made to hold so
// that it gets a turn, and Block then answers false because killed is set.
void Kill(Process& p) {
  if (p.done || p.killed) return;
  p.killed = true;
  p.killedAt = gMachine.now;
  p.stopped = false;
  if (p.ready) p.ready = [] { return true; };
  DropLocks(p.id);
  DropObjects(p.id);
  gMachine.blockedOn.erase(p.id);
}

// Answers in probe, as F_GETLK does: a free range changes only l_type, while a conflicting lock on
// [10, 15) gives start 10 and length 5.
int TestLock(int file, int owner, struct flock* probe) {
  const RecordLock asked = FromFlock(owner, *probe);
  const RecordLock* held = FirstConflict(file, asked);
  if (held == nullptr) {
    probe->l_type = F_UNLCK;
    return 0;
  }
  probe->l_type = held->type;
  probe->l_whence = SEEK_SET;
  probe->l_start = held->start;
  probe->l_len = held->end == kEnd ? 0 : held->end - held->start;
  probe->l_pid = static_cast<pid_t>(PidOf(held->owner));
  return 0;
}

int SetLock(int file, int owner, const struct flock& range) {
  const RecordLock asked = FromFlock(owner, range);
  if (FirstConflict(file, asked) != nullptr) return EAGAIN;
  Apply(file, asked);
  return 0;
}

int WaitLock(int file, int owner, const struct flock& range, std::uint32_t ms) {
  const RecordLock asked = FromFlock(owner, range);
  const Ms deadline = gMachine.now + ms;
  for (;;) {
    if (tCurrent->killed) return EBADF;
    const RecordLock* held = FirstConflict(file, asked);
    if (held == nullptr) {
      Apply(file, asked);
      gMachine.blockedOn.erase(owner);
      return 0;
    }
    // The kernel's check: the holder, waiting in turn for one of ours. A
    // waiter whose blocker has let go is unlinked from it as it is woken,
    // whether or not it has run since.
    int holder = held->owner;
    // If 1 holds A, and 2 holds B and waits for A, then 1 asking for B is led from 2 back to
    // itself and gets EDEADLK. The bound ends a walk round a circle without the owner.
    for (int i = 0; i < 10; ++i) {
      const auto waits = gMachine.blockedOn.find(holder);
      if (waits == gMachine.blockedOn.end()) break;
      const RecordLock* by = FirstConflict(waits->second.file, waits->second.asked);
      if (by == nullptr || by->owner != waits->second.by) break;
      holder = by->owner;
      if (holder == owner) {
        gMachine.blockedOn.erase(owner);
        return EDEADLK;
      }
    }
    gMachine.blockedOn[owner] = {held->owner, file, asked};
    const bool woken =
        Block([file, asked] { return FirstConflict(file, asked) == nullptr; }, deadline);
    if (!woken) {
      gMachine.blockedOn.erase(owner);
      return tCurrent->killed ? EBADF : ETIMEDOUT;
    }
  }
}

void DropLocks(int owner) {
  for (auto& [file, list] : gMachine.files) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [owner](const RecordLock& l) { return l.owner == owner; }),
               list.end());
  }
}

// All who open a name share one handle number, with an entry in handles for each opening. A name
// in use by another kind gives 0 and leaves made unset.
std::uintptr_t CreateObject(int who, NamedObject::Kind kind, const std::string& name, bool own,
                            bool* made) {
  const auto named = gMachine.names.find(name);
  if (named != gMachine.names.end()) {
    NamedObject& o = gMachine.objects[named->second];
    if (o.kind != kind) return 0;
    ++o.handles;
    gMachine.handles.emplace(who, named->second);
    *made = false;
    return named->second;
  }
  const std::uintptr_t handle = gMachine.nextObject++;
  NamedObject& o = gMachine.objects[handle];
  o.kind = kind;
  o.name = name;
  o.owner = kind == NamedObject::kMutex && own ? who : 0;
  o.handles = 1;
  gMachine.names[name] = handle;
  gMachine.handles.emplace(who, handle);
  *made = true;
  return handle;
}

std::uintptr_t OpenObject(int who, NamedObject::Kind kind, const std::string& name) {
  const auto named = gMachine.names.find(name);
  if (named == gMachine.names.end()) return 0;
  NamedObject& o = gMachine.objects[named->second];
  if (o.kind != kind) return 0;
  ++o.handles;
  gMachine.handles.emplace(who, named->second);
  return named->second;
}

// Takes back one opening by who, if it has one. The name goes with the last handle, so a later
// create makes a fresh object.
void CloseObject(int who, std::uintptr_t handle) {
  const auto range = gMachine.handles.equal_range(who);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second != handle) continue;
    gMachine.handles.erase(it);
    NamedObject& o = gMachine.objects[handle];
    if (--o.handles == 0) {
      gMachine.names.erase(o.name);
      gMachine.objects.erase(handle);
    }
    return;
  }
}

NamedObject* ObjectOf(std::uintptr_t handle) {
  const auto it = gMachine.objects.find(handle);
  return it == gMachine.objects.end() ? nullptr : &it->second;
}

// Returns 0 when taken, 1 when taken after an owner ended while holding it, and 2 when not taken.
// The abandoned mark is cleared as it is reported, so only the next owner hears of it.
int AcquireMutex(int who, std::uintptr_t handle, std::uint32_t ms) {
  const Ms deadline = gMachine.now + ms;
  for (;;) {
    NamedObject* o = ObjectOf(handle);
    if (o == nullptr || tCurrent->killed) return 2;
    if (o->owner == 0 || o->owner == who) {
      o->owner = who;
      const bool abandoned = o->abandoned;
      o->abandoned = false;
      return abandoned ? 1 : 0;
    }
    if (ms == 0) return 2;
    if (!Block([handle] { return ObjectOf(handle) == nullptr || ObjectOf(handle)->owner == 0; },
               deadline)) {
      return 2;
    }
  }
}

void DropObjects(int who) {
  // Its mutexes abandoned, its handles closed.
  for (auto& [handle, o] : gMachine.objects) {
    if (o.kind == NamedObject::kMutex && o.owner == who) {
      o.owner = 0;
      o.abandoned = true;
    }
  }
  // Copied first, because CloseObject erases from the container this range walks.
  std::vector<std::uintptr_t> held;
  const auto range = gMachine.handles.equal_range(who);
  for (auto it = range.first; it != range.second; ++it) held.push_back(it->second);
  for (const std::uintptr_t h : held) CloseObject(who, h);
}

}  // namespace locksim
