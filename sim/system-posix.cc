/*
 * The POSIX side of sim/system.h: files that several processes append to or lock, waiting, a
 * delayed signal and loading a library by name. Failures come back as kNoFile or false, or are
 * passed over.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "sim/system.h"

namespace sim {

FileId OpenAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void AppendLine(FileId file, std::string_view line) {
  // One write per line: O_APPEND puts it whole at the end of the file.
  while (write(static_cast<int>(file), line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

void CloseFile(FileId file) { close(static_cast<int>(file)); }

FileId HoldExclusively(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kNoFile;
  // LOCK_NB makes a held lock fail at once. The lock lasts as long as the descriptor, so the
  // caller keeps it open.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  close(fd);
  return kNoFile;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

void SignalAfter(std::uint32_t milliseconds) {
  static const bool kInstalled = [] {
    // Without SA_RESTART in the flags, the signal can make a blocking call fail with EINTR.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    return sigaction(SIGALRM, &action, nullptr) == 0;
  }();
  if (!kInstalled) return;
  itimerval once{};
  once.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // 1500 ms become 1 s and 500000 microseconds.
  once.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &once, nullptr);
}

void SleepMs(std::uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in wait, so an interrupted sleep goes on for the remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

namespace {
void* gLoadedByName = nullptr;  // stays loaded until the process ends
}  // namespace

bool LoadByName(const std::string& name) {
  gLoadedByName = dlopen(name.c_str(), RTLD_NOW);
  return gLoadedByName != nullptr;
}

}  // namespace sim
