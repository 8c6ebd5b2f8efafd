#include "platform/lock/bytes.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/platform.h"

namespace platform::lockbytes {
namespace {

using boardlock::Got;
using boardlock::HolderId;

// Tries at a ticket when other runs take the byte first, and at a look past
// tickets passed over: far more than runs start in one instant.
constexpr int kTries = 256;

Bytes& Of(void* at) { return *static_cast<Bytes*>(at); }

struct flock Range(short type, off_t start, off_t end) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = end - start;
  return range;
}

HolderId HolderOf(const struct flock& lock) {
  // Another pid namespace's process shows as 0, an open file description's
  // lock as -1: neither names a process.
  return lock.l_pid > 0 ? static_cast<HolderId>(lock.l_pid) : boardlock::kUnnamed;
}

enum class Found { kNone, kHeld, kError };

// Who holds a lock that a `type` lock on [start, end) would meet: a read
// probe meets only write locks, the tickets; a write probe meets both.
Found Probe(const Bytes& b, short type, off_t start, off_t end, Held* held) {
  // An empty range: a length of 0 would mean to the end of the file.
  if (start >= end) return Found::kNone;
  struct flock probe = Range(type, start, end);
  if (b.calls->test(b.fd, &probe) != 0) return Found::kError;
  if (probe.l_type == F_UNLCK) return Found::kNone;
  const off_t to =
      probe.l_len == 0 ? std::numeric_limits<off_t>::max() : probe.l_start + probe.l_len;
  *held = {probe.l_start, to, HolderOf(probe)};
  return Found::kHeld;
}

bool Passed(const Bytes& b, const Held& h) {
  return std::find(b.passed.begin(), b.passed.end(), h.holder) != b.passed.end();
}

// The ticket holding the highest held byte of [lo, hi) that is not passed
// over. The kernel names the first lock in its list, not the highest, so
// the byte is found by bisection; the byte just below `hi` is asked first,
// as tickets are taken one after another.
Found Highest(const Bytes& b, off_t lo, off_t hi, Held* held) {
  for (int tries = 0; tries < kTries && lo < hi; ++tries) {
    Found f = Probe(b, F_RDLCK, hi - 1, hi, held);
    if (f == Found::kNone) {
      f = Probe(b, F_RDLCK, lo, hi - 1, held);
      if (f != Found::kHeld) return f;
      // Something is held in [a, z), nothing in [z, hi).
      off_t a = std::max(lo, held->start);
      off_t z = hi - 1;
      while (z - a > 1) {
        const off_t mid = a + (z - a) / 2;
        f = Probe(b, F_RDLCK, mid, z, held);
        if (f == Found::kError) return f;
        if (f == Found::kHeld) {
          a = std::max(mid, held->start);
        } else {
          z = mid;
        }
      }
      f = Probe(b, F_RDLCK, a, a + 1, held);
    }
    if (f != Found::kHeld) return f;
    if (!Passed(b, *held)) return Found::kHeld;
    hi = std::max(lo, held->start);
  }
  return Found::kNone;
}

// The ticket holding the lowest held byte of [lo, hi) that is not passed
// over, found by bisection as for the highest.
Found Lowest(const Bytes& b, off_t lo, off_t hi, Held* held) {
  for (int tries = 0; tries < kTries && lo < hi; ++tries) {
    Found f = Probe(b, F_RDLCK, lo, hi, held);
    if (f != Found::kHeld) return f;
    // Nothing is held in [lo, a), something in [a, z).
    off_t a = lo;
    off_t z = std::min(hi, std::max(lo, held->start) + 1);
    while (z - a > 1) {
      const off_t mid = a + (z - a) / 2;
      f = Probe(b, F_RDLCK, a, mid, held);
      if (f == Found::kError) return f;
      if (f == Found::kHeld) {
        z = std::min(z, std::max(a, held->start) + 1);
      } else {
        a = mid;
      }
    }
    f = Probe(b, F_RDLCK, a, a + 1, held);
    if (f != Found::kHeld || !Passed(b, *held)) return f;
    lo = std::min(hi, std::max(a + 1, held->end));
  }
  return Found::kNone;
}

// Whether any ticket in [lo, hi) is held, and neither passed over nor
// `but`'s.
Found Any(const Bytes& b, off_t lo, off_t hi, boardlock::HolderId but) {
  Held held{};
  for (int tries = 0; tries < kTries && lo < hi; ++tries) {
    const Found f = Probe(b, F_RDLCK, lo, hi, &held);
    if (f != Found::kHeld || (!Passed(b, held) && held.holder != but)) return f;
    // One passed over in the way: what lies below it, then above it.
    if (held.start > lo) {
      const Found below = Any(b, lo, held.start, but);
      if (below != Found::kNone) return below;
    }
    lo = std::min(hi, std::max(lo, held.end));
  }
  return Found::kNone;
}

}  // namespace

Got Take(void* at, HolderId* keeper) {
  Bytes& b = Of(at);
  b.passed.clear();
  Held held{};
  // Behind every ticket: none is passed over yet.
  Found f = Highest(b, kTicketBase, kTicketEnd, &held);
  off_t end = f == Found::kHeld ? held.end : kTicketBase;
  for (int tries = 0; tries < kTries && f != Found::kError && end < kTicketEnd; ++tries) {
    const int error = b.calls->set(b.fd, Range(F_WRLCK, end, end + 1));
    if (error == 0) {
      b.ticket = end;
      return Got::kYes;
    }
    if (error != EAGAIN && error != EACCES) return Got::kFailed;
    // Another run took the byte first, and the end has moved; or a read
    // lock, which is no ticket, lies there: past it, if it ends.
    f = Probe(b, F_WRLCK, end, end + 1, &held);
    if (f != Found::kHeld) continue;
    *keeper = held.holder;
    if (Probe(b, F_RDLCK, end, end + 1, &held) == Found::kNone) {
      end = held.end;
    } else {
      f = Highest(b, kTicketBase, kTicketEnd, &held);
      end = f == Found::kHeld ? held.end : kTicketBase;
    }
  }
  // No byte past the queue that a ticket can be had on: whoever holds the
  // last one in the way keeps us out.
  return f == Found::kError ? Got::kFailed : Got::kKept;
}

namespace {

bool LookAt(void* at, boardlock::Look* look) {
  Bytes& b = Of(at);
  *look = {};
  Held held{};
  // Whoever holds the lock's byte in any way keeps a run from it: a write
  // probe meets read locks too.
  Found f = Probe(b, F_WRLCK, kLockByte, kLockByte + 1, &held);
  if (f == Found::kError) return false;
  look->held = f == Found::kHeld;
  if (look->held) look->holder = held.holder;
  f = Highest(b, kTicketBase, b.ticket, &b.next);
  if (f == Found::kError) return false;
  look->ahead = f == Found::kHeld;
  if (!look->ahead) return true;
  // Tickets ahead of it of its own holder's are passed over with it.
  f = Any(b, kTicketBase, std::max(kTicketBase, b.next.start), b.next.holder);
  if (f == Found::kError) return false;
  look->nextIsFront = f == Found::kNone;
  look->front = b.next.holder;
  if (look->held || look->nextIsFront) return true;
  // The turn not taken up, by a ticket further ahead: whose it is, the
  // bisection paid only then.
  f = Lowest(b, kTicketBase, b.next.start, &held);
  if (f == Found::kError) return false;
  if (f == Found::kHeld) look->front = held.holder;
  return true;
}

Got Sleep(void* at, std::uint32_t ms) {
  Bytes& b = Of(at);
  // A read lock on the last byte of the ticket just ahead is ours once it
  // has gone: it is let go of at once, and was only to learn that.
  const off_t last = std::min(b.next.end, b.ticket) - 1;
  const int error = b.calls->wait(b.fd, Range(F_RDLCK, last, last + 1), ms);
  if (error == 0) {
    b.calls->set(b.fd, Range(F_UNLCK, last, last + 1));
    return Got::kChanged;
  }
  if (error == ETIMEDOUT) return Got::kTimedOut;
  if (error == EDEADLK) {
    // Its holder waits, in turn, for a lock of ours: only a process that is
    // no run does that. The look charges it.
    SleepMs(std::min<std::uint32_t>(ms, 10));
    return Got::kTimedOut;
  }
  return error == EAGAIN || error == EACCES || error == EINTR ? Got::kChanged : Got::kFailed;
}

Got Lock(void* at, std::uint32_t ms) {
  Bytes& b = Of(at);
  const struct flock lock = Range(F_WRLCK, kLockByte, kLockByte + 1);
  const int error = ms == 0 ? b.calls->set(b.fd, lock) : b.calls->wait(b.fd, lock, ms);
  if (error == 0) return Got::kYes;
  if (error == EAGAIN || error == EACCES) return Got::kChanged;
  if (error == ETIMEDOUT) return Got::kTimedOut;
  if (error == EDEADLK) {
    SleepMs(std::min<std::uint32_t>(ms, 10));
    return Got::kTimedOut;
  }
  return Got::kFailed;
}

void Pass(void* at) { Of(at).passed.push_back(Of(at).next.holder); }

void Unlock(void* at) {
  Bytes& b = Of(at);
  b.calls->set(b.fd, Range(F_UNLCK, kLockByte, kLockByte + 1));
}

void LeaveQueue(void* at) {
  Bytes& b = Of(at);
  if (b.ticket >= 0) b.calls->set(b.fd, Range(F_UNLCK, b.ticket, b.ticket + 1));
  b.ticket = -1;
  b.passed.clear();
}

}  // namespace

boardlock::Level LevelOf(Bytes* bytes, Got (*take)(void*, HolderId*)) {
  return {bytes, take, LookAt, Sleep, Lock, Pass, Unlock, LeaveQueue};
}

}  // namespace platform::lockbytes
