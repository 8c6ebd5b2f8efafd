// POSIX: a read or a write carried on until all of it is done, for a
// descriptor that may take it in pieces. It uses only the call it is given
// and errno, so that a signal handler may use it too.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace platform::posix {

// Calls transfer(done), which moves what it can of the bytes after the
// first `done` and returns what read() or write() does, until `size` bytes
// are moved, the end is met or it fails; a call cut short by a signal is
// made again. Returns how many bytes were moved.
template <typename Transfer>
std::size_t Whole(std::size_t size, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace platform::posix
