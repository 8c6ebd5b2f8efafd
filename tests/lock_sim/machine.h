// A simulated machine for the board lock's schedules: processes that take
// turns on one virtual clock, one at a time, in an order a seeded random
// choice makes at every system call; the kernel's record locks on files;
// Windows' named mutexes and events. The lock's own code runs in the
// processes, unchanged, against it.
#pragma once

#include <fcntl.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace locksim {

using Ms = std::uint64_t;
inline constexpr Ms kForever = ~Ms{0};

struct Process {
  int id = 0;
  long pid = 0;  // as the kernel names it to others: 0 in another pid namespace
  int user = 0;
  bool program = false;  // a run of the program, not a process that meddles
  // What it waits for, where it waits: ready() true, or the clock at `until`.
  std::function<bool()> ready;
  Ms until = kForever;
  bool woken = false;  // and not given the processor before runnableAt
  Ms runnableAt = 0;
  bool timedOut = false;
  bool started = false, done = false, killed = false, stopped = false;
  Ms stoppedSince = 0;
  Ms killedAt = kForever;
  Ms stoppedFor = 0;  // in all
  std::function<void()> body;
  std::thread thread;
  std::condition_variable turn;
};

// A record lock as the kernel keeps it.
struct RecordLock {
  int owner;  // a process's id, or an open file description's (negative)
  short type;
  off_t start;
  off_t end;
};

// A named object as Windows keeps it.
struct NamedObject {
  enum Kind { kMutex, kEvent, kSemaphore } kind;
  std::string name;
  int owner = 0;  // a mutex's owning process
  bool abandoned = false;
  bool set = false;         // an event's state
  std::uint64_t count = 0;  // a semaphore's
  int handles = 0;
};

struct Machine {
  std::mutex mutex;
  std::condition_variable back;
  Process* running = nullptr;
  Ms now = 0;
  Ms limit = Ms{30} * 60 * 1000;
  std::mt19937_64 random;
  Ms maxLatencyMs = 20;  // how long a woken process may wait for the processor
  std::vector<std::unique_ptr<Process>> processes;
  std::multimap<Ms, std::function<void()>> events;
  // Each file's locks, in the kernel's order: by owner, owners in the order
  // they took their first lock, each owner's by start.
  std::map<int, std::vector<RecordLock>> files;
  // What each blocked process waits for, for the kernel's deadlock check:
  // the owner of the lock it was blocked by, on which file, asking what.
  struct Blocked {
    int by;
    int file;
    RecordLock asked;
  };
  std::map<int, Blocked> blockedOn;
  std::string failure;  // the machine itself went wrong (a deadlock, past the limit)
  // System calls made at one moment of the clock: a run that asks and asks
  // without ever waiting spins.
  std::uint64_t callsThisMoment = 0;
  std::map<std::uintptr_t, NamedObject> objects;
  std::map<std::string, std::uintptr_t> names;
  std::multimap<int, std::uintptr_t> handles;  // each process's
  std::uintptr_t nextObject = 1;
};

Machine& TheMachine();
// A new machine: no processes, the clock at 0, the choices from `seed`.
void Reset(std::uint64_t seed);
Process& Current();

// Adds a process that starts at `at` and runs `body`; one without a body
// only holds what events make it hold.
Process& Spawn(Ms at, std::function<void()> body, long pid, int user, bool program);
void At(Ms when, std::function<void()> what);
// Runs every process to its end; false where the machine went wrong.
bool RunAll();

// Inside a process: a point where another may be given the processor.
void Yield();
// Waits until ready() or the clock reaches `until`; false on the latter.
bool Block(std::function<bool()> ready, Ms until);

void Stop(Process& p);
void Continue(Process& p);
void Kill(Process& p);

// The kernel's record-lock calls, for `owner` on file `file`: 0 or errno.
// The pid reported for an open file description's lock is -1.
int TestLock(int file, int owner, struct flock* probe);
int SetLock(int file, int owner, const struct flock& range);
// Blocks the current process; ETIMEDOUT after ms, EDEADLK as the kernel says.
int WaitLock(int file, int owner, const struct flock& range, std::uint32_t ms);
void DropLocks(int owner);

// Windows' calls on named objects, for process `who`: a handle, 0 where the
// name is another kind's.
std::uintptr_t CreateObject(int who, NamedObject::Kind kind, const std::string& name, bool own,
                            bool* made);
std::uintptr_t OpenObject(int who, NamedObject::Kind kind, const std::string& name);
void CloseObject(int who, std::uintptr_t handle);
NamedObject* ObjectOf(std::uintptr_t handle);
// Takes a mutex, blocking the current process for at most ms: 0 got, 1
// abandoned, 2 timed out.
int AcquireMutex(int who, std::uintptr_t handle, std::uint32_t ms);
// What the system does to a process's objects as it ends.
void DropObjects(int who);

}  // namespace locksim
