#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A pseudo-terminal in raw mode (no line ends rewritten): its reading end,
// non-blocking, and the path of the end the child writes to; -1 on failure.
int OpenConsole(std::string* childEnd) {
  const int reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) return -1;
  char name[128];
  termios mode{};
  if (grantpt(reader) != 0 || unlockpt(reader) != 0 || ptsname_r(reader, name, sizeof name) != 0 ||
      tcgetattr(reader, &mode) != 0) {
    close(reader);
    return -1;
  }
  cfmakeraw(&mode);
  tcsetattr(reader, TCSANOW, &mode);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
  *childEnd = name;
  return reader;
}

// Appends what the terminal holds, waiting up to `waitMs` for the first of
// it; false once nothing more arrived in that time or no writer is left.
bool ReadConsole(int reader, int waitMs, std::string* text) {
  pollfd ready{reader, POLLIN, 0};
  if (poll(&ready, 1, waitMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(reader, chunk, sizeof chunk)) > 0)
    text->append(chunk, static_cast<std::size_t>(n));
  return !(n == 0 || (n < 0 && errno != EAGAIN));
}

// A pipe whose ends are both non-blocking, filled until not one more byte
// fits; *filler is how many did.
bool FullPipe(int ends[2], std::size_t* filler) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // The flag is on the pipe's writing end itself, so the child has it too.
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  const std::string block(4096, 'x');
  *filler = 0;
  // Pages first, then single bytes until not one more fits.
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    for (ssize_t n; (n = write(ends[1], block.data(), size)) > 0;) {
      *filler += static_cast<std::size_t>(n);
    }
  }
  return errno == EAGAIN;
}

}  // namespace

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Process StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& workdir, const std::string& scratch, Output output,
                     unsigned closed) {
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if ((closed & kInClosed) != 0) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  int pipeEnds[2] = {-1, -1};
  std::size_t filler = 0;
  int console = -1;
  std::string consoleEnd;
  if ((closed & kOutClosed) != 0) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    switch (output) {
      case Output::kCaptured:
      case Output::kMerged:
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        break;
      case Output::kFull:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case Output::kReaderGone:
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {0, scratch, 0};
        close(pipeEnds[0]);
        pipeEnds[0] = -1;
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        break;
      case Output::kFullUntilWarning:
        if (!FullPipe(pipeEnds, &filler)) return {0, scratch, 0};
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        break;
      case Output::kConsole:
        console = OpenConsole(&consoleEnd);
        if (console < 0) return {0, scratch, 0};
        posix_spawn_file_actions_addopen(&actions, 1, consoleEnd.c_str(), O_WRONLY | O_NOCTTY, 0);
        break;
    }
  }
  if ((closed & kErrClosed) != 0) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else if (output == Output::kMerged && (closed & kOutClosed) == 0) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());

  // The child meets a gone reader as a process started from a shell would:
  // with SIGPIPE at its default, whatever this test process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = 0;
  const double startedAt = MonotonicSeconds();
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (spawned != 0 && pipeEnds[0] >= 0) close(pipeEnds[0]);
  if (spawned != 0 && console >= 0) close(console);
  if (spawned != 0) return {0, scratch, startedAt};
  return {pid, scratch, startedAt, pipeEnds[0], filler, console};
}

namespace {

// Reads what the pipe holds now, or to its end once the child has gone.
void Drain(int fd, std::string* into) {
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    into->append(buffer, static_cast<std::size_t>(n));
  }
}

bool HasBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

ProcessResult WaitProcess(const Process& process, int timeoutSeconds) {
  if (process.pid == 0) return {-1, "", "cannot start the program", 0};
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  std::string piped;
  bool reading = false;
  std::string console;
  while (waitpid(process.pid, &wstatus, WNOHANG) == 0) {
    // A terminal that nobody reads would stop the child once it is full.
    if (process.console >= 0) ReadConsole(process.console, 0, &console);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(process.pid, SIGKILL);
      waitpid(process.pid, &wstatus, 0);
      timedOut = true;
      break;
    }
    if (process.pipe >= 0) {
      reading = reading || HasBytes(process.scratch + "/stderr");
      if (reading) Drain(process.pipe, &piped);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = MonotonicSeconds() - process.startedAt;
  const int status = (!timedOut && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
  std::string out;
  if (process.console >= 0) {
    // Processes the child started (Wine's console among them) may write
    // after it and keep the terminal open: read until it stays quiet.
    while (ReadConsole(process.console, 200, &console)) {
    }
    close(process.console);
    out = console;
  } else if (process.pipe >= 0) {
    Drain(process.pipe, &piped);
    close(process.pipe);
    out = piped.substr(std::min(process.filler, piped.size()));
  } else {
    out = Slurp(process.scratch + "/stdout");
  }
  return {status, out, Slurp(process.scratch + "/stderr") + (timedOut ? "[timed out]\n" : ""),
          seconds};
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workdir, const std::string& scratch, int timeoutSeconds,
                         Output output, unsigned closed) {
  return WaitProcess(StartProcess(argv, env, workdir, scratch, output, closed), timeoutSeconds);
}
