// What the end-to-end tests share: the program under test and how it is run
// (the flags of the test binary), a scratch folder per run, the child's
// environment and command line, and the text it prints as a POSIX one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/process.h"

namespace e2e {

namespace fs = std::filesystem;

struct Config {
  std::string program;
  std::string sim;
  // With a recorder: it lies beside the program under the library's name,
  // the simulator where the recorder finds the real library (another folder
  // on LD_LIBRARY_PATH; on Windows the program folder's parent), and the
  // run records to recording().
  std::string recorder;
  std::vector<std::string> wrapper;
  bool windows = false;
  std::string libraryName = "libSiUSBXp.so";
  std::vector<std::string> cases;  // the table's cases to make; empty: all
  std::string session;             // a recorded session to replay (tests/sessions/)
  // The program's system folder (a Wine prefix's), as this process sees it;
  // the test that puts a library there is given one of its own.
  std::string systemFolder;
};

const Config& config();

// This test process, and every run it starts, has a /run/lock of its own (a
// mount namespace with a fresh tmpfs there), so that the runs of one test
// share a board lock with each other and with no other test. False where
// the system gives no mount namespace; they then share the machine's.
bool PrivateBoardLockFolder();

// A scratch folder for runs: bin/ with a copy of the program (and of the
// simulator, unless it is to lie only in work/), work/ as the working folder.
struct Scratch {
  fs::path root;
  fs::path bin;
  fs::path work;
};

// Made in the test framework's temporary folder; empty root on failure.
Scratch MakeScratch(bool libraryBesideProgram = true);

// Where a run with the recorder records, and the simulator's trace.
fs::path Recording(const Scratch& scratch);

// The child's environment: this one's, without the dynamic linker's path,
// the simulator's settings or a display, then the simulator found in bin/,
// its trace in `trace`, and `settings` (NAME=VALUE).
std::vector<std::string> ChildEnvironment(const Scratch& scratch, const fs::path& trace,
                                          const std::vector<std::string>& settings);

std::vector<std::string> ChildArgv(const Scratch& scratch, const std::vector<std::string>& args);

// A path as the child sees it.
std::string ChildPath(const fs::path& path);

// The child's text with Windows line ends made POSIX ones, and cut in lines.
std::string Normalised(std::string text);
std::vector<std::string> Lines(const std::string& text);

// A warning as the program under test words it ("{library}": its library).
std::string Worded(std::string warning);

}  // namespace e2e
