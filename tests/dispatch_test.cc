#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "commands/handlers.h"
#include "tests/board_fixture.h"
#include "tests/expectations.h"

namespace {

using ::testing::IsEmpty;

using DispatchTest = ProgramTest;

TEST_F(DispatchTest, UsageTextIsExact) {
  ::testing::internal::CaptureStdout();
  PrintUsage();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUsageText);
}

TEST_F(DispatchTest, AnythingButOneArgumentPrintsUsageWithoutSettingUp) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{}, {"2x1", "2x1"}, {"2x1", "HPDx1", "3x3"}}) {
    const Outcome run = RunProgram(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kUsageText);
  }
  EXPECT_EQ(fake::LockCreations(), 0u);
  EXPECT_THAT(fake::Trace(), IsEmpty());
}

TEST_F(DispatchTest, WordsThatAreNoKeywordsNeverReachTheBoard) {
  for (const char* word : {"", "2X1", "hpdx1", "1x3", "1x4", "3x1", "3x2", "4x1", "4x2", "2x1 ",
                           " 2x1", "2x", "x1", "22x1", "2x11", "Tessaroute"}) {
    fake::Reset();
    const Outcome run = RunProgram({word});
    EXPECT_EQ(run.status, 1) << '"' << word << '"';
    EXPECT_EQ(run.out, kUsageText) << '"' << word << '"';
    EXPECT_THAT(fake::Trace(), IsEmpty()) << '"' << word << '"';
    EXPECT_EQ(fake::LockCreations(), 1u);
  }
}

TEST_F(DispatchTest, RecognisedKeywordWithTheBoardPrintsNothingAndSucceeds) {
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fake::Packets().size(), 2u);
  EXPECT_EQ(fake::LockCreations(), 1u);
}

TEST_F(DispatchTest, RecognisedKeywordWithoutTheBoardEndsLikeAnUnknownOne) {
  fake::script().devices = {};
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{"Hardware not found!", "Hardware not found!"}));
}

TEST_F(DispatchTest, MissingLibraryIsShownOnceThenTheBoardIsNotFound) {
  fake::script().libraryMissing = true;
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{"Unable to load libSiUSBXp.so!", "Hardware not found!",
                                     "Hardware not found!"}));
}

TEST_F(DispatchTest, FaultAfterOpenFailsTheRun) {
  fake::script().faults = {{fake::Op::kRead}};
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{"Error Reading Data"}));
}

TEST_F(DispatchTest, HandlersAreOfferedTheKeywordInTheFixedOrder) {
  const std::vector<Handler> expected = {
      HandleHotPlug,  HandlePower,      HandlePortSwitch, HandleReset,  HandleModeSetting,
      HandleCopyEdid, HandleReadEdid,   HandleEdidSelect, HandleRestart,
  };
  const auto chain = DispatchChain();
  EXPECT_EQ(std::vector<Handler>(chain.begin(), chain.end()), expected);
}

}  // namespace
