// Runs a program as a child process with a chosen environment and working
// folder, capturing its standard output and standard error.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int status;  // exit status; -1 when it did not exit normally or timed out
  std::string out;
  std::string err;
};

// argv[0] is looked up in PATH when it holds no slash. `env` replaces the
// child's environment. A child still running after `timeoutSeconds` is
// killed (a safety net only: no test depends on how fast a run is).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workdir, const std::string& scratch,
                         int timeoutSeconds);
