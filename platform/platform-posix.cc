// POSIX: the bridge library through the dynamic linker by name, the standard
// streams, warnings on standard error, the monotonic clock and a mutex. The
// board lock is in board_lock-posix.cc.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bridge.h"
#include "platform/platform.h"
#include "platform/tick.h"

namespace platform {
namespace {

#if defined(__APPLE__)
constexpr const char kLibraryName[] = "libSiUSBXp.dylib";
#else
constexpr const char kLibraryName[] = "libSiUSBXp.so";
#endif

std::optional<std::mutex> gLock;

}  // namespace

namespace bridge {

void* OpenLibrary() { return dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL); }

AnyFunction FindOperation(void* library, const Operation& operation) {
  return reinterpret_cast<AnyFunction>(dlsym(library, operation.name));
}

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace bridge

std::string_view BridgeLibraryName() { return kLibraryName; }

void PrepareStandardStreams() {
  // A reader that goes away (| head -1) makes writes fail with EPIPE instead
  // of ending the run by a signal: the board calls still happen.
  std::signal(SIGPIPE, SIG_IGN);
  // A closed standard stream gets /dev/null opened read-only in its place:
  // writes to it fail, and no file the run opens later takes its number.
  // Where there is no /dev/null (a bare container), the root folder opened
  // read-only does the same.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int standIn = open("/dev/null", O_RDONLY);
    if (standIn < 0) standIn = open("/", O_RDONLY | O_DIRECTORY);
    if (standIn >= 0 && standIn != fd) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
}

namespace {

// One write, so that the line is not split by other output on the stream.
void WriteErrorLine(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void ShowWarningBox(std::string_view text, std::string_view detail) {
  WriteErrorLine(std::string(text));
  if (!detail.empty()) ShowNote(detail);
}

void ShowNote(std::string_view text) {
  // What was printed before the note comes out before it, as with a warning.
  std::fflush(stdout);
  WriteErrorLine("tessaroute: " + std::string(text));
}

void SleepMs(std::uint32_t milliseconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::uint32_t TickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TickFromClock(static_cast<std::uint64_t>(now.tv_sec),
                       static_cast<std::uint64_t>(now.tv_nsec));
}

void LibraryLockCreate() { gLock.emplace(); }
void LibraryLockEnter() { gLock->lock(); }
void LibraryLockLeave() { gLock->unlock(); }
void LibraryLockDelete() { gLock.reset(); }

}  // namespace platform
