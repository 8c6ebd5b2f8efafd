// POSIX: the board lock, a queue of record locks (fcntl) on one file that
// every run on the machine shares. A run's ticket is a lock on one byte of
// the file: the kernel reports who holds each (F_GETLK), and lets go of it
// when its holder dies, so a hand-over is what the kernel says, and nothing
// is ever left to clean up. No file time or byte that any process can write
// decides who waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/board_queue.h"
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

// The file: the ticket counter under its guard byte; the tickets' bytes,
// each ticket's by its number modulo kSlots, lie past the end of the file
// (a record lock needs no data under it).
constexpr off_t kGuard = 0;
constexpr off_t kCounter = 8;
constexpr off_t kFileSize = 16;
constexpr off_t kSlotBase = 4096;
constexpr std::uint64_t kSlots = 65536;
// A ticket younger than ours by less than half the ring is behind us, any
// other live one ahead: a run that has waited longer than the time half the
// ring of tickets takes is stuck anyway.
constexpr std::uint64_t kWindow = kSlots / 2;
// Tickets tried when their bytes are held by someone who is not queueing.
constexpr int kTicketTries = 16;
// Marks a holder known by its ticket rather than its process.
constexpr std::uint64_t kPidless = std::uint64_t{1} << 63;

struct Lock {
  int fd;
  std::string path;
  bool shared;  // the machine's, not the user's own
};

// The lock in use for this run: opened on first use, the shared one or the
// user's own (fd -1: none can be had); closed when the run ends.
std::optional<Lock> gLock;
queue::Holders gHolders{};
std::uint64_t gTicket = 0;

bool RecordLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// Who holds a lock on any byte of [start, start + length), if anyone: the
// lock the kernel reports first.
std::optional<struct flock> HeldBy(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe;
}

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
// own (not a FIFO, folder or device put in its place, nor another file
// linked there), no bigger than the lock makes it, and, where others share
// it, open to every user.
std::string FileFault(int fd, bool shared) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Reason("fstat");
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_nlink != 1) return "it is linked elsewhere too";
  if (st.st_size > kFileSize) return "it holds more than a board lock writes";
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
  if (gLock && gLock->fd >= 0) close(gLock->fd);
  gLock = own;
}

const Lock& TheLock() {
  if (!gLock) {
    auto [folder, fault] = SharedFolder();
    const std::string path = std::string(folder) + "/" + kSharedFile;
    const int fd = fault.empty() ? OpenIn(folder, kSharedFile, 0666, true, &fault) : -1;
    if (fd >= 0) {
      gLock = Lock{fd, path, true};
    } else {
      FallBack(path, fault);
    }
  }
  return *gLock;
}

off_t SlotOf(std::uint64_t ticket) { return kSlotBase + static_cast<off_t>(ticket % kSlots); }

// The next ticket, its byte locked while the counter's guard is held, so
// that no run counts itself ahead of a ticket whose byte is not locked yet.
bool TakeTicket(int fd, std::uint64_t* ticket) {
  for (int tries = 0; tries < kTicketTries; ++tries) {
    std::uint64_t counter = 0;
    if (pread(fd, &counter, sizeof counter, kCounter) != static_cast<ssize_t>(sizeof counter)) {
      counter = 0;
    }
    const std::uint64_t next = counter + 1;
    if (pwrite(fd, &next, sizeof next, kCounter) != static_cast<ssize_t>(sizeof next)) return false;
    if (RecordLock(fd, F_WRLCK, SlotOf(counter), 1)) {
      *ticket = counter;
      return true;
    }
  }
  return false;
}

// The primitives of the queue, on the lock in use.
bool Take(std::uint32_t waitMs, std::uint64_t* ticket) {
  const int fd = gLock->fd;
  // The guard is held for a few system calls; one that is held longer
  // belongs to a stuck or hostile process, waited for once.
  const std::uint32_t start = TickMs();
  while (!RecordLock(fd, F_WRLCK, kGuard, 1)) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (static_cast<std::uint32_t>(TickMs() - start) >= waitMs) return false;
    SleepMs(1);
  }
  const bool taken = TakeTicket(fd, ticket);
  RecordLock(fd, F_UNLCK, kGuard, 1);
  return taken;
}

std::uint64_t Behind(std::uint64_t ours, off_t slot) {
  const std::uint64_t mine = ours % kSlots;
  const auto theirs = static_cast<std::uint64_t>(slot - kSlotBase);
  return (mine + kSlots - theirs) % kSlots;
}

// Every lock on the tickets' bytes in [from, to), each split off the range
// as the kernel reports it, as tickets ahead of ours.
void Collect(int fd, std::uint64_t ours, off_t from, off_t to,
             std::span<queue::Waiter, queue::kMaxAhead> ahead, std::size_t* n) {
  if (from >= to || *n == ahead.size()) return;
  const std::optional<struct flock> held = HeldBy(fd, from, to - from);
  if (!held) return;
  const off_t start = std::max(held->l_start, from);
  const off_t end = held->l_len == 0 ? to : std::min(to, held->l_start + held->l_len);
  // A lock on more than one ticket's byte is no run's ticket: it counts as
  // the oldest, so that it is waited for once, and then no more.
  const std::uint64_t behind = end - start == 1 ? Behind(ours, start) : kWindow - 1;
  // Half the ring away is ahead from one side only: the lower byte's.
  const bool isAhead =
      behind > 0 && (behind < kWindow || (behind == kWindow && start < SlotOf(ours)));
  if (isAhead) {
    // A holder the kernel cannot name (in another process namespace) is
    // known by its ticket alone.
    const std::uint64_t holder =
        held->l_pid > 0 ? static_cast<std::uint64_t>(held->l_pid) : kPidless | (ours - behind);
    ahead[(*n)++] = {ours - behind, holder};
  }
  Collect(fd, ours, from, start, ahead, n);
  Collect(fd, ours, end, to, ahead, n);
}

std::size_t Ahead(std::uint64_t ticket, std::span<queue::Waiter, queue::kMaxAhead> ahead) {
  std::size_t n = 0;
  Collect(gLock->fd, ticket, kSlotBase, kSlotBase + static_cast<off_t>(kSlots), ahead, &n);
  // Oldest first: farthest behind ours, whatever the counter wrapped to.
  std::sort(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(n),
            [&](const queue::Waiter& a, const queue::Waiter& b) {
              return ticket - a.ticket > ticket - b.ticket;
            });
  return n;
}

// The kernel does not say when a lock goes: a look every millisecond for
// the next in line, less often further back, where a turn is farther off.
void Wait(const queue::Waiter& front, const queue::Waiter& nearest, std::uint32_t ms) {
  SleepMs(std::min<std::uint32_t>(ms, front.ticket == nearest.ticket ? 1 : 10));
}

void Leave(std::uint64_t ticket) { RecordLock(gLock->fd, F_UNLCK, SlotOf(ticket), 1); }

constexpr queue::Primitives kPrimitives = {Take, Ahead, Wait, Leave};

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  if (TheLock().fd < 0) return false;
  if (queue::Enter(kPrimitives, gHolders, waitMs, &gTicket)) return true;
  // No ticket within the bound: the shared lock's guard is held by a
  // process that is not queueing.
  if (!gLock->shared) return false;
  FallBack(gLock->path, "held past the wait by a process that is stuck");
  return gLock->fd >= 0 && queue::Enter(kPrimitives, gHolders, waitMs, &gTicket);
}

void BoardLockLeave() { Leave(gTicket); }

}  // namespace platform
