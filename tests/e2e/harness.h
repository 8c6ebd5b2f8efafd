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
  std::vector<std::string> wrapper;
  bool windows = false;
  std::string libraryName = "libSiUSBXp.so";
  std::vector<std::string> cases;  // the table's cases to make; empty: all
  std::string lackingSim;          // the simulator without its receive-queue check
  std::string otherSim;            // a Windows program's simulator of the other bitness
  std::string needsAbsentSim;      // a Windows simulator that needs a DLL no system has
  int bits = 0;                    // a Windows program's: 32 or 64
  // The program has no sanitizer runtime, which cannot start with no
  // descriptor to spare.
  bool plainRuntime = false;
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

// What lies where the program looks for its library, for the cases of a
// load that fails.
enum class LibraryFile {
  kSimulator,          // the simulator
  kLacking,            // the simulator without its receive-queue check
  kOtherBitness,       // a library for programs of the other bitness
  kUnreadable,         // the simulator, unreadable for the user the run is
  kVersionedOnly,      // natively: the simulator as name.1 in a folder of the
                       // linker's cache, and no file of the plain name
  kGoneFromCache,      // natively: the linker's cache has the plain name, but
                       // the file has been removed since
  kHostileCache,       // natively: as kVersionedOnly, in a cache whose count of
                       // entries runs far past its end
  kOtherSystemFolder,  // under Wine: the simulator only in the system folder
                       // of the other bitness
  kNeedsAbsent,        // under Wine: a library that needs a DLL no system has
};

// The folder of the scratch that a cache of the dynamic linker lists: its
// name holds a control character, which a reason must show escaped.
inline constexpr const char* kCacheFolder =
    "lib\x01"
    "cached";

// Lays out what `file` says in a scratch made without the library beside
// the program; `runAs` receives words to put before the child's command line.
// Returns why the case cannot be made here, or empty. UndoLibraryFile after
// the run takes back what lies outside the scratch.
std::string PlaceLibraryFile(LibraryFile file, const Scratch& scratch,
                             std::vector<std::string>* runAs);
void UndoLibraryFile(LibraryFile file, const Scratch& scratch);
// The child's environment for `file`: a Wine prefix of the case's own where
// it needs one.
std::vector<std::string> LibraryFileEnvironment(LibraryFile file, const Scratch& scratch,
                                                std::vector<std::string> env);

// Replaces "{bin}" (the program's folder), "{root}" (the scratch),
// "{system}" (the Windows program's system folder) and "{bits}" as the
// child sees them.
std::string WithPaths(std::string text, const Scratch& scratch);

}  // namespace e2e
