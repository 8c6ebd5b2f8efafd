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

// What the runs are made of, as the test binary's flags give it.
struct Config {
  // The program under test, and how it is started.
  struct Program {
    std::string path;
    std::vector<std::string> wrapper;  // words before it on its command line
    bool windows = false;
    // It has no sanitizer runtime, which cannot start with no descriptor to
    // spare.
    bool plainRuntime = false;
    // POSIX: the system root the wrapper, an emulator of the program's
    // machine (qemu-user's -L), looks in first for each absolute path the
    // program opens; empty: the program is run by this machine's own loader.
    std::string sysroot;
  } program;
  // The bridge libraries laid out for it, under the name it loads.
  struct Libraries {
    std::string name = "libSiUSBXp.so";
    std::string sim;
    // With a recorder: it lies beside the program under the library's
    // name, the simulator where the recorder finds the real library
    // (another folder on LD_LIBRARY_PATH; on Windows the program folder's
    // parent), and the run records to Recording().
    std::string recorder;
    std::string lacking;       // the simulator without its receive-queue check
    std::string otherBitness;  // Windows: the simulator of the other bitness
    std::string needsAbsent;   // Windows: a simulator that needs a DLL no system has
    std::string noDevice;      // Windows: one that reports no device (sim/no_device-win32.cc)
    std::string faulting;      // POSIX: one whose own start faults with SIGSEGV
  } libraries;
  // POSIX: libraries for LD_PRELOAD, for the runs that ask for them; empty:
  // none.
  struct Preloads {
    // Steps the wall clock between any two readings of it
    // (tests/e2e/wall_clock_step.cc).
    std::string wallClockStep;
    // Its record-lock calls misbehave as its TRFAULT_* settings say
    // (tests/e2e/lock_fault.cc).
    std::string lockFault;
  } preloads;
  // Windows: the Wine prefixes the runs are given.
  struct Wine {
    // Makes a copy of a Wine prefix (tests/wine_prefix.sh), for runs that
    // put libraries in its system folder.
    std::string prefixScript;
    // The cases share this many copies of $WINEPREFIX, each case always the
    // same one: each copy's wine server is a board lock of its own, so that
    // fewer cases queue on each (1: the prefix itself).
    std::string prefixPool = "1";
    // The program's system folder (a Wine prefix's), as this process sees
    // it; the test that puts a library there is given one of its own.
    std::string systemFolder;
  } wine;
  std::vector<std::string> cases;  // the table's cases to make; empty: all
  std::string session;             // a recorded session to replay (tests/sessions/)
  std::string run;                 // which of its runs (from 1); empty: its only one
};

const Config& config();

// This test process, and every run it starts, has a /run/lock of its own (a
// mount namespace with a fresh tmpfs there), so that the runs of one test
// share a board lock with each other and with no other test. False where
// the system gives no mount namespace; they then share the machine's.
bool PrivateBoardLockFolder();

// Where the runs find the simulator, and what else lies in their way.
enum class Place {
  kBesideProgram,
  kWorkingFolder,  // only in the working folder
  kSystemFolder,   // Windows: only in the system folder of a Wine prefix of its own
  kOnPath,         // Windows: only in a folder on PATH (Wine's WINEPATH)
};
struct Layout {
  Place library = Place::kBesideProgram;
  // Windows: the bridge library that reports no device, in the system folder
  // of a Wine prefix of its own.
  bool noDeviceInSystemFolder = false;
  // Windows: a Wine prefix of its own all the same, and so a wine server
  // and named objects of its own.
  bool ownPrefix = false;
  // A copy of the simulator by this name, and where it lies (beside the
  // program or in the working folder).
  std::string copy;
  Place copyPlace = Place::kWorkingFolder;
};

// Natively, the runs' dynamic linker, and the recorder, find no bridge
// library but the ones the tests lay out, whatever the machine has
// installed: in this process's mount namespace, /etc/ld.so.conf names no
// folder, the loader's cache is one made from the linker's own folders
// alone, and any of those that holds one has in its place a folder of
// links to all it holds but that. Where that cannot be had and the runs
// would meet an installed library: why, naming it, for a test that must
// not find one to skip with; else empty. (Under Wine, each copy of a prefix
// has system folders of its own: tests/wine_prefix.sh.)
std::string InstalledLibraryInTheWay();

// Before a test covers /tmp with a folder of its own: the build the runs
// copy from may lie under it, and stays reachable (false where it cannot).
bool KeepTmpReachable();

// A scratch folder for runs: bin/ with a copy of the program (and of the
// simulator, as the layout says), work/ as the working folder, and a Wine
// prefix of its own when the layout puts a library in its system folder.
struct Scratch {
  fs::path root;
  fs::path bin;
  fs::path work;
  fs::path prefix;  // empty: the one the test is given
  fs::path pooled;  // else, where not empty: a shared copy of it
};

// Made in the test framework's temporary folder, and held (locked) by this
// process until RemoveScratch; empty root on failure. The first one a
// process makes clears those that processes stopped before their
// RemoveScratch left there, with their prefixes.
Scratch MakeScratch(const Layout& layout = {});
// Stops the scratch prefix's server, if any, and removes the folder.
void RemoveScratch(const Scratch& scratch);

// Whether the layout can be made here: a system folder needs a Windows
// program and a prefix to copy.
bool LayoutPossible(const Layout& layout);
// The same from the flags alone, as when the tests are listed: empty, or
// why this suite cannot make the layout.
std::string LayoutNotHere(const Layout& layout);

// A test that only some suites can run is listed only in those where
// here() is true (evaluated once the flags are read): other suites do not
// register it at all. Called at start-up; the pattern is a gtest filter.
bool ListOnlyWhere(const char* pattern, bool (*here)());

// Where a run with the recorder records, and the simulator's trace.
fs::path Recording(const Scratch& scratch);

// Where the program's library lies: beside the program, or with the
// recorder in front, where the recorder looks for the real one (the folder
// above its own on Windows, real/ on the loader's path elsewhere).
fs::path RealFolder(const Scratch& scratch);

// The child's environment: this one's, without the dynamic linker's path,
// the simulator's settings or a display, then the simulator found in bin/,
// its trace in `trace`, and `settings` (NAME=VALUE).
std::vector<std::string> ChildEnvironment(const Scratch& scratch, const fs::path& trace,
                                          const std::vector<std::string>& settings);

std::vector<std::string> ChildArgv(const Scratch& scratch, const std::vector<std::string>& args);

// A path as the child sees it.
std::string ChildPath(const fs::path& path);

// Windows: a process that holds a lock of the whole of `file` (made where
// missing) until it is killed, as one stopped while it has it would; pid 0
// where it could not take the lock.
Process StartFileLocker(const Scratch& scratch, const fs::path& file);

// The child's text with Windows line ends made POSIX ones, and cut in lines.
std::string Normalised(std::string text);
std::vector<std::string> Lines(const std::string& text);
// Whether the file holds the text, as far as it has been written.
bool FileHas(const fs::path& file, const std::string& text);

// What a terminal shows of the text: its control sequences left out.
std::string Shown(const std::string& terminal);
// How many writes Wine's console drew on the terminal: it hides the cursor
// while it draws each one.
std::size_t ConsoleDraws(const std::string& terminal);

// A warning as the program under test words it ("{library}": its library).
std::string Worded(std::string warning);

// Whether a line is the expected one, where "{...}" in it stands for any text.
bool LineMatches(const std::string& expected, const std::string& line);

// Makes a child's environment one whose wall clock steps between any two
// readings of it (POSIX); false when the test has no library for that.
bool WithSteppingWallClock(std::vector<std::string>* env);
// Likewise, one whose record-lock calls misbehave as `settings` (TRFAULT_*)
// say.
bool WithLockFaults(std::vector<std::string>* env, const std::vector<std::string>& settings);

// What lies where the program looks for its library, for the cases of a
// load that fails.
enum class LibraryFile {
  kSimulator,                  // the simulator
  kLacking,                    // the simulator without its receive-queue check
  kOtherBitness,               // a library for programs of the other bitness
  kUnreadable,                 // the simulator, unreadable for the user the run is
  kVersionedOnly,              // natively: the simulator as name.1 in a folder of the
                               // linker's cache, and no file of the plain name
  kGoneFromCache,              // natively: the linker's cache has the plain name, but
                               // the file has been removed since
  kHostileCache,               // natively: as kVersionedOnly, in a cache whose count of
                               // entries runs far past its end
  kOneLongTextCache,           // natively: a cache at the size bound whose entries all
                               // point into one long text with no NUL
  kHugeCache,                  // natively: a cache of 1 TiB, sparse, far past the size bound
  kFifoCache,                  // natively: a FIFO in place of the linker's cache, which
                               // the system loader is told not to read
  kOtherSystemFolder,          // under Wine: the simulator only in the system folder
                               // of the other bitness (of a Layout::ownPrefix)
  kNeedsAbsent,                // under Wine: a library that needs a DLL no system has
  kNeedsAbsentInSystemFolder,  // under Wine: that library in the system folder only
                               // (of a Layout::ownPrefix)
  kFifo,                       // a FIFO with no writer (natively only behind the
                               // recorder: the system's loader waits on it)
  kCutTo8KiB,                  // the simulator's first 8 KiB
  kCutTo1000Bytes,             // the simulator's first 1000 bytes
  kFaultsInItsStart,           // natively: a library whose start faults with SIGSEGV
  // Natively, the header of a library for another machine of the program's
  // bitness ("{other-machine}"), or of the other bitness ("{other-bits}"),
  // where the loader finds it: beside the program (the other bitness's is
  // kOtherBitness), through its cache (in the scratch's kCacheFolder), or
  // in its default folder /lib ("{system-lib}").
  kOtherMachine,
  kOtherMachineInCache,
  kOtherBitnessInCache,
  kOtherMachineInSystemFolder,
  kOtherBitnessInSystemFolder,
};

// The folder of the scratch that a cache of the dynamic linker lists: its
// name holds a control character, which a reason must show escaped.
inline constexpr const char* kCacheFolder =
    "lib\x01"
    "cached";

// Natively, in this process's mount namespace: a loader's cache whose one
// entry for the library's name is `path`, over the system's, until
// /etc/ld.so.cache is unmounted. Why it cannot be had, or empty.
std::string CoverLoaderCacheWith(const Scratch& scratch, const std::string& path);

// Lays out what `file` says in a scratch made without the library beside
// the program; `runAs` receives words to put before the child's command line.
// Why this suite can never place the file (from the flags alone), or empty.
std::string LibraryFileNotHere(LibraryFile file);
// Returns why the case cannot be made here, or empty. UndoLibraryFile after
// the run takes back what lies outside the scratch.
std::string PlaceLibraryFile(LibraryFile file, const Scratch& scratch,
                             std::vector<std::string>* runAs);
void UndoLibraryFile(LibraryFile file, const Scratch& scratch);

// Replaces "{bin}" (the program's folder), "{real}" (RealFolder), "{root}"
// (the scratch), "{system}" (the Windows program's system folder) and
// "{bits}" as the child sees them; natively "{machine}", the program's
// machine, "{other-machine}" and "{other-bits}" as LibraryFile says, and
// "{system-lib}", the loader's default folder that holds them.
std::string WithPaths(std::string text, const Scratch& scratch);

}  // namespace e2e
