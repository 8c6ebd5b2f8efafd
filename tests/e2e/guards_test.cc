// End-to-end: what guards the load of the bridge library and the
// recorder's search for the real one, where the fault is not the one the
// guard is for: a signal that is the program's own after the load, a
// candidate that turns into a FIFO between the look and the open, a search
// with more than one bad candidate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"

namespace e2e {
namespace {

// A SIGSEGV or SIGBUS that another process sends the run once the library
// has loaded and the run waits in a board call: a fault of neither the
// loader's nor the library's, handed back to whoever handled it before (the
// system, or the sanitizers' runtime), which ends the run. It is never told
// as a damaged library.
TEST(Guards, ASignalAfterTheLoadIsNotTheLibrarys) {
  for (const int signal : {SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(signal));
    const Scratch scratch = MakeScratch();
    ASSERT_FALSE(scratch.root.empty());
    const fs::path trace = scratch.root / "trace";
    // The query has no reply, and its close is held up 5 s: the run is in
    // the library's call when the signal comes.
    const Process run = StartProcess(
        ChildArgv(scratch, {"2x1"}),
        ChildEnvironment(scratch, trace, {"TRSIM_REPLY=none", "TRSIM_SLOW=close@2:5000"}),
        scratch.work.string(), scratch.root.string());
    ASSERT_NE(run.pid, 0);
    const std::string queried = "11 02 E5 23 EA 02 0D = 0";
    const double deadline = MonotonicSeconds() + 60;
    while (!FileHas(trace, queried) && MonotonicSeconds() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(FileHas(trace, queried)) << "the query never reached the library";
    EXPECT_EQ(kill(run.pid, signal), 0);
    const ProcessResult result = WaitProcess(run, 60);
    EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
    // Without a sanitizer's runtime, the signal itself ends it.
    if (config().program.plainRuntime) {
      EXPECT_EQ(result.status, -1) << result.err;
    }
    EXPECT_NE(result.status, 0);
    RemoveScratch(scratch);
  }
}

// With the recorder: where more than one folder of its search holds a file
// it cannot take as the real library, the reason is the first one's, in
// the search's order, as the program tells its own. On Linux, a FIFO in
// LD_LIBRARY_PATH's folder before a file that is no library in a folder of
// /etc/ld.so.conf; on Windows, a folder by the library's name in the
// program folder's parent before that file in the system folder.
TEST(Guards, RecordersReasonIsTheFirstBadFolders) {
  if (!config().program.windows && !PrivateBoardLockFolder())
    GTEST_SKIP() << "no mount namespace of this test's own: the loader's folders are not tried";
  // A folder it must not take leaves it none to find only where none is installed.
  if (const std::string why = InstalledLibraryInTheWay(); !why.empty()) GTEST_SKIP() << why;
  const Scratch scratch = MakeScratch({.library = Place::kWorkingFolder});
  ASSERT_FALSE(scratch.root.empty());
  const std::string name = fs::path(config().libraries.sim).filename().string();
  const fs::path first = RealFolder(scratch) / name;
  const fs::path second = config().program.windows ? fs::path(config().wine.systemFolder) / name
                                                   : scratch.root / "configured" / name;
  fs::create_directories(second.parent_path());
  std::ofstream(second) << "no library\n";
  if (config().program.windows) {
    fs::create_directories(first);
  } else {
    fs::create_directories(first.parent_path());
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    // The second where the loader's cache names it.
    ASSERT_EQ(CoverLoaderCacheWith(scratch, second.string()), "");
  }
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, scratch.root / "trace", {}),
                 scratch.root.string(), scratch.root.string(), 120);
  if (!config().program.windows) umount2("/etc/ld.so.cache", MNT_DETACH);
  fs::remove(second);
  EXPECT_EQ(result.status, 1);
  const std::string reason =
      config().program.windows ? WithPaths("{real}\\", scratch) + name + ": error 5: Access denied."
                               : first.string() + " is not a regular file";
  const std::vector<std::string> lines = Lines(Normalised(result.err));
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[1], "tessaroute: " + reason);
  RemoveScratch(scratch);
}

// POSIX: a candidate for the library swapped for a FIFO with no writer
// between a look at it and its open, as a user who may write the folder
// can: the open does not wait for a writer. With the recorder in front, the
// real library is refused as what is not a regular file. Without it, the
// file is one that is no library, and the FIFO is met where the program
// looks at what the loader passed over, to tell why the load failed: it is
// no ELF file there, and the loader's words stand.
TEST(Guards, ACandidateSwappedForAFifoIsNotWaitedOn) {
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  const fs::path library = RealFolder(scratch) / fs::path(config().libraries.sim).filename();
  if (config().libraries.recorder.empty()) {
    fs::remove(library);
    std::ofstream(library) << std::string(256, 'x');
  }
  std::vector<std::string> env = ChildEnvironment(scratch, scratch.root / "trace", {});
  ASSERT_TRUE(WithLockFaults(&env, {"TRFAULT_FIFO_AT=" + library.string()}));
  const ProcessResult result = RunProcess(ChildArgv(scratch, {"2x1"}), env, scratch.work.string(),
                                          scratch.root.string(), 30);
  EXPECT_LT(result.seconds, 10);
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = Lines(result.err);
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[1], "tessaroute: " + library.string() +
                          (config().libraries.recorder.empty() ? ": invalid ELF header"
                                                               : " is not a regular file"));
  RemoveScratch(scratch);
}

// With the recorder on Linux: a loader configuration that includes itself
// (a pattern in it that matches its own file) changes nothing: the recorder
// looks where the loader would, through its cache, and finds the real
// library as ever.
TEST(Guards, RecordersConfigurationThatIncludesItself) {
  if (!PrivateBoardLockFolder())
    GTEST_SKIP() << "no mount namespace of this test's own: the loader's folders are not tried";
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  const fs::path conf = scratch.root / "ld.so.conf";
  std::ofstream(conf) << "include " << scratch.root.string() << "/*.conf\n";
  ASSERT_EQ(mount(conf.c_str(), "/etc/ld.so.conf", nullptr, MS_BIND, nullptr), 0);
  const fs::path trace = scratch.root / "trace";
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, trace, {}),
                 scratch.work.string(), scratch.root.string(), 60);
  umount2("/etc/ld.so.conf", 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Lines(result.err), std::vector<std::string>{});
  CheckRecordingOfRun(Recording(scratch).string(), trace.string(), 0, false);
  RemoveScratch(scratch);
}

// With the recorder on Windows: a lock of the recording that fails for
// another reason than another process's lock (a file system that refuses
// locks in its own way; here the wine server's every record lock of the
// file fails with EINVAL, which a program sees as ERROR_INVALID_PARAMETER)
// is no reason not to record: the lines are appended without it, as where
// there are no locks at all.
TEST(Guards, RecordingWhereLocksAreRefused) {
  const Scratch scratch = MakeScratch({.ownPrefix = true});
  ASSERT_FALSE(scratch.root.empty());
  const fs::path recording = Recording(scratch);
  const fs::path failed = recording.string() + ".failed";
  // The scratch's wine server makes way for one that the faults are loaded in.
  std::vector<std::string> env = {
      "LD_PRELOAD=" + fs::absolute(config().preloads.lockFault).string(),
      "TRFAULT_LOCK_ERRNO=EINVAL", "TRFAULT_LOCK_FILE=" + recording.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
  }
  const auto prefix = [&](const std::string& command) {
    const std::vector<std::string> argv = {"sh", config().wine.prefixScript, command,
                                           scratch.prefix.string()};
    return RunProcess(argv, env, scratch.root.string(), scratch.root.string(), 120).status;
  };
  ASSERT_EQ(prefix("stop"), 0);
  ASSERT_EQ(RunProcess({"sh", "-c", "WINEPREFIX=\"$0\" wineserver -w", scratch.prefix.string()},
                       env, scratch.root.string(), scratch.root.string(), 120)
                .status,
            0);
  ASSERT_EQ(prefix("serve"), 0);
  const fs::path trace = scratch.root / "trace";
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, trace, {}),
                 scratch.work.string(), scratch.root.string(), 60);
  EXPECT_TRUE(fs::exists(failed)) << "no lock of the recording failed: nothing is checked";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Lines(Normalised(result.err)), std::vector<std::string>{});
  CheckRecordingOfRun(recording.string(), trace.string(), 0, true);
  RemoveScratch(scratch);
}

bool WithLinuxRecorderOrSystemFolder() {
  return !config().libraries.recorder.empty() &&
         (!config().program.windows || !config().wine.systemFolder.empty());
}
const bool kRecorderListed =
    ListOnlyWhere("Guards.RecordersReasonIsTheFirstBadFolders", WithLinuxRecorderOrSystemFolder);

bool PosixWithFaults() { return !config().program.windows && !config().preloads.lockFault.empty(); }
bool WithLinuxRecorder() {
  return !config().libraries.recorder.empty() && !config().program.windows;
}
const bool kFifoListed =
    ListOnlyWhere("Guards.ACandidateSwappedForAFifoIsNotWaitedOn", PosixWithFaults) &&
    ListOnlyWhere("Guards.RecordersConfigurationThatIncludesItself", WithLinuxRecorder);

bool WithWindowsRecorderAndFaults() {
  return !config().libraries.recorder.empty() && config().program.windows &&
         !config().preloads.lockFault.empty() && !config().wine.prefixScript.empty();
}
const bool kLocksListed =
    ListOnlyWhere("Guards.RecordingWhereLocksAreRefused", WithWindowsRecorderAndFaults);

bool PosixUnwrapped() { return !config().program.windows && config().program.wrapper.empty(); }
const bool kListed = ListOnlyWhere("Guards.ASignalAfterTheLoadIsNotTheLibrarys", PosixUnwrapped);

}  // namespace
}  // namespace e2e
