#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "commands/handlers.h"
#include "tests/board_fixture.h"

namespace {

using ::testing::IsEmpty;

const char kUsageText[] =
    "\n Tessaroute Control Ver 1.5 \n"
    "\n Usage : Tessaroute <command> \n"
    "\n Port switch examples: \n"
    "\n Select ports:  1x1, 1x2, 2x1, 2x2, 2x3, 2x4, 3x3, 3x4, 4x3, 4x4\n\n"
    " Tessaroute.exe 2x1  <Input 2 routed to the output 1> \n"
    " Tessaroute.exe 2x3  <Input 2 routed to the output 3> \n"
    "\n Other commands :\n"
    " Hot Plug:  Tessaroute.exe <HPDx1> <HPDx2> <HPDx3> <HPDx4>  \n"
    " EDID Sel:  Tessaroute.exe <AutomixEDID> <FixedEDID> <CustomEDID>\n"
    " Advanced Audio: Tessaroute.exe <ADVAUDIO_ON> <ADVAUDIO_OFF>\n"
    " Reset HDMI:   Tessaroute.exe <RESTART_SOURCE> <RESTART_SINK>\n";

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
