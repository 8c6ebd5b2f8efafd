// Shared by the in-process tests: a fresh fake board per test, the library
// lock set up as main would, and the rules every run must keep checked after
// each test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/link.h"
#include "cli/dispatch.h"
#include "tests/fake_platform.h"

// What every run must leave behind: no broken lock rule, no open handle.
inline void ExpectRulesKept() {
  EXPECT_THAT(fake::Violations(), ::testing::IsEmpty());
  EXPECT_EQ(fake::OpenHandles(), 0u) << "a board handle was left open";
  EXPECT_EQ(BoardHandle, platform::kNoBoard);
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    LibraryLockCreate();
  }
  void TearDown() override { Finish(); }

  // Ends one run and starts the next on a fresh board, within one test.
  void StartNewRun(fake::Script script = {}) {
    Finish();
    fake::Reset(std::move(script));
    LibraryLockCreate();
  }

 private:
  static void Finish() {
    LibraryLockDelete();
    ExpectRulesKept();
  }
};

using Lines = std::vector<std::string>;

inline Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The calls of one successful discovery of the board at index 0.
inline Lines Discovery() { return {"count", "serial 0", "product 0", "open 0", "flush 1 1"}; }

// One complete set-packet cycle as the fake records it.
inline Lines SetCycle(const std::string& packet) {
  return Concat({Discovery(), {"write " + packet, "sleep 100", "close"}});
}

// One complete query cycle whose reply arrives at once.
inline Lines QueryCycle(const std::string& packet, int replyLength) {
  return Concat({Discovery(),
                 {"write " + packet, "read " + std::to_string(replyLength), "sleep 100", "close"}});
}

struct Outcome {
  int status;
  std::string out;
};

// Runs the whole program in-process, as main would, capturing its output.
inline Outcome RunProgram(std::vector<const char*> args) {
  args.insert(args.begin(), "tessaroute");
  ::testing::internal::CaptureStdout();
  const int status = RunCommandLine(static_cast<int>(args.size()), args.data());
  return {status, ::testing::internal::GetCapturedStdout()};
}

// Whole runs of the program on a fresh fake board; a run sets up and tears
// down the lock itself.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    ExpectRulesKept();
    EXPECT_FALSE(fake::LockExists()) << "the lock outlived the run";
  }
};
