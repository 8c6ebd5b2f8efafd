// Runs started together against one simulated board that all processes
// share, as a real bridge is shared: the board lock keeps their board cycles
// apart, bounds how long a run waits for it, and dies with its holder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// How long a run waits for the board lock before it goes on without it.
constexpr double kBoundSeconds = 5.0;
// Room for starting a process (under Wine too) and a loaded machine.
constexpr double kMarginSeconds = 3.0;

// One board shared by the runs of a test, and one trace for all of them.
class BoardLock : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = MakeScratch();
    ASSERT_FALSE(scratch_.root.empty());
    fs::create_directories(scratch_.root / "board");
  }
  void TearDown() override { fs::remove_all(scratch_.root); }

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

  // Waits until the trace holds `opens` successful opens: the last process
  // started has the board open.
  bool WaitUntilOpened(std::size_t opens) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<TraceLine> trace = ReadTrace(Trace().string());
      const auto done = std::count_if(trace.begin(), trace.end(), [](const TraceLine& t) {
        return t.op == "open" && t.text.find(" = 0") != std::string::npos;
      });
      if (static_cast<std::size_t>(done) >= opens) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void RunEightTogether(const std::vector<std::string>& settings, bool unanswered);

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

}  // namespace
}  // namespace e2e
