// Loaded into a run with LD_PRELOAD: record-lock calls (fcntl) misbehave as
// a slow or short system's may, for the board lock tests, and a file is
// swapped for a FIFO as another user may swap it.
//   TRFAULT_LOCK_DELAY_MS=MS   the run's first record-lock call waits MS
//                              milliseconds before it is made
//   TRFAULT_WAIT_LATE_MS=MS    every record-lock wait (F_SETLKW) begins MS
//                              milliseconds late, signals or not, as on a
//                              machine too busy to run the process
//   TRFAULT_LOCK_ERRNO=ENOLCK  every record-lock call on the machine's board
//                              lock file fails with ENOLCK (no locks left);
//                              =EINVAL, with EINVAL, as on a file system that
//                              refuses locks in its own way
//   TRFAULT_LOCK_FILE=PATH     that lock file is PATH instead; each lock call
//                              failed for it makes the file PATH.failed
//   TRFAULT_UMASK_FILE=PATH    the run's umask as it ends is written there, in
//                              octal: what the files it makes from then on get
//   TRFAULT_BLOCK_SIGRTMAX=1   the run starts with SIGRTMAX blocked, as a
//                              parent's signal mask may leave it
//   TRFAULT_FIFO_AT=PATH       the run's first open of PATH finds a FIFO with
//                              no writer in its place, put there after the
//                              run last looked at it
// Built without sanitizers, so that it needs no runtime of theirs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSharedLock = "/run/lock/tessaroute.board.lock";

std::atomic<bool> gDelayed{false};
std::atomic<bool> gSwapped{false};

void SleepThrough(long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool IsRecordLock(int cmd) {
  return cmd == F_GETLK || cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_GETLK ||
         cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

const char* LockFile() {
  const char* file = std::getenv("TRFAULT_LOCK_FILE");
  return file != nullptr ? file : kSharedLock;
}

bool IsLockFile(int fd) {
  char link[64];
  char target[4096] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 && std::strcmp(target, LockFile()) == 0;
}

// The error TRFAULT_LOCK_ERRNO names, or 0.
int LockErrno() {
  const char* error = std::getenv("TRFAULT_LOCK_ERRNO");
  if (error == nullptr) return 0;
  if (std::strcmp(error, "ENOLCK") == 0) return ENOLCK;
  return std::strcmp(error, "EINVAL") == 0 ? EINVAL : 0;
}

using FcntlFunction = int (*)(int, int, ...);

int Misbehaving(FcntlFunction real, int fd, int cmd, void* arg) {
  if (IsRecordLock(cmd)) {
    if (const char* ms = std::getenv("TRFAULT_LOCK_DELAY_MS");
        ms != nullptr && !gDelayed.exchange(true)) {
      SleepThrough(std::atol(ms));
    }
    if (const char* ms = std::getenv("TRFAULT_WAIT_LATE_MS");
        ms != nullptr && (cmd == F_SETLKW || cmd == F_OFD_SETLKW)) {
      SleepThrough(std::atol(ms));
    }
    if (const int error = LockErrno(); error != 0 && IsLockFile(fd)) {
      if (std::getenv("TRFAULT_LOCK_FILE") != nullptr) {
        const std::string failed = std::string(LockFile()) + ".failed";
        close(creat(failed.c_str(), 0600));
      }
      errno = error;
      return -1;
    }
  }
  return real(fd, cmd, arg);
}

__attribute__((constructor)) void BlockSignal() {
  if (std::getenv("TRFAULT_BLOCK_SIGRTMAX") == nullptr) return;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGRTMAX);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

__attribute__((destructor)) void ReportUmask() {
  const char* path = std::getenv("TRFAULT_UMASK_FILE");
  if (path == nullptr) return;
  const mode_t mask = umask(0);
  umask(mask);
  if (FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%03o\n", static_cast<unsigned>(mask));
    std::fclose(out);
  }
}

}  // namespace

// The C library's name for the fcntl that this file defines and the run
// calls: with 64-bit offsets it is fcntl64, and where time_t is made 64
// bits on a 32-bit system (armhf), __fcntl_time64. The plain one would
// take the run's 64-bit locks for 32-bit ones.
#if defined(__USE_TIME_BITS64)
constexpr const char* kFcntl = "__fcntl_time64";
#elif defined(__USE_FILE_OFFSET64)
constexpr const char* kFcntl = "fcntl64";
#else
constexpr const char* kFcntl = "fcntl";
#endif

extern "C" int fcntl(int fd, int cmd, ...) {
  static const auto real = reinterpret_cast<FcntlFunction>(dlsym(RTLD_NEXT, kFcntl));
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return Misbehaving(real, fd, cmd, arg);
}

#if defined(__USE_TIME_BITS64) || defined(__USE_FILE_OFFSET64)
// The plain fcntl as well, which a program built without 64-bit offsets
// calls (the wine server, whose locks are those of Windows programs).
extern "C" int PlainFcntl(int fd, int cmd, ...) __asm__("fcntl");
extern "C" int PlainFcntl(int fd, int cmd, ...) {
  static const auto real = reinterpret_cast<FcntlFunction>(dlsym(RTLD_NEXT, "fcntl"));
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return Misbehaving(real, fd, cmd, arg);
}
#endif

// The C library's name for the open that this file defines and the run
// calls, as for fcntl above.
#if defined(__USE_FILE_OFFSET64)
constexpr const char* kOpen = "open64";
#else
constexpr const char* kOpen = "open";
#endif

// Its parameters are not named as the C library's, whose names are reserved.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open(const char* path, int flags, ...) {
  using Fn = int (*)(const char*, int, ...);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, kOpen));
  va_list args;
  va_start(args, flags);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
  va_end(args);
  if (const char* fifo = std::getenv("TRFAULT_FIFO_AT");
      fifo != nullptr && std::strcmp(path, fifo) == 0 && !gSwapped.exchange(true)) {
    unlink(path);
    mkfifo(path, 0600);
  }
  return real(path, flags, mode);
}
