// POSIX: the board lock (board_lock.h) on record locks (fcntl) on one file
// that every run on the machine shares:
//   byte L, for L < kLevels: the lock of level L;
//   bytes from TicketBase(L): the tickets of level L, each a write lock on
//   the byte past the youngest live one.
// The kernel names each lock's holder (F_GETLK), answers for a whole range
// in one call, and lets go of a lock when its holder dies. The file's bytes
// are never read or written: nothing that lies in it decides anything.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/board_lock.h"
#include "platform/platform.h"

namespace platform {
namespace {

// /run/lock comes first: a service's private /tmp is not the rest of the
// machine's. Every run makes the same choice, as it depends only on the
// folder.
constexpr const char* kSharedFolders[] = {"/run/lock", "/tmp"};
constexpr const char* kSharedFile = "tessaroute.board.lock";
// A user's own lock, where the shared one cannot be used: the user's
// runtime folder, else a folder of the user's own in the shared folder.
constexpr const char* kUserFile = "board.lock";

constexpr off_t kTicketSpan = off_t{1} << 40;
off_t TicketBase(int level) { return (level + 1) * kTicketSpan; }
// Looks at tickets given up on, or a take lost to another run, before the
// queue is left aside.
constexpr int kTries = 64;

struct Lock {
  int fd;
  std::string path;
  bool shared;  // the machine's, not the user's own
};

// The lock in use for this run, once chosen: the shared one or the user's
// own (fd -1: none can be had); closed when the run ends.
bool gChosen = false;
Lock gLock{-1, {}, false};
boardlock::Run gRun;
// The front ticket last seen at each level: none younger can be ahead.
off_t gFrontFrom[boardlock::kLevels] = {};

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Why a folder cannot hold the shared lock, or empty when it can: it must
// be a folder every user may write, with the sticky bit so that nobody
// removes another's file.
std::string SharedFolderFault(const char* folder) {
  struct stat st {};
  if (lstat(folder, &st) != 0) return Reason(folder);
  if (!S_ISDIR(st.st_mode)) return std::string(folder) + " is not a folder";
  if ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) == 0) {
    return std::string(folder) + " is not a folder every user may write";
  }
  return {};
}

// Why an open lock file cannot be used, or empty when it can: a file of its
// own (not a FIFO, folder or device put in its place, nor another's file
// linked there, whose own locks ours would meet) and, where others share
// it, open to every user.
std::string FileFault(int fd, bool shared) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Reason("fstat");
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  // Root's file is the machine's lock however many names it has: any user
  // who may write it may link it elsewhere, and that changes nothing here.
  if (st.st_nlink != 1 && st.st_uid != 0) return "it is linked elsewhere too";
  if (shared && (st.st_mode & 0666) != 0666) return "it is not open to every user";
  return {};
}

// Opens the lock file at dir/name, never through a symbolic link and never
// blocking on a FIFO; made, where it is missing, with `mode` whatever the
// umask. -1 and *fault set when it cannot be used.
int OpenLockFile(int dir, const char* name, mode_t mode, bool shared, std::string* fault) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(dir, name, kFlags);
  if (fd < 0 && errno == ENOENT) {
    // Made with its mode at once: a run that opens it between its making
    // and a later chmod would find it not open to every user.
    const mode_t mask = umask(0);
    fd = openat(dir, name, kFlags | O_CREAT | O_EXCL, mode);
    const int made = errno;
    umask(mask);
    if (fd < 0 && made == EEXIST) fd = openat(dir, name, kFlags);
  }
  if (fd < 0) {
    *fault = errno == ELOOP ? "it is a symbolic link" : Reason("open");
    return -1;
  }
  *fault = FileFault(fd, shared);
  if (fault->empty()) return fd;
  close(fd);
  return -1;
}

int OpenIn(const std::string& folder, const char* name, mode_t mode, bool shared,
           std::string* fault) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    *fault = Reason(folder.c_str());
    return -1;
  }
  const int fd = OpenLockFile(dir, name, mode, shared, fault);
  close(dir);
  return fd;
}

// A folder that only this user can have made: owned by the user, open to
// nobody else, and no link.
bool OwnPrivateFolder(const std::string& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The user's own lock: in the runtime folder the system made for the user,
// else in a folder of the user's own made in a shared folder (another user
// may have taken that name in one, not in both).
Lock OpenUserLock(std::string* fault) {
  const std::string uid = std::to_string(geteuid());
  std::string folders[1 + std::size(kSharedFolders)] = {"/run/user/" + uid};
  for (std::size_t i = 0; i < std::size(kSharedFolders); ++i) {
    folders[i + 1] = std::string(kSharedFolders[i]) + "/tessaroute-" + uid;
  }
  std::string faults;
  for (std::size_t i = 0; i < std::size(folders); ++i) {
    const std::string& folder = folders[i];
    // The runtime folder is the system's to make; not every system does.
    if (i > 0 && mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);
    std::string why = folder + " is not a folder of this user's own";
    if (OwnPrivateFolder(folder)) {
      const int fd = OpenIn(folder, kUserFile, 0600, false, &why);
      if (fd >= 0) return {fd, folder + "/" + kUserFile, false};
    }
    if (i > 0) faults += (faults.empty() ? "" : "; ") + why;
  }
  *fault = faults;
  return {-1, {}, false};
}

// The first shared folder that can hold the lock, else the first, with why
// not.
struct Folder {
  const char* path;
  std::string fault;
};
Folder SharedFolder() {
  for (const char* folder : kSharedFolders) {
    if (SharedFolderFault(folder).empty()) return {folder, {}};
  }
  return {kSharedFolders[0], SharedFolderFault(kSharedFolders[0])};
}

void CloseLock() {
  if (gLock.fd >= 0) close(gLock.fd);
  gLock = Lock{-1, {}, false};
  gChosen = false;
  std::fill(std::begin(gFrontFrom), std::end(gFrontFrom), off_t{0});
}

// Switches to the user's own lock for the rest of the run, and says so once.
void FallBack(const std::string& sharedPath, const std::string& why) {
  std::string fault;
  const Lock own = OpenUserLock(&fault);
  if (own.fd >= 0) {
    ShowNote("the board lock " + sharedPath + " cannot be used (" + why + "): runs of other " +
             "users do not take turns with this one; this user's runs take turns on " + own.path);
  } else {
    ShowNote("no board lock can be had (" + sharedPath + ": " + why + "; " + fault +
             "): this run takes turns with no other run");
  }
  CloseLock();
  gLock = own;
  gChosen = true;
}

const Lock& TheLock() {
  if (!gChosen) {
    Folder shared = SharedFolder();
    const std::string path = std::string(shared.path) + "/" + kSharedFile;
    std::string& fault = shared.fault;
    const int fd = fault.empty() ? OpenIn(shared.path, kSharedFile, 0666, true, &fault) : -1;
    if (fd >= 0) {
      gLock = Lock{fd, path, true};
      gChosen = true;
    } else {
      FallBack(path, fault);
    }
  }
  return gLock;
}

// Whether the lock's path still names the file whose bytes are locked: one
// that its owner removed or replaced is no longer the one others open.
bool StillTheFile(const std::string& path) {
  struct stat named {};
  struct stat locked {};
  return stat(path.c_str(), &named) == 0 && fstat(gLock.fd, &locked) == 0 &&
         named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

struct flock Range(short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

bool Set(short type, off_t start, off_t length) {
  struct flock range = Range(type, start, length);
  return fcntl(gLock.fd, F_SETLK, &range) == 0;
}

// Asks who holds a lock that `type` would meet on any byte of [start,
// start + length): false when the kernel would not say; *held unset when
// nobody does.
bool ProbeFor(short type, off_t start, off_t length, std::optional<struct flock>* held) {
  struct flock probe = Range(type, start, length);
  if (fcntl(gLock.fd, F_GETLK, &probe) != 0) return false;
  held->reset();
  if (probe.l_type != F_UNLCK) *held = probe;
  return true;
}

// Who holds a ticket in [start, start + length). A read lock meets only
// write locks: those that wait for a ticket to go hold read locks on it for
// an instant, and are not tickets.
bool Probe(off_t start, off_t length, std::optional<struct flock>* held) {
  return ProbeFor(F_RDLCK, start, length, held);
}

boardlock::HolderId IdOf(const struct flock& held) {
  // A holder in another process namespace shows as 0, an open file
  // description's lock as -1: neither names a process.
  return held.l_pid > 0 ? static_cast<boardlock::HolderId>(held.l_pid) : boardlock::kUnnamed;
}

// The end of the held bytes of [from, to): nothing is held from it on.
bool EndOfHeld(off_t from, off_t to, off_t* end) {
  std::optional<struct flock> held;
  if (!Probe(from, to - from, &held)) return false;
  if (!held) {
    *end = from;
    return true;
  }
  // Something is held in [lo, to), nothing in [hi, to).
  off_t lo = std::max(held->l_start, from);
  off_t hi = to;
  while (hi - lo > 1) {
    const off_t mid = lo + (hi - lo) / 2;
    if (!Probe(mid, to - mid, &held)) return false;
    if (held) {
      lo = std::max(held->l_start, mid);
    } else {
      hi = mid;
    }
  }
  *end = hi;
  return true;
}

// The lowest held byte of [from, to), and its holder; `to` where none.
bool FirstHeld(off_t from, off_t to, off_t* first, boardlock::HolderId* holder) {
  std::optional<struct flock> held;
  // The front last seen, then the ticket after it, first: the kernel looks
  // through every lock on the file for each question, and after a hand-over
  // one of these two is the front.
  for (off_t at = from; at < std::min(to, from + 2); ++at) {
    if (!Probe(at, 1, &held)) return false;
    if (held) {
      *first = at;
      *holder = IdOf(*held);
      return true;
    }
  }
  from = std::min(to, from + 2);
  *first = to;
  if (from == to) return true;
  if (!Probe(from, to - from, &held)) return false;
  if (!held) return true;
  // Something is held in [lo, hi): the lock reported holds its own start.
  off_t lo = from;
  off_t hi = std::max(held->l_start, from) + 1;
  *holder = IdOf(*held);
  while (hi - lo > 1) {
    const off_t mid = lo + (hi - lo) / 2;
    if (!Probe(lo, mid - lo, &held)) return false;
    if (held) {
      hi = std::max(held->l_start, lo) + 1;
      *holder = IdOf(*held);
    } else {
      lo = mid;
    }
  }
  if (!Probe(lo, 1, &held)) return false;
  if (held) *holder = IdOf(*held);
  *first = lo;
  return true;
}

bool Take(int level, std::uint32_t /*ms*/, std::uint64_t* ticket) {
  const off_t base = TicketBase(level);
  for (int tries = 0; tries < kTries; ++tries) {
    off_t next = base;
    if (!EndOfHeld(base, base + kTicketSpan, &next) || next >= base + kTicketSpan) return false;
    if (Set(F_WRLCK, next, 1)) {
      *ticket = static_cast<std::uint64_t>(next - base);
      gFrontFrom[level] = base;
      return true;
    }
    if (errno != EAGAIN && errno != EACCES) return false;
  }
  return false;
}

bool LookAt(int level, const std::uint64_t* ticket, std::span<const boardlock::HolderId> givenUp,
            boardlock::Look* look) {
  // Whoever holds the lock's byte in any way keeps a run from taking it, a
  // read lock too: a write lock's question meets both.
  std::optional<struct flock> lock;
  if (!ProbeFor(F_WRLCK, level, 1, &lock)) return false;
  *look = {};
  look->held = lock.has_value();
  if (lock) look->holder = IdOf(*lock);
  if (ticket == nullptr) return true;
  const off_t base = TicketBase(level);
  const off_t ours = base + static_cast<off_t>(*ticket);
  off_t from = std::max(gFrontFrom[level], base);
  for (int tries = 0; tries < kTries && from < ours; ++tries) {
    off_t first = ours;
    boardlock::HolderId holder = boardlock::kUnnamed;
    if (!FirstHeld(from, ours, &first, &holder)) return false;
    if (first == ours) break;
    if (std::find(givenUp.begin(), givenUp.end(), holder) == givenUp.end()) {
      look->front = true;
      look->frontTicket = static_cast<std::uint64_t>(first - base);
      look->frontHolder = holder;
      break;
    }
    from = first + 1;
  }
  gFrontFrom[level] = from;
  return true;
}

#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0 && defined(SIGRTMAX)
void Ignore(int) {}

// A timer of the run's own, made on its first wait and kept: its signal
// goes to this thread only, where the system can aim it.
bool TheTimer(timer_t* timer) {
  static timer_t made{};
  static const bool kMade = [] {
    struct sigevent event {};
#if defined(SIGEV_THREAD_ID) && defined(__GLIBC__)
    event.sigev_notify = SIGEV_THREAD_ID;
    event._sigev_un._tid = gettid();
#else
    event.sigev_notify = SIGEV_SIGNAL;
#endif
    event.sigev_signo = SIGRTMAX;
    return timer_create(CLOCK_MONOTONIC, &event, &made) == 0;
  }();
  *timer = made;
  return kMade;
}
#endif

// Without a timer to end a wait: a try every few milliseconds instead.
int PollWithin(struct flock range, std::uint32_t ms) {
  const std::uint32_t start = TickMs();
  while (fcntl(gLock.fd, F_SETLK, &range) != 0) {
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (static_cast<std::uint32_t>(TickMs() - start) >= ms) return ETIMEDOUT;
    SleepMs(5);
  }
  return 0;
}

// Waits for a lock on `range` for at most ms, until the kernel gives it or a
// timer's signal cuts the wait short; 0 is no wait. 0 when set, else errno.
int SetWithin(struct flock range, std::uint32_t ms) {
  if (ms == 0) return fcntl(gLock.fd, F_SETLK, &range) == 0 ? 0 : errno;
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0 && defined(SIGRTMAX)
  timer_t timer{};
  if (!TheTimer(&timer)) return PollWithin(range, ms);
  // A signal of its own, to this thread only, whose handler does nothing:
  // its only work is to end the wait with EINTR. Repeated after the first,
  // in case that one came just before the wait began.
  struct sigaction quiet {};
  quiet.sa_handler = Ignore;
  sigemptyset(&quiet.sa_mask);
  struct sigaction before {};
  sigaction(SIGRTMAX, &quiet, &before);
  // Let through whatever mask the run was started with, or the bound would
  // never end the wait.
  sigset_t timers;
  sigemptyset(&timers);
  sigaddset(&timers, SIGRTMAX);
  sigset_t mask;
  pthread_sigmask(SIG_UNBLOCK, &timers, &mask);
  struct itimerspec when {};
  when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  when.it_interval.tv_nsec = 5L * 1000000;
  timer_settime(timer, 0, &when, nullptr);
  const std::uint32_t start = TickMs();
  int error = 0;
  while (fcntl(gLock.fd, F_SETLKW, &range) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
    if (static_cast<std::uint32_t>(TickMs() - start) >= ms) {
      error = ETIMEDOUT;
      break;
    }
  }
  // Stopped before the handler goes: a signal of the timer's that was due
  // has reached the handler by the time the call returns.
  const struct itimerspec stopped {};
  timer_settime(timer, 0, &stopped, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGRTMAX, &before, nullptr);
  return error;
#else
  return PollWithin(range, ms);
#endif
}

boardlock::Waited Wait(int level, const std::uint64_t* forTicket, std::uint32_t ms) {
  const off_t at = forTicket ? TicketBase(level) + static_cast<off_t>(*forTicket) : level;
  const int error = SetWithin(Range(forTicket ? F_RDLCK : F_WRLCK, at, 1), ms);
  if (error == 0) {
    if (!forTicket) return boardlock::Waited::kEntered;
    // The ticket is gone: the read lock on its byte was only to learn that,
    // and the next look need not ask of it again.
    Set(F_UNLCK, at, 1);
    if (gFrontFrom[level] == at) gFrontFrom[level] = at + 1;
    return boardlock::Waited::kChanged;
  }
  if (error == ETIMEDOUT) return boardlock::Waited::kTimedOut;
  if (error == EAGAIN || error == EACCES) return boardlock::Waited::kChanged;
  if (error == EDEADLK) {
    // The holder waits, in turn, for a lock of ours: only a process that is
    // not a run does that. A while later, the look charges it.
    SleepMs(std::min<std::uint32_t>(ms, 10));
    return boardlock::Waited::kTimedOut;
  }
  errno = error;
  return boardlock::Waited::kFailed;
}

void Leave(int level, std::uint64_t ticket) {
  Set(F_UNLCK, TicketBase(level) + static_cast<off_t>(ticket), 1);
}

void Release(int level) { Set(F_UNLCK, level, 1); }

constexpr boardlock::Primitives kPrimitives = {Take, LookAt, Wait, Leave, Release};

// A lock that was removed or replaced is taken again, but not for ever.
constexpr int kReopens = 4;

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  for (int reopens = 0; reopens <= kReopens; ++reopens) {
    const Lock& lock = TheLock();
    if (lock.fd < 0) return false;
    const bool shared = lock.shared;
    const std::string path = lock.path;
    switch (boardlock::Enter(kPrimitives, gRun, waitMs)) {
      case boardlock::Entered::kLock:
        if (!shared || StillTheFile(path)) return true;
        boardlock::Exit(kPrimitives, gRun);
        if (reopens == kReopens) {
          FallBack(path, "it is replaced as fast as it is opened");
        } else {
          CloseLock();
        }
        break;
      case boardlock::Entered::kWithout: return false;
      case boardlock::Entered::kFailed:
        // The system will not lock the file (no locks left, a file system
        // without them): this user's own lock, which may still have them.
        if (!shared) return false;
        FallBack(path, Reason("it cannot be locked"));
        break;
    }
  }
  return false;
}

void BoardLockLeave() { boardlock::Exit(kPrimitives, gRun); }

}  // namespace platform
