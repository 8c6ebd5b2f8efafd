// The board lock on the bytes of one file (rules.h): byte 0 is the
// lock, and each ticket is a write lock on one byte from kTicketBase on,
// past the youngest live one. Made of record-lock calls alone, so that the
// schedule simulation runs the same code against a simulated kernel.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/lock/rules.h"

namespace platform::lockbytes {

static_assert(sizeof(off_t) >= 8, "the tickets lie past 2^40: large-file offsets are needed");
inline constexpr off_t kLockByte = 0;
inline constexpr off_t kTicketBase = off_t{1} << 40;
inline constexpr off_t kTicketEnd = kTicketBase + (off_t{1} << 40);

// fcntl's record-lock calls on one file, for the calling process: 0 or an
// errno. `wait` is F_SETLKW for at most ms (ETIMEDOUT after).
struct RecordLocks {
  int (*test)(int fd, struct flock* probe);
  int (*set)(int fd, const struct flock& range);
  int (*wait)(int fd, const struct flock& range, std::uint32_t ms);
};

// Bytes [start, end), and who holds them.
struct Held {
  off_t start;
  off_t end;
  boardlock::HolderId holder;
};

// One run's tickets and lock on one file.
struct Bytes {
  const RecordLocks* calls = nullptr;
  int fd = -1;
  off_t ticket = -1;  // ours, while taken
  Held next{};        // the ticket just ahead, at the last look
  // Passed over in this wait, and their holders' other tickets with them: a
  // byte of a gone ticket is taken again, and a pid may be again a run's
  // that keeps going.
  std::vector<boardlock::HolderId> passed;
};

boardlock::Got Take(void* at, boardlock::HolderId* keeper);
// A level on `bytes`; `take` stands in for Take where the level readies its
// file first, and calls Take then.
boardlock::Level LevelOf(Bytes* bytes, boardlock::Got (*take)(void*, boardlock::HolderId*) = Take);

}  // namespace platform::lockbytes
