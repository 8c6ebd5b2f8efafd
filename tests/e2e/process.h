// Runs a program as a child process with a chosen environment and working
// folder, capturing its standard output and standard error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Where the child's standard output goes.
enum class Output {
  kCaptured,    // a file in the scratch folder, read back
  kFull,        // /dev/full: every write fails
  kReaderGone,  // a pipe whose reading end is closed before the child starts
  kMerged,      // the same file as standard error, which is then not captured apart
  // A non-blocking pipe that is full until the first byte shows on standard
  // error: writes fail until then, and are read back after.
  kFullUntilWarning,
  kConsole,  // a terminal (a pseudo-terminal in raw mode), read back; Wine makes it a console
};

// Standard descriptors the child starts without, as bits (1 << fd): the
// first files it opens then take their numbers.
enum Closed : unsigned {
  kNoneClosed = 0,
  kInClosed = 1u << 0,
  kOutClosed = 1u << 1,
  kErrClosed = 1u << 2,
};

struct ProcessResult {
  int status;  // exit status; -1 when it did not exit normally or timed out
  std::string out;
  std::string err;
  double seconds;  // from the start to the end of the child
};

struct Process {
  pid_t pid;  // 0: it could not be started
  std::string scratch;
  double startedAt;
  int pipe = -1;           // kFullUntilWarning: the reading end
  std::size_t filler = 0;  // the bytes that filled it, read back before the child's
  int console = -1;        // kConsole: the terminal's other end
};

// argv[0] is looked up in PATH when it holds no slash. `env` replaces the
// child's environment. Standard output and error go to files in `scratch`.
Process StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& workdir, const std::string& scratch,
                     Output output = Output::kCaptured, unsigned closed = kNoneClosed);
// A child still running after `timeoutSeconds` is killed (a safety net only:
// no test depends on how fast a run is).
ProcessResult WaitProcess(const Process& process, int timeoutSeconds);

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workdir, const std::string& scratch, int timeoutSeconds,
                         Output output = Output::kCaptured, unsigned closed = kNoneClosed);

// Seconds on the monotonic clock.
double MonotonicSeconds();
