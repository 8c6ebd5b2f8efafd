// POSIX: the board lock (rules.h) on the bytes (bytes.h) of one
// file that every run on the machine shares, else on one of the user's own:
// which file, made and opened so that nothing planted in its place is used,
// and fcntl's record-lock calls on it, each wait bounded by a timer of the
// run's own. Nothing is ever read from or written into either file.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/lock/bytes.h"
#include "platform/lock/rules.h"
#include "platform/platform.h"

namespace platform {
namespace {

// /run/lock comes first: a service's private /tmp is not the rest of the
// machine's. Every run makes the same choice, as it depends only on the
// folder.
constexpr const char* kSharedFolders[] = {"/run/lock", "/tmp"};
constexpr const char* kSharedFile = "tessaroute.board.lock";
// The user's own lock: in the user's runtime folder, else in a folder of
// the user's own in a shared folder.
constexpr const char* kOwnFile = "board.lock";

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
// it, open to every user, or root's and open to its group (the users of
// the board, as the package makes it).
std::string FileFault(int fd, bool shared) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Reason("fstat");
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  // Root's file is the machine's lock however many names it has: any user
  // who may write it may link it elsewhere, and that changes nothing here.
  if (st.st_nlink != 1 && st.st_uid != 0) return "it is linked elsewhere too";
  const bool forAll = (st.st_mode & 0666) == 0666;
  const bool forGroup = st.st_uid == 0 && (st.st_mode & 0660) == 0660;
  if (shared && !forAll && !forGroup) return "it is not open to every user";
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
int PollWithin(int fd, struct flock range, std::uint32_t ms) {
  const std::uint32_t start = TickMs();
  while (fcntl(fd, F_SETLK, &range) != 0) {
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (static_cast<std::uint32_t>(TickMs() - start) >= ms) return ETIMEDOUT;
    SleepMs(5);
  }
  return 0;
}

int Test(int fd, struct flock* probe) { return fcntl(fd, F_GETLK, probe) == 0 ? 0 : errno; }

int Set(int fd, const struct flock& range) {
  struct flock copy = range;
  return fcntl(fd, F_SETLK, &copy) == 0 ? 0 : errno;
}

// Waits for a lock on `range` for at most ms, until the kernel gives it or a
// timer's signal cuts the wait short. 0 when set, else errno.
int Wait(int fd, const struct flock& range, std::uint32_t ms) {
  struct flock copy = range;
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0 && defined(SIGRTMAX)
  timer_t timer{};
  if (!TheTimer(&timer)) return PollWithin(fd, copy, ms);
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
  while (fcntl(fd, F_SETLKW, &copy) != 0) {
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
  return PollWithin(fd, copy, ms);
#endif
}

constexpr lockbytes::RecordLocks kCalls = {Test, Set, Wait};

// A lock file, once opened; fd -1 where it cannot be had, and why.
struct File {
  bool tried = false;
  int fd = -1;
  std::string path;
  std::string fault;
};
File gShared;
File gOwn;
lockbytes::Bytes gSharedBytes{&kCalls};
lockbytes::Bytes gOwnBytes{&kCalls};
boardlock::Run gRun;
bool gSaid = false;  // a note about the lock was shown

void Close(File& f) {
  if (f.fd >= 0) close(f.fd);
  f = File{};
}

// The first shared folder that can hold the lock, else the first, with why
// not.
void OpenShared() {
  gShared.tried = true;
  const char* folder = kSharedFolders[0];
  gShared.fault = SharedFolderFault(folder);
  for (const char* f : kSharedFolders) {
    if (!SharedFolderFault(f).empty()) continue;
    folder = f;
    gShared.fault.clear();
    break;
  }
  gShared.path = std::string(folder) + "/" + kSharedFile;
  if (gShared.fault.empty()) gShared.fd = OpenIn(folder, kSharedFile, 0666, true, &gShared.fault);
  gSharedBytes.fd = gShared.fd;
}

// The user's own lock: in the runtime folder the system made for the user,
// else in a folder of the user's own made in a shared folder (another user
// may have taken that name in one, not in both).
bool OpenOwn() {
  if (gOwn.tried) return gOwn.fd >= 0;
  gOwn.tried = true;
  const std::string uid = std::to_string(geteuid());
  std::string folders[1 + std::size(kSharedFolders)] = {"/run/user/" + uid};
  for (std::size_t i = 0; i < std::size(kSharedFolders); ++i) {
    folders[i + 1] = std::string(kSharedFolders[i]) + "/tessaroute-" + uid;
  }
  for (std::size_t i = 0; i < std::size(folders) && gOwn.fd < 0; ++i) {
    const std::string& folder = folders[i];
    // The runtime folder is the system's to make; not every system does.
    if (i > 0 && mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);
    std::string why = folder + " is not a folder of this user's own";
    if (OwnPrivateFolder(folder)) gOwn.fd = OpenIn(folder, kOwnFile, 0600, false, &why);
    if (gOwn.fd >= 0) gOwn.path = folder + "/" + kOwnFile;
    if (i > 0 && gOwn.fd < 0) gOwn.fault += (gOwn.fault.empty() ? "" : "; ") + why;
  }
  gOwnBytes.fd = gOwn.fd;
  return gOwn.fd >= 0;
}

boardlock::Got OwnTake(void* at, boardlock::HolderId* keeper) {
  return OpenOwn() ? lockbytes::Take(at, keeper) : boardlock::Got::kFailed;
}

// Level 0, the machine's, while its file can be used; then the user's own.
boardlock::Level gLevels[2] = {lockbytes::LevelOf(&gSharedBytes),
                               lockbytes::LevelOf(&gOwnBytes, OwnTake)};

std::span<const boardlock::Level> Levels() {
  return gShared.fd >= 0 ? std::span<const boardlock::Level>(gLevels)
                         : std::span<const boardlock::Level>(gLevels).subspan(1);
}

void Say(const std::string& note) {
  if (!gSaid) ShowNote(note);
  gSaid = true;
}

// The shared file cannot be used for the rest of the run: this user's own
// from now on, and a note that says so once.
// `why` must not be the shared file's own fault, which is cleared here.
void GiveUpShared(const std::string& why) {
  const std::string path = gShared.path;
  Close(gShared);
  gShared.tried = true;
  gShared.path = path;
  gSharedBytes.fd = -1;
  if (OpenOwn()) {
    Say("the board lock " + path + " cannot be used (" + why + "): this run takes turns only " +
        "with this user's runs that cannot use it either, on " + gOwn.path);
  } else {
    Say("no board lock can be had (" + path + ": " + why + "; " + gOwn.fault +
        "): this run takes turns with no other run");
  }
}

// Whether the lock's path still names the file whose bytes are locked: one
// that its owner removed or replaced is no longer the one others open.
bool StillTheFile() {
  struct stat named {};
  struct stat locked {};
  return stat(gShared.path.c_str(), &named) == 0 && fstat(gShared.fd, &locked) == 0 &&
         named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

// A lock that was removed or replaced is taken again, but not for ever.
constexpr int kReopens = 4;

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  if (!gShared.tried) {
    OpenShared();
    if (gShared.fd < 0) GiveUpShared(std::string(gShared.fault));
  }
  for (int reopens = 0;; ++reopens) {
    const bool shared = gShared.fd >= 0;
    const std::span<const boardlock::Level> levels = Levels();
    const boardlock::Entered entered = boardlock::Enter(levels, gRun, waitMs);
    const bool atShared = shared && gRun.level == 0;
    if (entered == boardlock::Entered::kLock) {
      if (!atShared || StillTheFile()) return true;
      boardlock::LetGo(levels, gRun);
      if (reopens == kReopens) {
        GiveUpShared("it is replaced as fast as it is opened");
      } else {
        Close(gShared);
        OpenShared();
        if (gShared.fd < 0) GiveUpShared(std::string(gShared.fault));
      }
      continue;
    }
    if (entered == boardlock::Entered::kFailed && atShared) {
      // The system will not lock the file (no locks left, a file system
      // without them): this user's own lock, which may still have them.
      GiveUpShared(Reason("it cannot be locked"));
      continue;
    }
    if (entered == boardlock::Entered::kWithout) {
      Say("the board lock " + gOwn.path + " is held past the wait: this run goes on without it");
    } else if (gOwn.fd < 0) {
      Say("no board lock can be had (" + gOwn.fault + "): this run takes turns with no other run");
    }
    return false;
  }
}

void BoardLockLeave() { boardlock::LetGo(Levels(), gRun); }

}  // namespace platform
