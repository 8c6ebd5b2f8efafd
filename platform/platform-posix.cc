// POSIX: the bridge library through the dynamic linker by name, the standard
// streams, warnings on standard error, the monotonic clock and a mutex. The
// board lock is in board_lock-posix.cc.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"
#include "platform/error_line.h"
#include "platform/loader_cache.h"
#include "platform/platform.h"
#include "platform/siusbxp.h"
#include "platform/tick.h"
#include "platform/whole-posix.h"

namespace platform {
namespace {

std::optional<std::mutex> gLock;

// Where glibc's dynamic linker keeps its cache of library names.
constexpr const char kLoaderCache[] = "/etc/ld.so.cache";

// The cache, whole, or nothing when it cannot be read within its bound.
std::vector<std::uint8_t> ReadLoaderCache() {
  // Not blocking: a FIFO put in its place must not hold the run up.
  const int fd = open(kLoaderCache, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uint64_t>(info.st_size) <= loader_cache::kMaxCacheBytes) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    const std::size_t got = posix::Whole(bytes.size(), [&](std::size_t done) {
      return read(fd, bytes.data() + done, bytes.size() - done);
    });
    bytes.resize(got);  // a file that shrank while read is taken as it was
  }
  close(fd);
  return bytes;
}

// What the linker's cache says, where that explains the failure better than
// the linker's last error, which is from the last folder it tried: a
// library installed as name.N only, its link under the plain name missing,
// one this user cannot read, or one removed since the cache was made.
std::string FromLoaderCache() {
  const loader_cache::Finding found = loader_cache::Find(ReadLoaderCache(), siusbxp::kFileName);
  if (!found.plain.empty()) {
    if (access(found.plain.c_str(), R_OK) == 0) return {};
    const int error = errno;  // before anything that may set it again
    const std::string has = "; the loader's cache has " + found.plain;
    if (error == ENOENT) return has + ", which is gone: the cache is out of date";
    return has + ", which this user cannot read (" + std::strerror(error) + ")";
  }
  if (found.versioned.empty()) return {};
  return "; the loader's cache has " + found.versioned + " but no " + siusbxp::kFileName +
         ": the link is missing";
}

// What the run says when the loader crashes on the library: the load's
// warning and its reason, whole before the loader runs, since the handler
// may only write it out.
constexpr std::string_view kCrashedBefore = "Unable to load ";
constexpr std::string_view kCrashedAfter =
    "!\ntessaroute: the library file is damaged or was changed while loading\n";
constexpr std::size_t kCrashedSize =
    kCrashedBefore.size() + sizeof siusbxp::kFileName - 1 + kCrashedAfter.size();
constexpr std::array<char, kCrashedSize> kCrashed = [] {
  std::array<char, kCrashedSize> text{};
  const std::string_view name = siusbxp::kFileName;
  auto at = std::copy(kCrashedBefore.begin(), kCrashedBefore.end(), text.begin());
  at = std::copy(name.begin(), name.end(), at);
  std::copy(kCrashedAfter.begin(), kCrashedAfter.end(), at);
  return text;
}();

// A loader that crashes mapping or starting the library (a file cut short,
// or changed while it was read) leaves the process past saving: the run
// ends here as a failed load would, with only what is safe in a signal
// handler.
void LoaderCrashed(int /*signal*/) {
  posix::Whole(kCrashed.size(), [](std::size_t done) {
    return write(STDERR_FILENO, kCrashed.data() + done, kCrashed.size() - done);
  });
  _exit(1);
}

// SIGBUS and SIGSEGV are handled by LoaderCrashed while it lives, and as
// before once it ends.
struct LoaderGuard {
  struct sigaction bus {};
  struct sigaction segv {};
  LoaderGuard() {
    struct sigaction crashed {};
    crashed.sa_handler = LoaderCrashed;
    sigemptyset(&crashed.sa_mask);
    crashed.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGBUS, &crashed, &bus);
    sigaction(SIGSEGV, &crashed, &segv);
  }
  ~LoaderGuard() {
    sigaction(SIGBUS, &bus, nullptr);
    sigaction(SIGSEGV, &segv, nullptr);
  }
  LoaderGuard(const LoaderGuard&) = delete;
  LoaderGuard& operator=(const LoaderGuard&) = delete;
};

}  // namespace

namespace bridge {

void* OpenLibrary(std::string* why) {
  void* library = nullptr;
  {
    const LoaderGuard guard;
    library = dlopen(siusbxp::kFileName, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr && !StartFront(library, why)) {
      dlclose(library);
      return nullptr;
    }
  }
  if (library != nullptr) return library;
  const char* error = dlerror();
  *why = error != nullptr ? error : siusbxp::kFileName;
  *why += FromLoaderCache();
  return nullptr;
}

AnyFunction FindOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  dlerror();  // a symbol whose value is null is told from a missing one by dlerror
  void* found = dlsym(library, operation.name);
  const char* error = dlerror();
  if (found != nullptr) return reinterpret_cast<AnyFunction>(found);
  *why = error != nullptr ? error
                          : std::string(siusbxp::kFileName) + ": " + operation.name + " is null";
  return nullptr;
}

AnyFunction FindNamed(void* library, const char* name) {
  return reinterpret_cast<AnyFunction>(dlsym(library, name));
}

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace bridge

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

bool OutputSharesErrorFile() {
  struct stat out {};
  struct stat err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void ShowWarningBox(std::string_view text, std::string_view detail) {
  WriteShownLine(text);
  if (!detail.empty()) ShowNote(detail);
}

std::string_view ManualName() { return "man tessaroute"; }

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
