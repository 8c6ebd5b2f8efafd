// POSIX: the board lock, a file lock shared by every run on the machine.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

// The board lock is flock on a file in a folder every user may write: the
// kernel lets go of it when its holder dies, and a file that nobody holds
// blocks nobody, so nothing is ever left to clean up by hand. /run/lock comes
// first: a service's private /tmp is not the rest of the machine's. Every run
// makes the same choice, as it depends only on the folder.
constexpr const char* kBoardLockFolders[] = {"/run/lock", "/tmp"};
constexpr const char* kBoardLockFile = "/tessaroute.board.lock";

// Opened on first use, -1 where it cannot be had; closed when the run ends.
std::optional<int> gBoardLockFile;

bool WorldWritable(const char* folder) {
  struct stat st {};
  return stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0 &&
         (st.st_mode & S_ISVTX) != 0;
}

int OpenBoardLockFile(const std::string& path) {
  // Read-only is all flock needs; marking a turn needs only write permission
  // on the file, which every user has. Never through a link, and never a
  // FIFO or device put in its place.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // whatever the umask, every user can take and mark it
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), kFlags);
    }
  }
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// When a run last took the board lock: the file's modification time.
timespec LastTurn(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_mtim;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int BoardLockFile() {
  if (!gBoardLockFile) {
    gBoardLockFile = -1;
    for (const char* folder : kBoardLockFolders) {
      if (!WorldWritable(folder)) continue;
      gBoardLockFile = OpenBoardLockFile(std::string(folder) + kBoardLockFile);
      break;
    }
  }
  return *gBoardLockFile;
}

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  const int fd = BoardLockFile();
  if (fd < 0) return false;
  // flock cannot wait for a bounded time: poll, a millisecond apart. The
  // bound is for one holder: a run that takes the lock marks the file, and a
  // wait that sees a new mark starts again. So runs queued behind each
  // other's calls all get their turn, and a holder that is stuck still keeps
  // nobody waiting past the bound.
  timespec seen = LastTurn(fd);
  std::uint32_t start = TickMs();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (const timespec turn = LastTurn(fd); !SameTime(turn, seen)) {
      seen = turn;
      start = TickMs();
    } else if (static_cast<std::uint32_t>(TickMs() - start) >= waitMs) {
      return false;
    }
    SleepMs(1);
  }
  futimens(fd, nullptr);
  return true;
}

void BoardLockLeave() { flock(*gBoardLockFile, LOCK_UN); }

}  // namespace platform
