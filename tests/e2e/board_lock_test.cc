// Runs started together against one simulated board that all processes
// share, as a real bridge is shared: the board lock keeps their board cycles
// apart, bounds how long a run waits for it, and dies with its holder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// The machine's board lock (the test's own, where it has its own /run/lock).
constexpr const char* kLockPath = "/run/lock/tessaroute.board.lock";

// How long a run waits for the board lock before it goes on without it.
constexpr double kBoundSeconds = 5.0;
// Room for starting a process (under Wine too) and a loaded machine.
constexpr double kMarginSeconds = 3.0;

// One board shared by the runs of a test, and one trace for all of them.
class BoardLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under Wine the lock is the wine server's: one of the test's own.
    scratch_ = MakeScratch({.ownPrefix = config().windows});
    ASSERT_FALSE(scratch_.root.empty());
    fs::create_directories(scratch_.root / "board");
  }
  void TearDown() override { RemoveScratch(scratch_); }

  // A run whose wall clock steps between any two readings of it, where
  // `stepping` asks for that and the program is a POSIX one.
  Process Start(const std::string& keyword, std::vector<std::string> settings = {},
                bool stepping = false) {
    const fs::path out = scratch_.root / ("run-" + std::to_string(runs_++));
    fs::create_directories(out);
    settings.push_back("TRSIM_SHARED=" + ChildPath(scratch_.root / "board"));
    std::vector<std::string> env = ChildEnvironment(scratch_, Trace(), settings);
    if (stepping && !config().windows) {
      EXPECT_TRUE(WithSteppingWallClock(&env)) << "no --wall-clock-step library";
    }
    return StartProcess(ChildArgv(scratch_, {keyword}), env, scratch_.work.string(), out.string());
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
  void ExpectFourTogetherTakeTurns(const std::string& note);

  // Windows: a process that meddles with the lock's names (see
  // lock_meddler-win32.cc), started and ready.
  Process StartMeddler(const std::string& mode, int seconds) {
    const fs::path ready = scratch_.root / ("ready-" + mode);
    std::vector<std::string> argv = config().wrapper;
    argv.push_back((fs::path(config().program).parent_path() / "tessaroute-meddler.exe").string());
    argv.insert(argv.end(), {mode, std::to_string(seconds), ChildPath(ready)});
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

  Scratch scratch_;
  int runs_ = 0;
};

// From the count that begins it to its close, a board cycle is one run's
// alone: no other process's call comes in between.
void ExpectWholeCycles(const std::vector<TraceLine>& trace) {
  unsigned long owner = 0;  // the process in a cycle, 0: none
  for (const TraceLine& t : trace) {
    if (t.op == "exit") continue;  // written as a run ends, outside its cycles
    if (owner != 0) {
      EXPECT_EQ(t.pid, owner) << "a call of another run inside a cycle: " << t.text;
    }
    if (t.op == "count") owner = t.pid;
    if (t.op == "close" || (t.op == "open" && t.text.find(" = 0") == std::string::npos)) owner = 0;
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
  // No open was refused: no cycle ever met another on the board.
  for (const TraceLine& t : trace) {
    if (t.op == "open") {
      EXPECT_NE(t.text.find(" = 0"), std::string::npos) << t.text;
    }
  }
  ExpectWholeCycles(trace);
}

TEST_F(BoardLock, EightRunsStartedTogetherAllReachTheBoard) { RunEightTogether({}, false); }

// A board that never answers makes each query's cycle last 1.1 s: the runs
// queue far longer than the bound in all, yet each waits for one holder at a
// time and gets its turn.
TEST_F(BoardLock, EightRunsQueuedPastTheBoundAllReachTheBoard) {
  RunEightTogether({"TRSIM_REPLY=none"}, true);
}

TEST_F(BoardLock, ARunWaitsNoLongerThanTheBoundForAHolderThatHangs) {
  // The holder's first write hangs far longer than the bound, with the board open.
  const Process holder = Start("HPDx1", {"TRSIM_SLOW=write@1:" + std::to_string(9000)});
  ASSERT_TRUE(WaitUntilOpened(1));
  // Its wall clock steps on all the while.
  const ProcessResult waiter = WaitProcess(Start("HPDx2", {}, true), 120);
  // It waited the whole bound, then went on without the lock, and met the
  // board held as a run without the lock always has.
  EXPECT_GE(waiter.seconds, kBoundSeconds - 0.05);
  EXPECT_LE(waiter.seconds, kBoundSeconds + kMarginSeconds);
  EXPECT_EQ(waiter.status, 1);
  EXPECT_EQ(Lines(Normalised(waiter.err)),
            (std::vector<std::string>{"Unable to open handle to device!", "Hardware not found!"}));
  EXPECT_EQ(WaitProcess(holder, 120).status, 0);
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
  if (config().windows) {
    meddler = StartMeddler("forge", 12);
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
  std::vector<TraceLine> trace = ReadTrace(Trace().string());
  ExpectWholeCycles(trace);
  for (const TraceLine& t : trace) {
    if (t.op == "open") {
      EXPECT_NE(t.text.find(" = 0"), std::string::npos) << t.text;
    }
  }
}

// Runs that begin to wait a little apart while the board is busy make their
// first board call in the order they began.
TEST_F(BoardLock, WaitingRunsAreServedInTheOrderTheyCame) {
  // Starting a process under Wine takes longer, and varies more.
  const std::size_t apartMs = config().windows ? 700 : 250;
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
// lock it uses is not the machine's.
void BoardLock::ExpectFourTogetherTakeTurns(const std::string& note) {
  std::vector<Process> runs;
  for (const char* keyword : {"HPDx1", "HPDx2", "HPDx3", "HPDx4"}) {
    runs.push_back(Start(keyword, {"TRSIM_SLOW=write@1:300"}));
  }
  for (const Process& run : runs) {
    const ProcessResult result = WaitProcess(run, 120);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> err = Lines(Normalised(result.err));
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_EQ(err[0].rfind(note, 0), 0u) << err[0];
  }
  const std::vector<TraceLine> trace = ReadTrace(Trace().string());
  ExpectWholeCycles(trace);
  for (const TraceLine& t : trace) {
    if (t.op == "open") {
      EXPECT_NE(t.text.find(" = 0"), std::string::npos) << t.text;
    }
  }
}

// What may lie where the lock should be, put there by another user or by
// mistake, and where.
enum class At { kLock, kFallback, kLockAndOwnFolder };
struct Planted {
  const char* name;
  At at;
  // A symbolic link to the victim file, or to a file that is not there.
  enum Kind { kFile, kSymlink, kDangling, kFifo, kFolder } kind;
  mode_t mode;     // of a file
  bool otherUser;  // a file of another user's: needs root to make
};

std::ostream& operator<<(std::ostream& out, const Planted& p) { return out << p.name; }

const Planted kPlanted[] = {
    {"OtherUsersPrivateFile", At::kLock, Planted::kFile, 0600, true},
    {"OtherUsersReadOnlyFile", At::kLock, Planted::kFile, 0644, true},
    {"ReadOnlyFile", At::kLock, Planted::kFile, 0644, false},
    {"Symlink", At::kLock, Planted::kSymlink, 0, false},
    {"DanglingSymlink", At::kLock, Planted::kDangling, 0, false},
    {"Fifo", At::kLock, Planted::kFifo, 0, false},
    {"Folder", At::kLock, Planted::kFolder, 0, false},
    {"SymlinkAtFallback", At::kFallback, Planted::kSymlink, 0, false},
    {"FifoAtFallback", At::kFallback, Planted::kFifo, 0, false},
    {"FolderAtFallback", At::kFallback, Planted::kFolder, 0, false},
    {"FifoAndOwnFolderTaken", At::kLockAndOwnFolder, Planted::kFifo, 0, false},
};

// The machine's /run/lock and /tmp, this test's own: entries planted there
// reach no other process.
class PlantedLock : public BoardLock, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    if (config().windows) GTEST_SKIP() << "named objects under Windows: NamesTaken";
    if (!PrivateBoardLockFolder()) GTEST_SKIP() << "no /run/lock of this test's own";
    if (GetParam().otherUser && geteuid() != 0)
      GTEST_SKIP() << "needs root to make another user's file";
    if (!KeepTmpReachable())
      GTEST_SKIP() << "the build lies under /tmp, and cannot be kept in reach";
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m"), 0);
    BoardLock::SetUp();
  }
  void TearDown() override {
    BoardLock::TearDown();
    umount2("/tmp", MNT_DETACH);
    std::error_code ignored;
    for (const fs::directory_entry& e : fs::directory_iterator("/run/lock", ignored)) {
      fs::remove_all(e.path(), ignored);
    }
    chmod("/run/lock", 01777);
  }
};

TEST_P(PlantedLock, RunsStillTakeTurnsAndSaySo) {
  const Planted& p = GetParam();
  const fs::path victim = scratch_.root / "victim";
  const fs::path missing = scratch_.root / "missing";
  std::ofstream(victim) << "not the lock's\n";
  std::string folder = "/run/lock";
  if (p.at == At::kFallback) {
    // /run/lock open only to root: the shared lock is in /tmp.
    ASSERT_EQ(chmod("/run/lock", 0755), 0);
    folder = "/tmp";
  }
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
    case Planted::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
    case Planted::kFolder: fs::create_directory(path); break;
  }
  if (p.at == At::kLockAndOwnFolder) {
    // The user's own lock's first folder taken too: a link to another's.
    fs::create_symlink(scratch_.root, "/run/lock/tessaroute-" + std::to_string(geteuid()));
  }
  const auto before = fs::last_write_time(victim);
  ExpectFourTogetherTakeTurns("tessaroute: the board lock " + path + " cannot be used");
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not the lock's\n");
  EXPECT_EQ(fs::last_write_time(victim), before);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(scratch_.root / "board.lock"));
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedLock, ::testing::ValuesIn(kPlanted),
                         [](const auto& planted) { return std::string(planted.param.name); });

// A process that holds the ticket counter's guard and never lets go keeps
// every run from queueing: each waits for it once, the bound, then takes
// turns on its user's own lock, and says so.
TEST_F(BoardLock, AHolderOfTheTicketCounterIsWaitedForOnceThenRunsTakeTurnsOnTheirOwn) {
  if (config().windows) GTEST_SKIP() << "named objects under Windows: NamesTaken";
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << "no /run/lock of this test's own";
  struct flock guard {};
  guard.l_type = F_WRLCK;
  guard.l_whence = SEEK_SET;
  guard.l_start = 0;
  guard.l_len = 1;
  const int fd = open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  const bool held = fd >= 0 && fchmod(fd, 0666) == 0 && fcntl(fd, F_SETLK, &guard) == 0;
  if (held) {
    const double started = MonotonicSeconds();
    ExpectFourTogetherTakeTurns(std::string("tessaroute: the board lock ") + kLockPath +
                                " cannot be used (held past the wait");
    EXPECT_GE(MonotonicSeconds() - started, kBoundSeconds - 0.05);
  }
  if (fd >= 0) close(fd);
  EXPECT_TRUE(held) << "the guard could not be held";
}

// Under Windows, the lock's names taken by objects of another kind: the
// runs take turns on the session's lock, and say so.
TEST_F(BoardLock, NamesTakenByAnotherKindOfObject) {
  if (!config().windows) GTEST_SKIP() << "files under POSIX: PlantedLock";
  const Process meddler = StartMeddler("take-names", 30);
  ExpectFourTogetherTakeTurns("tessaroute: the machine's board lock cannot be used");
  kill(meddler.pid, SIGKILL);
  WaitProcess(meddler, 120);
}

}  // namespace
}  // namespace e2e
