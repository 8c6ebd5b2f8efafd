// Runs a program as a child process with a chosen environment and working
// folder, capturing its standard output and standard error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Where the child's standard output goes.
enum class Output {
  kCaptured,    // a file in the scratch folder, read back
  kFull,        // /dev/full: every write fails
  kClosed,      // no standard output at all
  kAllClosed,   // no standard input or output: the first files opened take their numbers
  kReaderGone,  // a pipe whose reading end is closed before the child starts
  kConsole,     // a terminal (a pseudo-terminal in raw mode), read back; Wine makes it a console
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
  int console = -1;  // the terminal's other end, for Output::kConsole
};

// argv[0] is looked up in PATH when it holds no slash. `env` replaces the
// child's environment. Standard output and error go to files in `scratch`.
Process StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& workdir, const std::string& scratch,
                     Output output = Output::kCaptured);
// A child still running after `timeoutSeconds` is killed (a safety net only:
// no test depends on how fast a run is).
ProcessResult WaitProcess(const Process& process, int timeoutSeconds);

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workdir, const std::string& scratch, int timeoutSeconds,
                         Output output = Output::kCaptured);

// Seconds on the monotonic clock.
double MonotonicSeconds();
