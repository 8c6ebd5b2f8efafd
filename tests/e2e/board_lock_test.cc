// Runs started together against one simulated board that all processes
// share, as a real bridge is shared: the board lock keeps their board cycles
// apart, bounds how long a run waits for it, and dies with its holder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// Why a case is skipped: what is missing, then what goes unchecked.
constexpr const char* kNoLockFolderOfItsOwn =
    "no /run/lock of this test's own: its runs are not started";
constexpr const char* kNotWindows = "not a Windows program: its named objects are not tried";
constexpr const char* kNotPosixFile = "not a POSIX program: its lock file is not tried";
constexpr const char* kNotPosixRecordLocks = "not a POSIX program: its record locks are not tried";

// The machine's board lock (the test's own, where it has its own /run/lock).
constexpr const char* kLockPath = "/run/lock/tessaroute.board.lock";
// Where its tickets lie, for the processes that hold them as a run would:
// the first ticket of the first level is the byte at 2^40.
constexpr off_t kFirstTicket = off_t{1} << 40;
constexpr int kLevels = 4;
constexpr std::uint32_t kNobody = 65534;

// How long a run waits for the board lock before it goes on without it.
constexpr double kBoundSeconds = 5.0;
// Room for starting a process (under Wine too) and a loaded machine.
constexpr double kMarginSeconds = 3.0;

// One board shared by the runs of a test, and one trace for all of them.
class BoardLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under Wine the lock is the wine server's: one of the test's own.
    scratch_ = MakeScratch({.ownPrefix = config().program.windows});
    ASSERT_FALSE(scratch_.root.empty());
    fs::create_directories(scratch_.root / "board");
  }
  void TearDown() override { RemoveScratch(scratch_); }

  // How a run is started, beyond its keyword.
  struct How {
    std::vector<std::string> settings;  // the simulator's
    bool stepping = false;              // its wall clock steps between readings (POSIX)
    std::vector<std::string> faults;    // its record-lock calls misbehave (TRFAULT_*, POSIX)
    std::string program;                // a program beside the one tested, instead of it
    std::vector<std::string> before;    // words before its command line (POSIX)
  };
  Process Start(const std::string& keyword, std::vector<std::string> settings = {},
                bool stepping = false) {
    return Start(keyword, How{std::move(settings), stepping});
  }
  Process Start(const std::string& keyword, How how) {
    const fs::path out = scratch_.root / ("run-" + std::to_string(runs_++));
    fs::create_directories(out);
    how.settings.push_back("TRSIM_SHARED=" + ChildPath(scratch_.root / "board"));
    std::vector<std::string> env = ChildEnvironment(scratch_, Trace(), how.settings);
    if (how.stepping && !config().program.windows) {
      EXPECT_TRUE(WithSteppingWallClock(&env)) << "no --wall-clock-step library";
    }
    if (!how.faults.empty()) {
      EXPECT_TRUE(WithLockFaults(&env, how.faults)) << "no --lock-fault library";
    }
    std::vector<std::string> argv = ChildArgv(scratch_, {keyword});
    if (!how.program.empty()) {
      // Beside the tested program's copy, so that it finds the same library.
      const fs::path copy = scratch_.bin / how.program;
      std::error_code error;
      fs::copy_file(fs::path(config().program.path).parent_path() / how.program, copy,
                    fs::copy_options::skip_existing, error);
      const auto at = std::find(argv.begin(), argv.end(), keyword) - 1;
      *at = ChildPath(copy);
    }
    argv.insert(argv.begin(), how.before.begin(), how.before.end());
    return StartProcess(argv, env, scratch_.work.string(), out.string());
  }

  fs::path Trace() const { return scratch_.root / "trace"; }

  // Waits until the trace holds `n` lines that `match`.
  template <typename Match>
  bool WaitUntil(std::size_t n, Match match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<TraceLine> trace = ReadTrace(Trace().string());
      if (static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), match)) >= n) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The last process started has the board open.
  bool WaitUntilOpened(std::size_t opens) {
    return WaitUntil(opens, [](const TraceLine& t) {
      return t.op == "open" && t.text.find(" = 0") != std::string::npos;
    });
  }
  // The last process started made its first board call: it has the lock.
  bool WaitUntilInside(std::size_t runs) {
    return WaitUntil(runs, [](const TraceLine& t) { return t.op == "load"; });
  }

  void RunEightTogether(const std::vector<std::string>& settings, bool unanswered);
  void ExpectTheBoundWaitedForAHolderThatHangs(const How& how);
  void ExpectFourTogetherTakeTurns(const std::string& note, How how);
  void ExpectFourTogetherTakeTurns(const std::string& note) {
    ExpectFourTogetherTakeTurns(note, How());
  }

  // Windows: a process that meddles with the lock's names (see
  // lock_meddler-win32.cc), started and ready.
 public:
  Process StartMeddler(const std::string& mode, int n, int seconds) {
    const fs::path ready = scratch_.root / ("ready-" + mode);
    std::vector<std::string> argv = config().program.wrapper;
    argv.push_back(
        (fs::path(config().program.path).parent_path() / "tessaroute-meddler.exe").string());
    argv.insert(argv.end(), {mode, std::to_string(n), std::to_string(seconds), ChildPath(ready)});
    const fs::path out = scratch_.root / ("meddler-" + mode);
    fs::create_directories(out);
    Process meddler = StartProcess(argv, ChildEnvironment(scratch_, Trace(), {}),
                                   scratch_.work.string(), out.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(ready)) << "the meddler did not start";
    return meddler;
  }

 protected:
  Scratch scratch_;
  int runs_ = 0;
};

// From the count that begins it to its close, a board cycle is one run's
// alone: no other process's call comes in between.
void ExpectWholeCycles(const std::vector<TraceLine>& trace) {
  unsigned long owner = 0;  // the process in a cycle, 0: none
  for (const TraceLine& t : trace) {
    // Written as a run ends, and as its first call begins (before a slow
    // call's wait): neither is a call on the board.
    if (t.op == "exit" || t.op == "load") continue;
    if (owner != 0) {
      EXPECT_EQ(t.pid, owner) << "a call of another run inside a cycle: " << t.text;
    }
    if (t.op == "count") owner = t.pid;
    if (t.op == "close" || (t.op == "open" && t.text.find(" = 0") == std::string::npos)) owner = 0;
  }
}

// Every cycle whole, and no open refused: no run ever met another on the
// board.
void ExpectTurnsTaken(const std::vector<TraceLine>& trace) {
  ExpectWholeCycles(trace);
  for (const TraceLine& t : trace) {
    if (t.op == "open") {
      EXPECT_NE(t.text.find(" = 0"), std::string::npos) << t.text;
    }
  }
}

// Eight runs of different keywords started together: every one reaches the
// board with all its calls, no open is ever refused, and no cycle meets
// another.
void BoardLock::RunEightTogether(const std::vector<std::string>& settings, bool unanswered) {
  const std::vector<std::string> keywords = {"2x1",          "HPDx3",       "RSTx34",
                                             "ADVAUDIO_ON",  "COPY_EDIDx1", "FixedEDID",
                                             "RESTART_SINK", "PWRxB_ON"};
  std::vector<Process> runs;
  runs.reserve(keywords.size());
  for (const std::string& keyword : keywords) runs.push_back(Start(keyword, settings));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ProcessResult result = WaitProcess(runs[i], 120);
    EXPECT_EQ(result.status, 0) << keywords[i] << ": " << result.err;
    EXPECT_EQ(Normalised(result.err), "") << keywords[i];
  }

  const std::vector<TraceLine> trace = ReadTrace(Trace().string());
  std::map<unsigned long, std::vector<TraceLine>> byProcess;
  for (const TraceLine& t : trace) byProcess[t.pid].push_back(t);
  ASSERT_EQ(byProcess.size(), keywords.size()) << [&] {
    std::string calls;
    for (const auto& [pid, lines] : byProcess) {
      calls += '\n';
      calls += std::to_string(pid);
      calls += ':';
      for (const TraceLine& t : lines) calls += " " + t.op;
    }
    return calls;
  }();
  // Each run's own calls are those of its keyword alone, whole, with its pauses.
  std::vector<std::string> seen;
  for (const auto& [pid, lines] : byProcess) {
    std::vector<std::string> packets;
    for (const TraceLine& t : lines) {
      if (t.op == "write") packets.push_back(t.text);
    }
    const auto entry = std::find_if(keywords.begin(), keywords.end(), [&](const std::string& k) {
      std::vector<std::string> expected;
      for (const std::string& p : KeywordEntry(k).packets)
        expected.push_back("write " + p + " = 0");
      return expected == packets;
    });
    ASSERT_NE(entry, keywords.end()) << "process " << pid << " sent packets of no keyword";
    seen.push_back(*entry);
    BridgeExpectations expected;
    expected.packets = KeywordEntry(*entry).packets;
    expected.pauses = KeywordEntry(*entry).pauses;
    expected.unanswered = unanswered;
    CheckTrace(expected, lines);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> all = keywords;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(seen, all);
  ExpectTurnsTaken(trace);
}

TEST_F(BoardLock, EightRunsStartedTogetherAllReachTheBoard) { RunEightTogether({}, false); }

// A board that never answers makes each query's cycle last 1.1 s: the runs
// queue far longer than the bound in all, yet each waits for one holder at a
// time and gets its turn.
TEST_F(BoardLock, EightRunsQueuedPastTheBoundAllReachTheBoard) {
  RunEightTogether({"TRSIM_REPLY=none"}, true);
}

// A holder whose first write hangs far longer than the bound, with the
// board open: the waiter, started as `how` says, waits the whole bound, then
// goes on without the lock and meets the board held as a run without the
// lock always has.
void BoardLock::ExpectTheBoundWaitedForAHolderThatHangs(const How& how) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(9000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  const ProcessResult waiter = WaitProcess(Start("HPDx2", how), 120);
  EXPECT_GE(waiter.seconds, kBoundSeconds - 0.05);
  EXPECT_LE(waiter.seconds, kBoundSeconds + kMarginSeconds);
  EXPECT_EQ(waiter.status, 1);
  EXPECT_EQ(Lines(Normalised(waiter.err)),
            (std::vector<std::string>{"Unable to open handle to device!", "Hardware not found!"}));
  EXPECT_EQ(WaitProcess(holder, 120).status, 0);
}

// Its wall clock steps on all the while.
TEST_F(BoardLock, ARunWaitsNoLongerThanTheBoundForAHolderThatHangs) {
  ExpectTheBoundWaitedForAHolderThatHangs(How{{}, true});
}

// A run whose parent left the timer's signal blocked.
TEST_F(BoardLock, ARunStartedWithTheTimersSignalBlockedWaitsNoLongerThanTheBound) {
  ExpectTheBoundWaitedForAHolderThatHangs(How{{}, false, {"TRFAULT_BLOCK_SIGRTMAX=1"}});
}

// The lock of a holder that is killed is the next run's at once, and is a
// lock all the same: a run after that waits for it.
TEST_F(BoardLock, AKilledHoldersLockIsTheNextRunsAtOnce) {
  const Process killed = Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(60000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  kill(killed.pid, SIGKILL);
  WaitProcess(killed, 120);

  const Process next = Start("HPDx2", {"TRSIM_SLOW=write@1:" + std::to_string(1500)});
  ASSERT_TRUE(WaitUntilOpened(2));
  const ProcessResult after = WaitProcess(Start("HPDx3"), 120);
  const ProcessResult held = WaitProcess(next, 120);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_LT(held.seconds, kBoundSeconds - 1.0) << "the next run waited for a dead holder";
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Normalised(after.err), "");
}

// A holder that keeps the lock while a waiter watches: whatever else it
// changes that a waiter could see, the waiter's bound runs on.
TEST_F(BoardLock, AHolderThatForgesHandOversIsWaitedForOnlyTheBound) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(15000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  // What any process may change: the file's time and its ticket count (the
  // file is every user's), under Wine the names' objects.
  std::atomic<bool> done{false};
  std::thread forger;
  Process meddler{};
  if (config().program.windows) {
    meddler = StartMeddler("forge", 0, 12);
  } else {
    forger = std::thread([&] {
      while (!done) {
        const int fd = open(kLockPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
          futimens(fd, nullptr);
          std::uint64_t count = 0;
          if (pread(fd, &count, sizeof count, 8) == sizeof count) {
            count += 3;
            EXPECT_EQ(pwrite(fd, &count, sizeof count, 8), static_cast<ssize_t>(sizeof count));
          }
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  const ProcessResult waiter = WaitProcess(Start("HPDx2"), 120);
  done = true;
  if (forger.joinable()) forger.join();
  if (meddler.pid != 0) WaitProcess(meddler, 120);
  EXPECT_GE(waiter.seconds, kBoundSeconds - 0.05);
  EXPECT_LE(waiter.seconds, kBoundSeconds + kMarginSeconds);
  EXPECT_EQ(waiter.status, 1);
  EXPECT_EQ(Lines(Normalised(waiter.err)),
            (std::vector<std::string>{"Unable to open handle to device!", "Hardware not found!"}));
  kill(holder.pid, SIGKILL);
  WaitProcess(holder, 120);
}

// A stopped holder with the board open costs a run one bound in all, not
// one for each of its board calls: the read-out's eight cycles each meet
// the board held, at once after the first.
TEST_F(BoardLock, AStoppedHolderCostsARunOneBoundOverAllItsCalls) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(30000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  ASSERT_EQ(kill(holder.pid, SIGSTOP), 0);
  const ProcessResult waiter = WaitProcess(Start("READ_EDID_EPA"), 120);
  kill(holder.pid, SIGKILL);
  WaitProcess(holder, 120);
  EXPECT_GE(waiter.seconds, kBoundSeconds - 0.05);
  EXPECT_LE(waiter.seconds, kBoundSeconds + kMarginSeconds);
  EXPECT_EQ(waiter.status, 1);
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    expected.push_back("Unable to open handle to device!");
    expected.push_back("Hardware not found!");
  }
  const std::vector<std::string> err = Lines(Normalised(waiter.err));
  EXPECT_EQ(std::vector<std::string>(err.begin(),
                                     err.begin() + std::min<std::ptrdiff_t>(16, std::ssize(err))),
            expected);
}

// Under Windows the simulator's trace lines take turns on a lock of the
// file, and a holder may be stopped while it has it: that costs a run a
// moment in all, not one for each line it traces (a read-out took 17.6 s;
// now about 0.2 s more than with the trace free).
TEST_F(BoardLock, ATraceKeptLockedCostsARunAMomentNotOneALine) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  const Process locker = StartFileLocker(scratch_, Trace());
  ASSERT_NE(locker.pid, 0) << "the trace could not be locked";
  const ProcessResult run = WaitProcess(Start("READ_EDID_EPA"), 120);
  kill(locker.pid, SIGKILL);
  WaitProcess(locker, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalised(run.err), "");
  EXPECT_LT(run.seconds, 0.8 + 2 * kMarginSeconds);
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// A holder stuck before it opens the board has the lock but not the board:
// the runs that give up on it together still take turns among themselves,
// so every one of them reaches the board.
TEST_F(BoardLock, RunsThatGiveUpOnAStuckHolderTogetherStillTakeTurns) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=count@1:" + std::to_string(30000)});
  ASSERT_TRUE(WaitUntilInside(1));
  std::vector<Process> waiters;
  for (const char* keyword : {"HPDx2", "HPDx3", "ADVAUDIO_ON"}) waiters.push_back(Start(keyword));
  for (const Process& waiter : waiters) {
    const ProcessResult result = WaitProcess(waiter, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
    EXPECT_LE(result.seconds, kBoundSeconds + 3 * 1.5 + kMarginSeconds);
  }
  kill(holder.pid, SIGKILL);
  WaitProcess(holder, 120);
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Runs that begin to wait a little apart while the board is busy make their
// first board call in the order they began.
TEST_F(BoardLock, WaitingRunsAreServedInTheOrderTheyCame) {
  // Starting a process under Wine takes longer, and varies more.
  const std::size_t apartMs = config().program.windows ? 700 : 250;
  const std::vector<std::string> keywords = {"2x1", "1x2", "4x3", "3x4"};
  const Process holder =
      Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(apartMs * keywords.size() + 1000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  std::vector<Process> runs;
  for (const std::string& keyword : keywords) {
    runs.push_back(Start(keyword));
    std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
  }
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(WaitProcess(holder, 120).status, 0);
  std::vector<unsigned long> firstCalls;
  for (const TraceLine& t : ReadTrace(Trace().string())) {
    if (t.op == "count" &&
        std::find(firstCalls.begin(), firstCalls.end(), t.pid) == firstCalls.end()) {
      firstCalls.push_back(t.pid);
    }
  }
  // The processes' ids as the simulator sees them are those of the runs
  // (under Wine too, its own ids): order them by the keyword each sent.
  std::vector<std::string> order;
  std::map<unsigned long, std::string> keywordOf;
  for (const TraceLine& t : ReadTrace(Trace().string())) {
    if (t.op != "write" || keywordOf.count(t.pid) != 0) continue;
    for (const std::string& k : keywords) {
      if ("write " + KeywordEntry(k).packets.front() + " = 0" == t.text) keywordOf[t.pid] = k;
    }
  }
  for (unsigned long pid : firstCalls) {
    if (keywordOf.count(pid) != 0) order.push_back(keywordOf[pid]);
  }
  EXPECT_EQ(order, keywords);
}

// Four runs started together take turns: all reach the board, none meets
// another there, and each says once, on standard error alone, that the
// lock it uses is not the machine's (an empty note: each says nothing).
void BoardLock::ExpectFourTogetherTakeTurns(const std::string& note, How how) {
  how.settings.push_back("TRSIM_SLOW=write@1:300");
  std::vector<Process> runs;
  for (const char* keyword : {"HPDx1", "HPDx2", "HPDx3", "HPDx4"})
    runs.push_back(Start(keyword, how));
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> err = Lines(Normalised(result.err));
    if (note.empty()) {
      EXPECT_EQ(err, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_EQ(err[0].rfind(note, 0), 0u) << err[0];
  }
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// What may lie where the lock should be, put there by another user or by
// mistake, and where.
enum class At { kLock, kFallback, kLockAndOwnFolder, kLockAndOwnFolderOpen };
struct Planted {
  const char* name;
  At at;
  // A symbolic link to the victim file, or to a file that is not there; a
  // hard link to the victim.
  enum Kind { kFile, kSymlink, kDangling, kHardLink, kFifo, kFolder } kind;
  mode_t mode = 0;         // of a file, a FIFO or the victim
  bool otherUser = false;  // a file of another user's: needs root to make
};

std::ostream& operator<<(std::ostream& out, const Planted& p) { return out << p.name; }

const Planted kPlanted[] = {
    {.name = "OtherUsersPrivateFile",
     .at = At::kLock,
     .kind = Planted::kFile,
     .mode = 0600,
     .otherUser = true},
    {.name = "OtherUsersReadOnlyFile",
     .at = At::kLock,
     .kind = Planted::kFile,
     .mode = 0644,
     .otherUser = true},
    {.name = "ReadOnlyFile", .at = At::kLock, .kind = Planted::kFile, .mode = 0644},
    {.name = "Symlink", .at = At::kLock, .kind = Planted::kSymlink},
    {.name = "DanglingSymlink", .at = At::kLock, .kind = Planted::kDangling},
    {.name = "HardLink",
     .at = At::kLock,
     .kind = Planted::kHardLink,
     .mode = 0666,
     .otherUser = true},
    {.name = "Fifo", .at = At::kLock, .kind = Planted::kFifo, .mode = 0644},
    {.name = "FifoOpenToAll", .at = At::kLock, .kind = Planted::kFifo, .mode = 0666},
    {.name = "Folder", .at = At::kLock, .kind = Planted::kFolder},
    {.name = "SymlinkAtFallback", .at = At::kFallback, .kind = Planted::kSymlink},
    {.name = "FifoAtFallback", .at = At::kFallback, .kind = Planted::kFifo, .mode = 0644},
    {.name = "FolderAtFallback", .at = At::kFallback, .kind = Planted::kFolder},
    {.name = "FifoAndOwnFolderTaken",
     .at = At::kLockAndOwnFolder,
     .kind = Planted::kFifo,
     .mode = 0644},
    {.name = "FifoAndOwnFolderOpenToAll",
     .at = At::kLockAndOwnFolderOpen,
     .kind = Planted::kFifo,
     .mode = 0644},
};

// The machine's /run/lock and /tmp, this test's own: entries planted there
// reach no other process.
class PlantedFolders : public BoardLock {
 protected:
  void SetUp() override {
    if (config().program.windows) GTEST_SKIP() << kNotWindows;
    if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
    if (!KeepTmpReachable())
      GTEST_SKIP() << "the build lies under /tmp, which the test hides: nothing is planted";
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m"), 0);
    private_ = true;
    BoardLock::SetUp();
  }
  void TearDown() override {
    BoardLock::TearDown();
    // Only folders of the test's own are emptied: after a skip, /tmp and
    // /run/lock may be the machine's.
    if (!private_) return;
    umount2("/tmp", MNT_DETACH);
    std::error_code ignored;
    for (const fs::directory_entry& e : fs::directory_iterator("/run/lock", ignored)) {
      fs::remove_all(e.path(), ignored);
    }
    chmod("/run/lock", 01777);
  }

 private:
  bool private_ = false;
};

class PlantedLock : public PlantedFolders, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    if (GetParam().otherUser && geteuid() != 0)
      GTEST_SKIP() << "not root: no file of another user is planted";
    PlantedFolders::SetUp();
  }
};

TEST_P(PlantedLock, RunsStillTakeTurnsAndSaySo) {
  const Planted& p = GetParam();
  std::string folder = "/run/lock";
  if (p.at == At::kFallback) {
    // /run/lock open only to root: the shared lock is in /tmp.
    ASSERT_EQ(chmod("/run/lock", 0755), 0);
    folder = "/tmp";
  }
  // A hard link's victim lies in the same file system.
  const fs::path victim =
      (p.kind == Planted::kHardLink ? fs::path(folder) : scratch_.root) / "victim";
  const fs::path missing = scratch_.root / "missing";
  std::ofstream(victim) << "not the lock's\n";
  const std::string path = folder + "/tessaroute.board.lock";
  switch (p.kind) {
    case Planted::kFile: {
      std::ofstream(path) << "";
      ASSERT_EQ(chmod(path.c_str(), p.mode), 0);
      if (p.otherUser) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
      break;
    }
    case Planted::kSymlink: fs::create_symlink(victim, path); break;
    case Planted::kDangling: fs::create_symlink(missing, path); break;
    case Planted::kHardLink:
      ASSERT_EQ(chmod(victim.c_str(), p.mode), 0);
      if (p.otherUser) {
        ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
      }
      fs::create_hard_link(victim, path);
      break;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), p.mode), 0);
      ASSERT_EQ(chmod(path.c_str(), p.mode), 0);
      break;
    case Planted::kFolder: fs::create_directory(path); break;
  }
  const std::string ownFolder = "/run/lock/tessaroute-" + std::to_string(geteuid());
  if (p.at == At::kLockAndOwnFolder) {
    // The user's own lock's first folder taken too: a link to another's.
    fs::create_symlink(scratch_.root, ownFolder);
  } else if (p.at == At::kLockAndOwnFolderOpen) {
    // Or the user's own, opened to all, where anyone may swap its lock.
    fs::create_directory(ownFolder);
    fs::permissions(ownFolder, fs::perms::all);
  }
  const auto before = fs::last_write_time(victim);
  ExpectFourTogetherTakeTurns("tessaroute: the board lock " + path + " cannot be used");
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not the lock's\n");
  EXPECT_EQ(fs::last_write_time(victim), before);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(scratch_.root / "board.lock"));
  if (p.at == At::kLockAndOwnFolderOpen) {
    EXPECT_FALSE(fs::exists(ownFolder + "/board.lock"));
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedLock, ::testing::ValuesIn(kPlanted),
                         [](const auto& planted) { return std::string(planted.param.name); });

// A /run/lock that not every user may write, or that lets any user remove
// another's file (no sticky bit), is no place for the machine's lock: the
// runs take turns on the one in /tmp, and nothing needs saying.
class UnsafeLockFolder : public PlantedFolders, public ::testing::WithParamInterface<mode_t> {};

TEST_P(UnsafeLockFolder, IsPassedOverForTmp) {
  ASSERT_EQ(chmod("/run/lock", GetParam()), 0);
  ExpectFourTogetherTakeTurns("");
  EXPECT_FALSE(fs::exists("/run/lock/tessaroute.board.lock"));
  EXPECT_TRUE(fs::exists("/tmp/tessaroute.board.lock"));
}

INSTANTIATE_TEST_SUITE_P(Planted, UnsafeLockFolder, ::testing::Values(0777, 01755),
                         [](const auto& mode) {
                           return mode.param == 0777 ? std::string("NotSticky")
                                                     : std::string("NotOpenToAll");
                         });

// Where the system made no runtime folder for the user, another user who
// has taken the name of the user's own folder in both shared folders, and
// the machine's lock, leaves a run no lock at all: it says so, and goes on.
TEST_F(PlantedFolders, NoLockAnywhereLeavesARunToItselfAndSaysSo) {
  const std::string uid = std::to_string(geteuid());
  if (fs::exists("/run/user/" + uid))
    GTEST_SKIP() << "the system made /run/user/" << uid << ": the user's own lock is there";
  ASSERT_EQ(mkfifo("/run/lock/tessaroute.board.lock", 0644), 0);
  for (const char* folder : {"/run/lock", "/tmp"}) {
    fs::create_symlink(scratch_.root, std::string(folder) + "/tessaroute-" + uid);
  }
  const ProcessResult run = WaitProcess(Start("HPDx1"), 120);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> err = Lines(Normalised(run.err));
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("tessaroute: no board lock can be had (", 0), 0u) << err[0];
  EXPECT_NE(err[0].find("): this run takes turns with no other run"), std::string::npos) << err[0];
  EXPECT_FALSE(fs::exists(scratch_.root / "board.lock"));
}

// A process of the test's own that holds record locks on the lock file, as
// `take` makes them, until it is stopped.
// As user nobody where the test is root (another user, as any user may on a
// file open to all), else as the test's own user.
bool BecomeAnotherUser() {
  return geteuid() != 0 ||
         (setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0);
}

pid_t HoldLocks(const std::function<bool(int fd)>& take, bool anotherUser = false) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  // The file made first, open to every user, as the package makes it.
  const int made = open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (made >= 0) {
    fchmod(made, 0666);
    close(made);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (anotherUser && !BecomeAnotherUser()) _exit(1);
    const int fd = open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    const char held = fd >= 0 && take(fd) ? 1 : 0;
    if (write(ready[1], &held, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  const bool ok = pid > 0 && read(ready[0], &held, 1) == 1 && held == 1;
  close(ready[0]);
  if (!ok && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return ok ? pid : -1;
}

// A process of another user that opens the lock file and does `what` to it
// until it is stopped: ready once the file is open.
pid_t Meddle(const std::function<void(int fd)>& what) {
  return HoldLocks(
      [what](int fd) {
        if (fork() == 0) {
          // The meddling is this child's, which ends with its parent; the
          // parent reports ready.
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          what(fd);
          for (;;) pause();
        }
        return true;
      },
      true);
}

void StopHolder(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A meddler's process, and with it the child that meddles.
void StopMeddler(pid_t pid) { StopHolder(pid); }

// A lock of `type` on [start, start + length), as a process (F_SETLK) or as an
// open file description (F_OFD_SETLK), which the kernel names no process for.
bool LockRange(int fd, int cmd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, cmd, &lock) == 0;
}
bool WriteLock(int fd, int cmd, off_t start, off_t length) {
  return LockRange(fd, cmd, F_WRLCK, start, length);
}
bool ReadLock(int fd, int cmd, off_t start, off_t length) {
  return LockRange(fd, cmd, F_RDLCK, start, length);
}

// Write locks on `count` tickets' bytes a byte apart from `first` on, as
// tickets that no run takes up.
bool HoldTickets(int fd, int cmd, off_t first, int count) {
  for (off_t i = 0; i < count; ++i) {
    if (!WriteLock(fd, cmd, first + 2 * i, 1)) return false;
  }
  return true;
}

// Does `what` to the lock file as user nobody (where the test is root; as
// the test's own user elsewhere), as any user may to a file open to all.
bool AsAnotherUser(const std::function<bool(int fd)>& what) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeAnotherUser()) _exit(1);
    const int fd = open(kLockPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    _exit(fd >= 0 && what(fd) ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// What another process does to what runs share: to the file under POSIX
// (as another user, or by holding locks that it keeps), to the names under
// Windows (the meddler's mode and count).
struct Meddling {
  const char* name;
  bool windows;
  std::function<bool(int fd)> file;
  bool holds;
  const char* mode;
  int n;
};

std::ostream& operator<<(std::ostream& out, const Meddling& m) { return out << m.name; }

// POSIX: another user does `what` to the file, once.
Meddling DoneToTheFile(const char* name, std::function<bool(int fd)> what) {
  return {name, false, std::move(what), false, nullptr, 0};
}
// POSIX: a process takes locks on the file as `what` says, and keeps them.
Meddling HeldOnTheFile(const char* name, std::function<bool(int fd)> what) {
  return {name, false, std::move(what), true, nullptr, 0};
}
// Windows: the meddler in `mode`, `n` times.
Meddling ByTheMeddler(const char* name, const char* mode, int n) {
  return {name, true, nullptr, false, mode, n};
}

// What a meddling leaves running until it is stopped.
struct Meddler {
  pid_t held = -1;
  Process process{};
};

// Meddles as `m` says, with the board lock of the test `lock`; false when
// the meddling cannot be done.
bool StartMeddling(BoardLock& lock, const Meddling& m, Meddler* meddler) {
  if (config().program.windows) {
    meddler->process = lock.StartMeddler(m.mode, m.n, 60);
    return meddler->process.pid != 0;
  }
  if (!m.holds) return AsAnotherUser(m.file);
  meddler->held = HoldLocks(m.file);
  return meddler->held > 0;
}

void StopMeddling(const Meddler& meddler) {
  StopHolder(meddler.held);
  if (meddler.process.pid != 0) {
    kill(meddler.process.pid, SIGKILL);
    WaitProcess(meddler.process, 120);
  }
}

const std::vector<Meddling>& Meddlings() {
  static const std::vector<Meddling> kMeddlings = {
      DoneToTheFile("ZerosOverTheFile",
                    [](int fd) {
                      const std::string zeros(4096, '\0');
                      return pwrite(fd, zeros.data(), zeros.size(), 0) ==
                             static_cast<ssize_t>(zeros.size());
                    }),
      DoneToTheFile("AppendedTo",
                    [](int fd) { return lseek(fd, 0, SEEK_END) >= 0 && write(fd, "x", 1) == 1; }),
      // The machine's file, root's, linked elsewhere by another user.
      DoneToTheFile("LinkedElsewhere",
                    [](int) { return link(kLockPath, "/run/lock/elsewhere") == 0; }),
      DoneToTheFile("Truncated",
                    [](int fd) { return ftruncate(fd, 1 << 20) == 0 && ftruncate(fd, 0) == 0; }),
      // Behind the holder's ticket, ahead of the waiter's.
      HeldOnTheFile("TicketsHeldByAProcess",
                    [](int fd) { return HoldTickets(fd, F_SETLK, kFirstTicket + 1, 64); }),
      // One lock over every ticket of the first level: no run can queue
      // there, and each still waits for the lock, with nothing to say.
      HeldOnTheFile(
          "TheWholeQueueHeld",
          [](int fd) { return WriteLock(fd, F_OFD_SETLK, kFirstTicket + 1, kFirstTicket - 1); }),
      ByTheMeddler("CountPushedBy3", "push", 3),
      ByTheMeddler("CountPushedBy510", "push", 510),
      ByTheMeddler("TicketsHeld", "tickets", 4),
      ByTheMeddler("NextTicketTaken", "squat", 1),
  };
  return kMeddlings;
}

// A case of meddling, on the system it is for.
class Meddled : public BoardLock, public ::testing::WithParamInterface<Meddling> {
 protected:
  void SetUp() override {
    if (GetParam().windows != config().program.windows)
      GTEST_SKIP() << "not this system's program: the case is not run";
    if (!config().program.windows && !PrivateBoardLockFolder())
      GTEST_SKIP() << kNoLockFolderOfItsOwn;
    BoardLock::SetUp();
  }
};

// Nothing another process writes, appends, truncates, counts or holds lets
// a run onto the board while another has it: the run waits its turn.
TEST_P(Meddled, ARunStillWaitsForTheHolder) {
  const Meddling& m = GetParam();
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:3000"});
  ASSERT_TRUE(WaitUntilOpened(1));
  Meddler meddler;
  ASSERT_TRUE(StartMeddling(*this, m, &meddler)) << "the meddling could not be done";
  const ProcessResult waiter = WaitProcess(Start("HPDx2"), 120);
  const ProcessResult first = WaitProcess(holder, 120);
  StopMeddling(meddler);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(waiter.status, 0) << waiter.err;
  EXPECT_EQ(Normalised(first.err) + Normalised(waiter.err), "");
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

INSTANTIATE_TEST_SUITE_P(Meddling, Meddled, ::testing::ValuesIn(Meddlings()),
                         [](const auto& m) { return std::string(m.param.name); });

// A run that gave up on a stuck holder makes its next call while a newer
// run still waits for that holder: the two take turns, and neither is
// charged for the other's wait.
TEST_F(BoardLock, RunsThatGaveUpOnAHolderAndRunsStillWaitingForItTakeTurns) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=count@1:30000"});
  ASSERT_TRUE(WaitUntilInside(1));
  const Process early = Start("2x1");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Process late = Start("HPDx3");
  for (const Process& run : {early, late}) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
    EXPECT_LE(result.seconds, kBoundSeconds + 1.5 + kMarginSeconds);
  }
  kill(holder.pid, SIGKILL);
  WaitProcess(holder, 120);
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// What one process holds that no run does: however many locks or tickets,
// and whether or not the system names it, it costs a run one bound in all.
const std::vector<Meddling>& Hoards() {
  static const std::vector<Meddling> kHoards = {
      HeldOnTheFile("TicketsOfAnOpenFile",
                    [](int fd) { return HoldTickets(fd, F_OFD_SETLK, kFirstTicket, 256); }),
      // A read lock on the lock's byte keeps every run off it as a write
      // lock would.
      HeldOnTheFile("ReadLockOnTheLock", [](int fd) { return ReadLock(fd, F_SETLK, 0, 1); }),
      HeldOnTheFile("EveryLevelOfAnOpenFile",
                    [](int fd) {
                      return HoldTickets(fd, F_OFD_SETLK, kFirstTicket, 16) &&
                             WriteLock(fd, F_OFD_SETLK, 0, kLevels);
                    }),
      HeldOnTheFile("TicketsOfAProcess",
                    [](int fd) { return HoldTickets(fd, F_SETLK, kFirstTicket, 256); }),
      ByTheMeddler("FourTickets", "tickets", 4),
      ByTheMeddler("SixteenTickets", "tickets", 16),
  };
  return kHoards;
}

class Hoarded : public Meddled {};

TEST_P(Hoarded, CostsARunOneBoundInAll) {
  const Meddling& h = GetParam();
  Meddler meddler;
  ASSERT_TRUE(StartMeddling(*this, h, &meddler)) << "the locks could not be held";
  const ProcessResult run = WaitProcess(Start("READ_EDID_EPA"), 120);
  StopMeddling(meddler);
  // Nothing holds the board: once past the hoard, every call reaches it.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalised(run.err), "");
  // One bound, not one for each call: a second would take it past two.
  EXPECT_GE(run.seconds, kBoundSeconds - 0.05);
  EXPECT_LT(run.seconds, 2 * kBoundSeconds);
}

INSTANTIATE_TEST_SUITE_P(Hoarding, Hoarded, ::testing::ValuesIn(Hoards()),
                         [](const auto& h) { return std::string(h.param.name); });

// A process that holds the lock itself and never lets go, as a stuck run
// would: each run waits for it once, then the runs take turns on their own.
TEST_F(BoardLock, AProcessHoldingTheLockOutsideAnyRunIsWaitedForOnce) {
  if (!config().program.windows && !PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  const Meddling holding = {"TheLock",
                            config().program.windows,
                            [](int fd) { return WriteLock(fd, F_SETLK, 0, 1); },
                            true,
                            "lock",
                            1};
  Meddler meddler;
  ASSERT_TRUE(StartMeddling(*this, holding, &meddler)) << "the lock could not be held";
  const double started = MonotonicSeconds();
  ExpectFourTogetherTakeTurns("");
  EXPECT_GE(MonotonicSeconds() - started, kBoundSeconds - 0.05);
  StopMeddling(meddler);
}

// The first record-lock call of a run held up past the bound (as on a
// loaded machine, or by a process that holds what it needs): no run falls
// back to a lock of its own while others use the machine's.
TEST_F(BoardLock, AFirstLockCallHeldUpPastTheBoundSplitsNoRuns) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixRecordLocks;
  const Process slow =
      Start("HPDx1", How{{"TRSIM_SLOW=write@1:300"}, false, {"TRFAULT_LOCK_DELAY_MS=6000"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Process quick = Start("HPDx2", {"TRSIM_SLOW=write@1:300"});
  for (const Process& run : {slow, quick}) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
  }
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Every wait for the lock begins late, as on a machine too busy to run the
// process: the timer's first signal comes before the wait does, and only
// the ones after it end the wait. A lock never let go still costs a bound.
TEST_F(BoardLock, WaitsThatBeginLateStillEndAtTheBound) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixRecordLocks;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  const Meddling holding = {"TheLock", false,  [](int fd) { return WriteLock(fd, F_SETLK, 0, 1); },
                            true,      "lock", 1};
  Meddler meddler;
  ASSERT_TRUE(StartMeddling(*this, holding, &meddler)) << "the lock could not be held";
  const ProcessResult run =
      WaitProcess(Start("HPDx1", How{{}, false, {"TRFAULT_WAIT_LATE_MS=1100"}}), 60);
  StopMeddling(meddler);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalised(run.err), "");
  // Each late wait is charged a look's time and the hand-over's at most.
  EXPECT_LT(run.seconds, 2 * kBoundSeconds);
}

// The system gives no record lock on the machine's file (no locks left):
// the runs take turns on their user's own, and say so.
TEST_F(BoardLock, ALockTheSystemWillNotGiveFallsBackToTheUsersOwn) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixRecordLocks;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  ExpectFourTogetherTakeTurns(std::string("tessaroute: the board lock ") + kLockPath +
                                  " cannot be used (it cannot be locked: No locks available): ",
                              How{{}, false, {"TRFAULT_LOCK_ERRNO=ENOLCK"}});
}

// Scripts may start as many runs at once as they like.
TEST_F(BoardLock, ThreeHundredRunsStartedTogetherAllReachTheBoard) {
  constexpr int kRuns = 300;
  // One such burst on the machine at a time: two, with 600 runs starting
  // together on a small machine, would measure the machine, not the lock.
  const fs::path bursts = fs::read_symlink("/proc/self/exe").parent_path() / "burst.lock";
  const int burst = open(bursts.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const bool alone = burst >= 0 && flock(burst, LOCK_EX) == 0;
  // Let go of as the test's process ends, however the test ends.
  // cppcheck-suppress resourceLeak
  ASSERT_TRUE(alone) << bursts;
  std::vector<Process> runs;
  runs.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) runs.push_back(Start("HPDx" + std::to_string(1 + i % 4)));
  int failed = 0;
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 280);
    if (result.status != 0 || !Normalised(result.err).empty()) {
      ADD_FAILURE() << "status " << result.status << ": " << result.err;
      ++failed;
    }
  }
  EXPECT_EQ(failed, 0);
  const std::vector<TraceLine> trace = ReadTrace(Trace().string());
  std::set<unsigned long> reached;
  for (const TraceLine& t : trace) {
    if (t.op == "write") reached.insert(t.pid);
  }
  EXPECT_EQ(reached.size(), static_cast<std::size_t>(kRuns));
  ExpectTurnsTaken(trace);
}

// Windows: runs that number a ticket well before it is live, so that the
// others look past it: still no two runs on the board at once.
TEST_F(BoardLock, RunsWhoseTicketsAreNotLiveYetStillTakeTurns) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  const fs::path gap = fs::path(config().program.path).parent_path() / "tessaroute-gap.exe";
  ASSERT_TRUE(fs::exists(gap)) << gap;
  std::vector<Process> runs;
  for (int i = 0; i < 6; ++i) {
    How how{{"TRSIM_SLOW=write@1:300"}};
    if (i % 2 == 0) how.program = gap.filename().string();
    runs.push_back(Start("HPDx" + std::to_string(1 + i % 4), how));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
  }
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// The turn passes to a run that then gets stuck with the board open: a run
// waiting behind both is charged for it from when its turn began, not from
// when it last looked, so it waits the bound for it, not less.
TEST_F(BoardLock, ARunIsChargedForAHolderOnlyFromWhenItsTurnBegan) {
  const Process first = Start("HPDx1", {"TRSIM_SLOW=write@1:3000"});
  ASSERT_TRUE(WaitUntilOpened(1));
  const Process stuck = Start("HPDx2", {"TRSIM_SLOW=write@1:60000"});
  // Starting a process under Wine takes longer, and varies more: the stuck
  // one must be queued first.
  std::this_thread::sleep_for(std::chrono::milliseconds(config().program.windows ? 1000 : 300));
  const Process waiter = Start("HPDx3");
  // The turn passes as the first run's cycle ends.
  ASSERT_TRUE(WaitUntil(1, [](const TraceLine& t) { return t.op == "close"; }));
  const double turnBegan = MonotonicSeconds();
  const ProcessResult waited = WaitProcess(waiter, 120);
  const double ended = waiter.startedAt + waited.seconds;
  EXPECT_GE(ended, turnBegan + kBoundSeconds - 0.1);
  EXPECT_LE(ended, turnBegan + kBoundSeconds + kMarginSeconds);
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(Lines(Normalised(waited.err)),
            (std::vector<std::string>{"Unable to open handle to device!", "Hardware not found!"}));
  kill(stuck.pid, SIGKILL);
  WaitProcess(stuck, 120);
  EXPECT_EQ(WaitProcess(first, 120).status, 0);
}

// The context switches of every thread of a process so far.
unsigned long Switches(pid_t pid) {
  unsigned long switches = 0;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") == std::string::npos) continue;
      switches += std::stoul(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

// A waiting run sleeps in the system until the turn changes hands: a
// second of waiting wakes it hardly at all.
TEST_F(BoardLock, AWaitingRunSleeps) {
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:4000"});
  ASSERT_TRUE(WaitUntilOpened(1));
  const Process waiter = Start("HPDx2");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const unsigned long before = Switches(waiter.pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const unsigned long after = Switches(waiter.pid);
  EXPECT_LE(after - before, 20u) << "context switches in a second of waiting";
  EXPECT_EQ(WaitProcess(waiter, 120).status, 0);
  EXPECT_EQ(WaitProcess(holder, 120).status, 0);
}

// A run in another pid namespace has the board: the system names it to no
// process here, and a run waits for it all the same.
TEST_F(BoardLock, AHolderInAnotherPidNamespaceIsWaitedFor) {
  if (config().program.windows) GTEST_SKIP() << "not a POSIX program: no pid namespace is tried";
  if (geteuid() != 0) GTEST_SKIP() << "not root: no holder in another pid namespace is tried";
  const Process holder = Start(
      "HPDx1", How{{"TRSIM_SLOW=write@1:2000"}, false, {}, {}, {"unshare", "--pid", "--fork"}});
  ASSERT_TRUE(WaitUntilOpened(1));
  const ProcessResult waiter = WaitProcess(Start("HPDx2"), 120);
  const ProcessResult held = WaitProcess(holder, 120);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(waiter.status, 0) << waiter.err;
  EXPECT_EQ(Normalised(held.err) + Normalised(waiter.err), "");
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// A file of the lock's name with data in it, open to every user: it is the
// lock, and nothing is ever written into it.
TEST_F(BoardLock, ALockFileWithDataIsUsedAndLeftAsItWas) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixFile;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  const std::string data(100, 'd');
  std::ofstream(kLockPath) << data;
  ASSERT_EQ(chmod(kLockPath, 0666), 0);
  ExpectFourTogetherTakeTurns("");
  std::ifstream in(kLockPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            data);
}

// Making the lock file open to every user leaves the run's umask as it
// was: what the run makes after it is not open to every user too.
TEST_F(BoardLock, MakingTheLockFileLeavesTheUmaskAsItWas) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixFile;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  std::error_code error;
  fs::remove(kLockPath, error);
  const mode_t before = umask(022);
  const fs::path reported = scratch_.root / "umask";
  const ProcessResult run =
      WaitProcess(Start("HPDx1", How{{}, false, {"TRFAULT_UMASK_FILE=" + reported.string()}}), 120);
  umask(before);
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat made {};
  ASSERT_EQ(stat(kLockPath, &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0666u);
  std::ifstream in(reported);
  std::string mask;
  in >> mask;
  EXPECT_EQ(mask, "022");
}

// The file's owner replaces it while runs queue on it: a run that was
// waiting on the old file takes its turn on the new one, after the run that
// opened the new one, and the two never meet on the board.
TEST_F(BoardLock, ARunWaitingWhenTheFileIsReplacedTakesTurnsOnTheNewOne) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixFile;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  const Process first = Start("HPDx1", {"TRSIM_SLOW=write@1:3000"});
  ASSERT_TRUE(WaitUntilOpened(1));
  const Process waiting = Start("HPDx2", {"TRSIM_SLOW=write@1:2000"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string replacement = std::string(kLockPath) + ".new";
  std::ofstream(replacement) << "";
  ASSERT_EQ(chmod(replacement.c_str(), 0666), 0);
  ASSERT_EQ(rename(replacement.c_str(), kLockPath), 0);
  // Its lock on the new file taken, the board not opened until after the
  // first run's cycle ends.
  const Process renewed = Start("HPDx3", {"TRSIM_SLOW=count@1:4000"});
  for (const Process& run : {first, waiting, renewed}) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
  }
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Windows: the lock's names taken in both namespaces: a run says that it
// takes turns with no other, and goes on.
TEST_F(BoardLock, NamesTakenInEveryNamespace) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  const Process meddler = StartMeddler("take-names", 2, 30);
  const ProcessResult run = WaitProcess(Start("HPDx1"), 120);
  kill(meddler.pid, SIGKILL);
  WaitProcess(meddler, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> err = Lines(Normalised(run.err));
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("tessaroute: no board lock can be had (", 0), 0u) << err[0];
  EXPECT_NE(err[0].find("): this run takes turns with no other run"), std::string::npos) << err[0];
}

// Under Windows, the lock's names taken by objects of another kind: the
// runs take turns on the session's lock, and say so.
TEST_F(BoardLock, NamesTakenByAnotherKindOfObject) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  const Process meddler = StartMeddler("take-names", 1, 30);
  ExpectFourTogetherTakeTurns("tessaroute: the machine's board lock cannot be used");
  kill(meddler.pid, SIGKILL);
  WaitProcess(meddler, 120);
}

// --- What a stopped run, another user or a forged queue costs ----------

// A holds the board; B, C and D queue behind it a little apart, and B is
// stopped while it waits: C and D take their turns after a bound, and B,
// continued, takes its own; none meets another on the board.
TEST_F(BoardLock, AStoppedWaiterCostsTheRunsBehindItNoTurn) {
  const std::size_t apartMs = config().program.windows ? 700 : 50;
  // Long enough on the board that the waiters, slow to start under Wine, are
  // all queued behind it when the first is stopped; less than the bound.
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:4500"});
  ASSERT_TRUE(WaitUntilOpened(1));
  std::vector<Process> waiters;
  for (const char* keyword : {"HPDx2", "HPDx3", "HPDx4"}) {
    waiters.push_back(Start(keyword));
    std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(config().program.windows ? 1000 : 300));
  ASSERT_EQ(kill(waiters[0].pid, SIGSTOP), 0);
  const std::vector<TraceLine> before = ReadTrace(Trace().string());
  ASSERT_EQ(std::count_if(before.begin(), before.end(),
                          [](const TraceLine& t) { return t.op == "load"; }),
            1)
      << "a waiter reached the board before the first was stopped";
  for (std::size_t i = 1; i < waiters.size(); ++i) {
    const ProcessResult result = WaitProcess(waiters[i], 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
  }
  kill(waiters[0].pid, SIGCONT);
  const ProcessResult stopped = WaitProcess(waiters[0], 120);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(WaitProcess(holder, 120).status, 0);
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Thirty-two runs started together, one of them stopped while it waits,
// then continued: every one reaches the board, none meets another there.
TEST_F(BoardLock, ABurstWithOneRunStoppedAllReachTheBoard) {
  // A call of each run is 0.4 s on the board: the last run started is still
  // queued when it is stopped, once every run has started.
  std::vector<Process> runs;
  runs.reserve(32);
  for (int i = 0; i < 32; ++i) {
    runs.push_back(Start("HPDx" + std::to_string(1 + i % 4), {"TRSIM_SLOW=write@1:300"}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(config().program.windows ? 5000 : 1000));
  const Process& stopped = runs.back();
  ASSERT_EQ(kill(stopped.pid, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(15));
  kill(stopped.pid, SIGCONT);
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 240);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
  }
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Another user's one ticket, never taken up (under Windows, another
// process's), then eight runs: the queue's bound, then every run in turn.
TEST_F(BoardLock, AnotherUsersForgedTicketThenEightRuns) {
  if (!config().program.windows && !PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  Meddler meddler;
  if (config().program.windows) {
    meddler.process = StartMeddler("tickets", 1, 60);
  } else {
    meddler.held = HoldLocks([](int fd) { return WriteLock(fd, F_SETLK, kFirstTicket, 1); }, true);
    ASSERT_GT(meddler.held, 0) << "the ticket could not be held";
  }
  RunEightTogether({}, false);
  StopMeddling(meddler);
}

// Two processes of another user that keep read locks on the first bytes
// and take them in turn, each before the other lets go: each costs a run
// one bound, then the run takes turns on its user's own lock.
TEST_F(BoardLock, TwoProcessesHoldingInTurnCostARunTwoBounds) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixRecordLocks;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  std::vector<pid_t> holders;
  for (int phase = 0; phase < 2; ++phase) {
    holders.push_back(Meddle([phase](int fd) {
      if (phase == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      for (;;) {
        ReadLock(fd, F_SETLK, 0, kLevels);
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        LockRange(fd, F_SETLK, F_UNLCK, 0, kLevels);
        std::this_thread::sleep_for(std::chrono::milliseconds(950));
      }
    }));
    ASSERT_GT(holders.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const ProcessResult run = WaitProcess(Start("HPDx1"), 120);
  for (const pid_t holder : holders) StopMeddler(holder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalised(run.err), "");
  EXPECT_LE(run.seconds, 2 * kBoundSeconds + kMarginSeconds);
}

// Twelve tickets that are never taken up, let go of one every 2 s, so that
// the front moves on before every look: the queue's one bound in all.
TEST_F(BoardLock, TwelveForgedTicketsLetGoOneAfterAnotherCostARunOneBound) {
  if (!config().program.windows && !PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  Meddler meddler;
  if (config().program.windows) {
    meddler.process = StartMeddler("letgo", 12, 60);
  } else {
    meddler.held = Meddle([](int fd) {
      if (!HoldTickets(fd, F_SETLK, kFirstTicket, 12)) _exit(1);
      for (off_t i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        LockRange(fd, F_SETLK, F_UNLCK, kFirstTicket + 2 * i, 1);
      }
    });
  }
  ASSERT_TRUE(meddler.held > 0 || meddler.process.pid != 0) << "the tickets could not be held";
  // The tickets taken before the run starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessResult run = WaitProcess(Start("2x1"), 120);
  StopMeddler(meddler.held);
  meddler.held = -1;
  StopMeddling(meddler);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalised(run.err), "");
  EXPECT_GE(run.seconds, kBoundSeconds - 0.05);
  // Past the bound, a ticket just ahead that might wait behind the others
  // is given the time to pass over them itself: about a second more.
  EXPECT_LE(run.seconds, kBoundSeconds + 1.3 + 0.3 + kMarginSeconds);
}

// Another user's read lock over the whole file, or read locks of four
// processes on its first bytes: no run can have the lock, and the runs of
// one user take turns on their own after one bound.
TEST_F(BoardLock, ReadLocksOfAnotherUserCostRunsOneBound) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixRecordLocks;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  for (const int readers : {1, 4}) {
    SCOPED_TRACE(readers == 1 ? "the whole file" : "the first bytes, one each");
    std::vector<pid_t> held;
    for (int i = 0; i < readers; ++i) {
      held.push_back(HoldLocks(
          [readers, i](int fd) {
            return ReadLock(fd, F_SETLK, readers == 1 ? 0 : i, readers == 1 ? 0 : 1);
          },
          true));
      ASSERT_GT(held.back(), 0);
    }
    const double started = MonotonicSeconds();
    ExpectFourTogetherTakeTurns("");
    EXPECT_GE(MonotonicSeconds() - started, kBoundSeconds - 0.05);
    EXPECT_LE(MonotonicSeconds() - started, kBoundSeconds + 4 * 0.5 + kMarginSeconds);
    for (const pid_t pid : held) StopHolder(pid);
  }
}

// Under Windows, the machine's lock owned by a process that has no ticket,
// then twelve runs: each waits a bound, and the work ahead of it, no more.
TEST_F(BoardLock, TheLockOwnedWithoutATicketCostsEachRunOneBound) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  const Process squatter = StartMeddler("lock", 1, 90);
  std::vector<Process> runs;
  runs.reserve(12);
  for (int i = 0; i < 12; ++i) runs.push_back(Start("HPDx" + std::to_string(1 + i % 4)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ProcessResult result = WaitProcess(runs[i], 120);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Normalised(result.err), "");
    // Each call of the runs ahead is a tenth of a second on the board.
    EXPECT_LE(result.seconds,
              kBoundSeconds + 0.15 * static_cast<double>(runs.size()) + 2 * kMarginSeconds);
  }
  kill(squatter.pid, SIGKILL);
  WaitProcess(squatter, 120);
  ExpectTurnsTaken(ReadTrace(Trace().string()));
}

// Under Windows, a process that ends while it numbers a ticket leaves the
// numbering abandoned: the next run takes it as its own, and the runs take
// turns as ever.
TEST_F(BoardLock, AnAbandonedNumberingIsTakenUp) {
  if (!config().program.windows) GTEST_SKIP() << kNotWindows;
  WaitProcess(StartMeddler("numbering", 1, 0), 120);
  ExpectFourTogetherTakeTurns("");
}

// The owner of a lock file that is not root's replaces it while a run has
// the board: a run after that says what really happens, takes turns only
// with runs that cannot use the file either, and meets the board held.
TEST_F(BoardLock, ALockFileSwappedByItsOwnerIsSaidSo) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixFile;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  const std::string victim = scratch_.root / "victim";
  std::size_t opened = 0;
  for (const char* swap : {"symlink", "fifo", "folder", "rename", "unlink"}) {
    SCOPED_TRACE(swap);
    std::error_code error;
    fs::remove_all(kLockPath, error);
    std::ofstream(kLockPath) << "";
    ASSERT_EQ(chmod(kLockPath, 0666), 0);
    const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:2500"});
    ASSERT_TRUE(WaitUntilOpened(++opened));
    const std::string aside = std::string(kLockPath) + ".old";
    ASSERT_EQ(rename(kLockPath, aside.c_str()), 0);
    const std::string what = swap;
    if (what == "symlink") fs::create_symlink(victim, kLockPath);
    if (what == "fifo") {
      ASSERT_EQ(mkfifo(kLockPath, 0666), 0);
    }
    if (what == "folder") fs::create_directory(kLockPath);
    if (what == "rename") {
      std::ofstream(kLockPath) << "";
      chmod(kLockPath, 0666);
    }
    const ProcessResult after = WaitProcess(Start("HPDx2"), 120);
    const std::vector<std::string> err = Lines(Normalised(after.err));
    if (what == "symlink" || what == "fifo" || what == "folder") {
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(
          err[0].rfind(std::string("tessaroute: the board lock ") + kLockPath + " cannot be used (",
                       0),
          0u)
          << err[0];
      EXPECT_NE(err[0].find("): this run takes turns only with this user's runs that cannot use "
                            "it either, on "),
                std::string::npos)
          << err[0];
    }
    // The file it opened is another than the holder's: the board is held.
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.err.find("Unable to open handle to device!"), std::string::npos);
    EXPECT_EQ(WaitProcess(holder, 120).status, 0);
    fs::remove_all(kLockPath, error);
    fs::remove(aside, error);
  }
}

// The lock file as the package makes it, root's and open to plugdev alone:
// a run of a member takes turns on it and says nothing; a user who may not
// use the board cannot lock it, and that user's runs take turns on their
// own lock, and say so.
TEST_F(BoardLock, ALockFileOfTheBoardsGroupIsForItsMembersAlone) {
  if (config().program.windows) GTEST_SKIP() << kNotPosixFile;
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << kNoLockFolderOfItsOwn;
  if (geteuid() != 0) GTEST_SKIP() << "not root: no file of another group is made";
  struct group entry {};
  struct group* plugdev = nullptr;
  char names[4096];
  if (getgrnam_r("plugdev", &entry, names, sizeof names, &plugdev) != 0 || plugdev == nullptr)
    GTEST_SKIP() << "no group plugdev: the package's file is not made";
  std::ofstream(kLockPath) << "";
  ASSERT_EQ(chown(kLockPath, 0, plugdev->gr_gid), 0);
  ASSERT_EQ(chmod(kLockPath, 0660), 0);
  ExpectFourTogetherTakeTurns("");
  // Nobody, who is no member: the program, its folder and the trace reached.
  for (const fs::path& folder : {scratch_.root, scratch_.bin, scratch_.work}) {
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
  }
  for (const fs::path& file : {Trace(), scratch_.root / "board"}) {
    std::ofstream(file, std::ios::app).flush();
    fs::permissions(file, fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(scratch_.root / "board", fs::perms::all, fs::perm_options::add);
  How nobody;
  nobody.before = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  ExpectFourTogetherTakeTurns(std::string("tessaroute: the board lock ") + kLockPath +
                                  " cannot be used (open: Permission denied): this run takes turns "
                                  "only with this user's runs that cannot use it either, on ",
                              nobody);
}

// Each system's cases are listed only in its own suites; the burst of 300,
// once for each architecture (the windowless twin's lock is the same code).
bool OnWindows() { return config().program.windows; }
bool OnPosix() { return !config().program.windows; }
bool NotTheWindowlessTwin() {
  return fs::path(config().program.path).filename() != "tessaroutew.exe";
}

bool ListEachSystemsCases() {
  static std::list<std::string> patterns;
  const auto listOnly = [](std::string pattern, bool (*here)()) {
    patterns.push_back(std::move(pattern));
    return ListOnlyWhere(patterns.back().c_str(), here);
  };
  for (const char* name :
       {"AFirstLockCallHeldUpPastTheBoundSplitsNoRuns", "WaitsThatBeginLateStillEndAtTheBound",
        "ALockTheSystemWillNotGiveFallsBackToTheUsersOwn",
        "AHolderInAnotherPidNamespaceIsWaitedFor", "ALockFileWithDataIsUsedAndLeftAsItWas",
        "MakingTheLockFileLeavesTheUmaskAsItWas",
        "ARunStartedWithTheTimersSignalBlockedWaitsNoLongerThanTheBound",
        "ARunWaitingWhenTheFileIsReplacedTakesTurnsOnTheNewOne",
        "TwoProcessesHoldingInTurnCostARunTwoBounds", "ReadLocksOfAnotherUserCostRunsOneBound",
        "ALockFileSwappedByItsOwnerIsSaidSo", "ALockFileOfTheBoardsGroupIsForItsMembersAlone"}) {
    listOnly(std::string("BoardLock.") + name, OnPosix);
  }
  for (const char* name :
       {"RunsWhoseTicketsAreNotLiveYetStillTakeTurns", "NamesTakenInEveryNamespace",
        "NamesTakenByAnotherKindOfObject", "ATraceKeptLockedCostsARunAMomentNotOneALine",
        "TheLockOwnedWithoutATicketCostsEachRunOneBound", "AnAbandonedNumberingIsTakenUp"}) {
    listOnly(std::string("BoardLock.") + name, OnWindows);
  }
  listOnly("Planted/PlantedLock.*", OnPosix);
  listOnly("PlantedFolders.*", OnPosix);
  listOnly("Planted/UnsafeLockFolder.*", OnPosix);
  for (const Meddling& m : Meddlings()) {
    listOnly(std::string("Meddling/Meddled.ARunStillWaitsForTheHolder/") + m.name,
             m.windows ? OnWindows : OnPosix);
  }
  for (const Meddling& h : Hoards()) {
    listOnly(std::string("Hoarding/Hoarded.CostsARunOneBoundInAll/") + h.name,
             h.windows ? OnWindows : OnPosix);
  }
  listOnly("BoardLock.ThreeHundredRunsStartedTogetherAllReachTheBoard", NotTheWindowlessTwin);
  return true;
}
const bool kEachSystemsCasesListed = ListEachSystemsCases();

}  // namespace
}  // namespace e2e
